/*
 * Reads process state from /proc so that tests can find processes left running or unreaped. The
 * group and child queries filter one scan of all stat lines, while the wait on given pids reads
 * just their own. Both waits poll every 20 ms and return whatever is left at the deadline, so an
 * empty result means success. Processes may end during a scan: one whose stat line can't be read
 * is skipped or counted as gone.
 */
#include "support/process_scan.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace larkspur::test {

namespace {

struct ProcessStat {
  pid_t pid = 0;
  char state = 0;
  long ppid = 0, pgrp = 0;
};

// Every process /proc lists, as its stat line tells it.
std::vector<ProcessStat> all_processes() {
  std::vector<ProcessStat> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are processes; /proc also holds entries such as self and meminfo.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // For "12 (a) b) S 1 12" the last parenthesis ends the name, so this reads S, 1 and 12.
    std::istringstream rest(stat.substr(close + 1));
    ProcessStat p;
    p.pid = std::stoi(name);
    rest >> p.state >> p.ppid >> p.pgrp;
    out.push_back(p);
  }
  return out;
}

}  // namespace

std::vector<pid_t> live_group_members(pid_t pgid) {
  std::vector<pid_t> out;
  for (const auto& p : all_processes())
    if (p.pgrp == pgid && p.state != 'Z' && p.state != 'X') out.push_back(p.pid);
  return out;
}

std::vector<pid_t> defunct_children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  for (const auto& p : all_processes())
    if (p.ppid == self && p.state == 'Z') out.push_back(p.pid);
  return out;
}

std::vector<pid_t> wait_group_gone(pid_t pgid, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    auto left = live_group_members(pgid);
    // The scan comes before the clock check, so even a zero wait gives one real answer.
    if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

bool is_alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  auto close = stat.rfind(')');
  // The state follows the parenthesis and a space: in "7 (sh) S 1" they are at 5 and 7.
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace

std::vector<pid_t> wait_pids_gone(const std::vector<pid_t>& pids,
                                  std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    std::vector<pid_t> left;
    for (pid_t p : pids)
      if (is_alive(p)) left.push_back(p);
    if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<pid_t> pids_in_file(const std::string& path) {
  std::vector<pid_t> out;
  std::ifstream in(path);
  long pid = 0;
  while (in >> pid)
    out.push_back(static_cast<pid_t>(pid));
  return out;
}

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The label is six characters long; stol skips the blanks after it and stops at the unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace larkspur::test
