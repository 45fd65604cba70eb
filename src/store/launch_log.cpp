/*
 * Writes log lines stamped with the milliseconds since a start instant. open() sets that instant
 * and the file, and write_line does nothing before then; afterwards it checks each line against
 * the window and writes it under the mutex. log_timing sends its line through write_line too, so a
 * report that comes after the window is dropped.
 */
#include "store/launch_log.hpp"

#include <cstdio>
#include <fcntl.h>
#include <system_error>

#include "store/home.hpp"

namespace larkspur::store {
namespace {

long long whole_ms(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  auto secs = duration_cast<seconds>(d);
  // The remainder is under a second: 1.2349 s gives 1000 + 234 = 1234, with the rest cut off.
  return secs.count() * 1000 + (d - secs).count() / 1'000'000;
}

}  // namespace

void LaunchLog::open(const std::optional<std::filesystem::path>& folder) {
  MonoClock::rep unset = 0;
  // Swaps only while the value is still 0, so a second open() keeps the first instant.
  start_.compare_exchange_strong(unset, MonoClock::now().time_since_epoch().count());
  os::UniqueFd fd;
  if (folder) {
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);  // a failure shows at open below
    auto path = *folder / "launch.log";
    // Cut at open, then every line goes with O_APPEND so a second copy of the program that
    // cut the same file never leaves holes or overwrites.
    fd = os::UniqueFd(os::retry_eintr([&] {
      return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    }));
  }
  {
    std::lock_guard lock(mutex_);
    file_ = std::move(fd);
  }
  // write_line locks mutex_ itself, so the lock above must be released first.
  write_line("launch");
}

std::optional<MonoClock::time_point> LaunchLog::start() const {
  auto ns = start_.load();
  if (ns == 0) return std::nullopt;
  return MonoClock::time_point(MonoClock::duration(ns));
}

long long LaunchLog::elapsed_ms(MonoClock::time_point at) const {
  auto s = start();
  return s ? whole_ms(at - *s) : 0;
}

void LaunchLog::write_line(std::string_view text) {
  auto s = start();
  if (!s) return;
  auto elapsed = MonoClock::now() - *s;
  if (elapsed > window_) return;
  // Sixteen bytes hold the prefix: at the end of the default window it is "+120000ms ", ten
  // characters.
  std::string line(16, '\0');
  int n = std::snprintf(line.data(), line.size(), "+%6lldms ", whole_ms(elapsed));
  line.resize(static_cast<std::size_t>(n));
  line.append(text);
  line.push_back('\n');
  // The whole line goes out under one lock, so threads sharing this log can't mix their text.
  std::lock_guard lock(mutex_);
  if (file_) (void)os::write_all(file_.get(), line.data(), line.size());  // errors are dropped
}

// Call it after open(): moving the unset 0 would make it count as a start.
void LaunchLog::shift_start_for_test(std::chrono::nanoseconds back) {
  start_ -= std::chrono::duration_cast<MonoClock::duration>(back).count();
}

LaunchLog& launch_log() {
  static LaunchLog log;
  return log;
}

void open_launch_log() {
  launch_log().open(log_dir());
}

void write_launch_line(std::string_view text) {
  launch_log().write_line(text);
}

std::optional<std::string> launch_step_line(std::string_view step) {
  if (step.empty() || step.size() > 60) return std::nullopt;
  for (char c : step) {
    // Line breaks are refused with the rest, which keeps a step to one line of the log.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ' ' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
    if (!ok) return std::nullopt;
  }
  return "page: " + std::string(step);
}

void log_timing(LaunchTimer&& timer, std::string_view detail, LaunchLog& log) {
  auto ms = whole_ms(MonoClock::now() - timer.started);
  log.write_line(timer.label + " " + std::to_string(ms) + "ms " + std::string(detail));
}

}  // namespace larkspur::store
