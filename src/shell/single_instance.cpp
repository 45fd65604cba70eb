/*
 * Decides through GApplication's registration on the session bus whether this process is the first
 * copy or a later one. A later launch can send its links to the first as an "open" call, or carry
 * on under a non-unique application.
 */
#include "shell/single_instance.hpp"

#include <gtk/gtk.h>

#include "context/config.hpp"
#include "shell/gobject_ptr.hpp"

namespace larkspur::shell {

namespace {

// The desktop's name for the program: its bus name and icon name.
const char* app_id() {
  // Static, so the returned pointer stays valid for the life of the process.
  static const std::string id(context::app_config().identity.identifier);
  return id.c_str();
}

}  // namespace

std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  const std::string prefix = std::string(context::kDeepLinkScheme) + ":";
  for (const auto& a : args) {
    if (a.size() < prefix.size()) continue;
    if (g_ascii_strncasecmp(a.c_str(), prefix.c_str(), prefix.size()) == 0) out.push_back(a);
  }
  return out;
}

bool hand_over_links(const std::vector<std::string>& links) {
  if (links.empty()) return false;
  GPtr<GApplication> app(g_application_new(app_id(), G_APPLICATION_HANDLES_OPEN));
  GError* raw = nullptr;
  const bool registered = g_application_register(app.get(), nullptr, &raw);
  GErrorPtr error(raw);
  // Not remote means that no other copy answers, so the caller must start up itself.
  if (!registered || !g_application_get_is_remote(app.get())) return false;
  std::vector<GPtr<GFile>> files;
  std::vector<GFile*> raw_files;
  for (const auto& link : links) {
    files.emplace_back(g_file_new_for_uri(link.c_str()));
    raw_files.push_back(files.back().get());
  }
  g_application_open(app.get(), raw_files.data(), static_cast<gint>(raw_files.size()), "");
  // The process may end right after this, so the message has to leave first.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app.get()))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return true;
}

GtkApplication* new_application(bool unique) {
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                              (unique ? 0 : G_APPLICATION_NON_UNIQUE));
  return gtk_application_new(app_id(), flags);
}

GtkApplication* register_or_run_alone(GtkApplication* app) {
  GError* raw = nullptr;
  const bool registered = g_application_register(G_APPLICATION(app), nullptr, &raw);
  GErrorPtr error(raw);
  if (registered && !g_application_get_is_remote(G_APPLICATION(app))) return app;
  // Consumes the caller's reference; only the returned pointer may be used afterwards.
  g_object_unref(app);
  return new_application(false);
}

}  // namespace larkspur::shell
