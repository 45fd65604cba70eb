#pragma once
// The launch log: launch.log in the log folder, replaced at each start, written only during the
// first two minutes. Writing to it never fails as far as callers can tell.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/fd.hpp"

namespace larkspur::store {

using MonoClock = std::chrono::steady_clock;

// One log: a start instant, a window after which lines are dropped, and the held file.
// The process has one (launch_log()); tests make their own.
class LaunchLog {
 public:
  explicit LaunchLog(std::chrono::nanoseconds window = std::chrono::seconds(120))
      : window_(window) {}

  // Records the start instant (the first one stays), replaces launch.log in `folder` (created
  // with its parents; nullopt or any failure means no file) and writes "launch".
  void open(const std::optional<std::filesystem::path>& folder);

  // Appends "+{ms, right-aligned in 6}ms {text}\n". Silent before open() and after the window.
  void write_line(std::string_view text);

  // Milliseconds since the start instant, for timers; 0 before open().
  long long elapsed_ms(MonoClock::time_point at = MonoClock::now()) const;

  // Lets tests move the start instant back to reach the edges of the window.
  void shift_start_for_test(std::chrono::nanoseconds back);

 private:
  std::chrono::nanoseconds window_;
  // Nanoseconds since the steady clock's epoch, 0 until open(); set once, read lock-free.
  std::atomic<MonoClock::rep> start_{0};
  std::optional<MonoClock::time_point> start() const;
  mutable std::mutex mutex_;  // guards file_; a writer that threw inside cannot poison it
  os::UniqueFd file_;
};

// The process-wide launch log.
LaunchLog& launch_log();

// Start-up's first step: the process log, opened in log_dir().
void open_launch_log();
void write_launch_line(std::string_view text);

// "page: {step}" when the step is 1-60 bytes of ASCII letters, digits, space and "-./:_".
std::optional<std::string> launch_step_line(std::string_view step);

// A timed piece of work that log_timing reports as "{label} {ms}ms {detail}".
struct LaunchTimer {
  std::string label;
  MonoClock::time_point started = MonoClock::now();
};

void log_timing(LaunchTimer&& timer, std::string_view detail, LaunchLog& log = launch_log());

}  // namespace larkspur::store
