#include "os/browser.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <memory>

#include <glib.h>

#include "os/fd.hpp"

namespace larkspur::os {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

std::expected<void, std::string> start_browser(const std::string& program, const std::string& url) {
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return std::unexpected("/dev/null: " + errno_text(errno));
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  GError* raw = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program from an intermediate child that it
  // waits for, so the program is nobody's child here and leaves no zombie behind.
  const gboolean ok =
      g_spawn_async_with_fds(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                             null_fd.get(), null_fd.get(), null_fd.get(), &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!ok)
    return std::unexpected(error ? std::string(error->message) : std::string("unknown error"));
  return {};
}

}  // namespace

std::expected<void, std::string> open_in_browser(const std::string& url, const Desktop& desktop,
                                                 const char* browser) {
  if (browser != nullptr && *browser != '\0') return start_browser(browser, url);
  return desktop.open_uri(url);
}

std::expected<void, std::string> open_in_browser(const std::string& url) {
  return open_in_browser(url, system_desktop(), std::getenv("BROWSER"));
}

}  // namespace larkspur::os
