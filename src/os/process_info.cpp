/*
 * Reads process facts straight from /proc, with no cache, so an answer can be out of date as soon
 * as it is returned. A process that vanishes midway yields an empty result, not an error.
 */
#include "os/process_info.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string_view>
#include <unistd.h>

#include "os/fd.hpp"

namespace larkspur::os {

std::optional<ProcessStat> read_process_stat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  UniqueFd fd(retry_eintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
  if (!fd) return std::nullopt;
  char buf[1024];
  const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf - 1); });
  if (n <= 0) return std::nullopt;
  // "pid (name) state ppid pgrp session ...": the name may hold spaces and parentheses, so the
  // fields are counted from the last ")".
  std::string_view text(buf, static_cast<std::size_t>(n));
  // For "7 (a) b) S 1 7 7" the last ")" is at index 7, so the rest starts at index 9: state S,
  // parent 1, group 7, session 7.
  const auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  text.remove_prefix(close + 2);
  ProcessStat st;
  st.state = text.front();
  text.remove_prefix(1);
  for (pid_t* field : {&st.parent, &st.group, &st.session}) {
    while (!text.empty() && text.front() == ' ')
      text.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc()) return std::nullopt;
    *field = value;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  }
  return st;
}

bool is_process_running(pid_t pid) {
  // Zero and negative ids must stop here, as kill would take them for process groups.
  if (pid <= 0) return false;
  // EPERM means the process exists but may not be signalled, so it goes on to the state check.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  auto st = read_process_stat(pid);
  return st && st->state != 'Z' && st->state != 'X';
}

std::vector<pid_t> process_ids() {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    int pid = 0;
    const std::string_view name(e->d_name);
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The number must fill the whole name, which skips entries such as "self" or "meminfo".
    if (ec == std::errc() && end == name.data() + name.size() && pid > 0) out.push_back(pid);
  }
  ::closedir(dir);
  return out;
}

}  // namespace larkspur::os
