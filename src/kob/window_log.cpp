/*
 * Adds one timestamped line to a log file, opening it anew each time, so calls share no descriptor
 * and need no lock.
 */
#include "kob/window_log.hpp"

#include <chrono>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

#include "os/fd.hpp"
#include "store/home.hpp"

namespace larkspur::kob {

void append_window_log_in(const std::optional<std::filesystem::path>& folder,
                          std::string_view text) {
  if (!folder) return;
  std::error_code ec;
  // The error is not looked at: without the folder the open below fails and the line is dropped.
  std::filesystem::create_directories(*folder, ec);
  const auto path = *folder / "kob-window.log";
  // O_APPEND places each write at the file's current end; mode 0600 counts only when the file is
  // created.
  os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds =
      since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
  std::string line = std::to_string(seconds);
  line += ' ';
  line += text;
  line += '\n';
  // One write of the whole line, so lines of two threads never interleave.
  (void)!::write(fd.get(), line.data(), line.size());
}

void append_window_log(std::string_view text) {
  append_window_log_in(store::log_dir(), text);
}

}  // namespace larkspur::kob
