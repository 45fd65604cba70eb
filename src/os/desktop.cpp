/*
 * Opens URIs and reveals files through GIO. Opening first picks an application from the content
 * type or the scheme, then launches it; revealing asks the file manager over D-Bus and falls back
 * to the opening path with the parent folder. The smart pointers hold what GLib hands over, so the
 * early error returns release it too. The calls are synchronous and keep no state between them.
 */
#include "os/desktop.hpp"

#include <fcntl.h>
#include <memory>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "os/fd.hpp"

namespace larkspur::os {
namespace {

// The deleters here need no null check, because unique_ptr skips its deleter when it holds null.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDelete {
  void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFreeDelete>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

// How long the file manager may take to answer before the folder is opened instead.
constexpr int kShowItemsTimeoutMs = 5000;

// Takes ownership of the error: the text is copied out before the guard frees it, so the caller
// must not touch raw afterwards.
std::string take_message(GError* raw) {
  GErrorPtr e(raw);
  return e ? std::string(e->message) : std::string("unknown error");
}

// The default handler of a URI: the file's content type for file: URIs, else its scheme.
std::expected<GPtr<GAppInfo>, std::string> default_handler(const std::string& uri) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  if (!scheme) return std::unexpected(uri + ": not a URI");  // interned: never freed
  if (std::string_view(scheme) == "file") {
    GPtr<GFile> file(g_file_new_for_uri(uri.c_str()));
    GError* err = nullptr;
    // This reads the file system: a missing file fails here with GIO's own text, and a symbolic
    // link is judged by its target.
    GPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                           G_FILE_QUERY_INFO_NONE, nullptr, &err));
    if (!info) return std::unexpected(take_message(err));
    // The type string belongs to info and is valid only while info lives.
    const char* type = g_file_info_get_content_type(info.get());
    if (!type) return std::unexpected("No application is registered as handling this file");
    // FALSE also accepts handlers that take plain paths rather than URIs.
    GAppInfo* app = g_app_info_get_default_for_type(type, FALSE);
    if (!app) return std::unexpected("No application is registered as handling this file");
    return GPtr<GAppInfo>(app);
  }
  GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme);
  if (!app)
    return std::unexpected(std::string("No application is registered as handling ") + scheme +
                           " links");
  return GPtr<GAppInfo>(app);
}

std::expected<void, std::string> launch(GAppInfo* app, const std::string& uri) {
  // A one-element list on the stack: the zeroed links end it on both sides, and nothing in it
  // needs freeing.
  GList uris{};
  uris.data = const_cast<char*>(uri.c_str());
  GError* err = nullptr;
  if (G_IS_DESKTOP_APP_INFO(app)) {
    // One read-write descriptor serves all three streams. O_CLOEXEC keeps this extra descriptor
    // out of the started program, while the copies made onto 0, 1 and 2 stay open there.
    UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return std::unexpected("/dev/null: " + errno_text(errno));
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the handler through an intermediate child
    // that it waits for, so nothing is left to reap here.
    gboolean ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
        G_DESKTOP_APP_INFO(app), &uris, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
        nullptr, null_fd.get(), null_fd.get(), null_fd.get(), &err);
    if (!ok) return std::unexpected(take_message(err));
    return {};
  }
  if (!g_app_info_launch_uris(app, &uris, nullptr, &err)) return std::unexpected(take_message(err));
  return {};
}

std::expected<void, std::string> gio_open_uri(const std::string& uri) {
  auto app = default_handler(uri);
  if (!app) return std::unexpected(app.error());
  return launch(app->get(), uri);
}

std::expected<void, std::string> show_items(const fs::path& file) {
  GError* err = nullptr;
  GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  if (!bus) return std::unexpected(take_message(err));
  std::string uri = file_uri(file);
  // Built only after the bus is known to be there, so the early return leaves no builder behind.
  // g_variant_new consumes the builder, and the call consumes the resulting tuple.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  std::unique_ptr<GVariant, GVariantUnref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &err));
  if (!reply) return std::unexpected(take_message(err));
  return {};
}

// The error from show_items is dropped; when the fallback fails as well, the caller sees the
// fallback's text.
std::expected<void, std::string> gio_reveal(const fs::path& file) {
  if (show_items(file)) return {};
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  return gio_open_uri(file_uri(folder));
}

}  // namespace

std::string file_uri(const fs::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.native()) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Desktop system_desktop() {
  return Desktop{gio_open_uri, gio_reveal};
}

}  // namespace larkspur::os
