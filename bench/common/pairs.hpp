#pragma once
// Interleaved pairs: the program's run and the baseline's run one after the other, round after
// round, so a load that comes and goes on a shared machine falls on both alike. Each round's
// wall and CPU time (user + system, of this process's threads for a run in the process, of the
// child and everything it waited for for a program) is kept; the figures are the medians and
// the ratio of the medians, with the range of the rounds' own ratios beside them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "timing.hpp"

namespace larkspur::bench {

struct Sample {
  double wall_ms = 0;
  double cpu_ms = 0;
};

inline double timeval_ms(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// This process's threads and the children it has reaped (and theirs).
inline double process_cpu_ms() {
  rusage u{}, c{};
  ::getrusage(RUSAGE_SELF, &u);
  ::getrusage(RUSAGE_CHILDREN, &c);
  return timeval_ms(u.ru_utime) + timeval_ms(u.ru_stime) + timeval_ms(c.ru_utime) +
         timeval_ms(c.ru_stime);
}

// One run inside this process (no other thread of it may be busy meanwhile), with the children
// it starts and reaps.
inline Sample run_here(const std::function<void()>& run) {
  const double cpu0 = process_cpu_ms();
  const auto t0 = std::chrono::steady_clock::now();
  run();
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), process_cpu_ms() - cpu0};
}

// One run of a program, its output to /dev/null: the whole process, from fork to its reaping.
// A run that fails to start or exits non-zero gives a wall time of -1.
inline Sample run_program(const std::vector<std::string>& argv, const char* cwd = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (cwd && ::chdir(cwd) != 0) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage u{};
  if (pid < 0 || ::wait4(pid, &status, 0, &u) != pid) return {-1, 0};
  const auto t1 = std::chrono::steady_clock::now();
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) <= 1;  // 1: a search found nothing
  return {ok ? std::chrono::duration<double, std::milli>(t1 - t0).count() : -1,
          timeval_ms(u.ru_utime) + timeval_ms(u.ru_stime)};
}

// `sh -c COMMAND` as one program run (its pipeline's children included in the CPU time).
inline Sample run_shell(const std::string& command) {
  return run_program({"/bin/sh", "-c", command});
}

// Runs a set-up command through the shell: whether it succeeded.
inline bool sh(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// The lines a shell command writes (0 when it can't start).
inline std::size_t output_lines(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return 0;
  std::size_t n = 0;
  for (int c; (c = std::fgetc(p)) != EOF;)
    n += c == '\n';
  ::pclose(p);
  return n;
}

struct PairStats {
  double ours_wall = 0, base_wall = 0, ours_cpu = 0, base_cpu = 0;
  double ratio = 0, ratio_lo = 0, ratio_hi = 0;  // wall: of the medians; the rounds' range
  double cpu_ratio = 0, cpu_ratio_lo = 0, cpu_ratio_hi = 0;  // the same for CPU time
  bool failed = false;
};

// `rounds` interleaved pairs after one unmeasured warm-up pair (which fills the page cache).
inline PairStats measure_pairs(int rounds, const std::function<Sample()>& ours,
                               const std::function<Sample()>& base) {
  PairStats s;
  (void)ours();
  (void)base();
  std::vector<double> ow, bw, oc, bc, rw, rc;
  for (int r = 0; r < rounds; ++r) {
    // Alternate which one goes first, so neither always runs in the other's wake.
    Sample a, b;
    if (r % 2 == 0) {
      a = ours();
      b = base();
    } else {
      b = base();
      a = ours();
    }
    if (a.wall_ms < 0 || b.wall_ms < 0) s.failed = true;
    ow.push_back(a.wall_ms);
    bw.push_back(b.wall_ms);
    oc.push_back(a.cpu_ms);
    bc.push_back(b.cpu_ms);
    rw.push_back(b.wall_ms > 0 ? a.wall_ms / b.wall_ms : 0);
    rc.push_back(b.cpu_ms > 0 ? a.cpu_ms / b.cpu_ms : 0);
  }
  s.ours_wall = median(ow);
  s.base_wall = median(bw);
  s.ours_cpu = median(oc);
  s.base_cpu = median(bc);
  s.ratio = s.base_wall > 0 ? s.ours_wall / s.base_wall : 0;
  s.cpu_ratio = s.base_cpu > 0 ? s.ours_cpu / s.base_cpu : 0;
  std::sort(rw.begin(), rw.end());
  std::sort(rc.begin(), rc.end());
  // The middle half of the rounds' ratios: one round caught by a burst of load says little.
  s.ratio_lo = rw[rw.size() / 4];
  s.ratio_hi = rw[(rw.size() * 3) / 4];
  s.cpu_ratio_lo = rc[rc.size() / 4];
  s.cpu_ratio_hi = rc[(rc.size() * 3) / 4];
  return s;
}

inline void print_pair_header(const char* what, const char* baseline) {
  std::printf("%-26s %10s %10s %8s %13s   %9s %9s %8s\n", what, "ours ms", baseline, "ratio",
              "(mid half)", "ours cpu", "base cpu", "cpu x");
}

inline void print_pair(const char* label, const PairStats& s) {
  std::printf("%-26s %10.2f %10.2f %7.2fx  (%4.2f-%4.2f)   %9.1f %9.1f %7.2fx%s\n", label,
              s.ours_wall, s.base_wall, s.ratio, s.ratio_lo, s.ratio_hi, s.ours_cpu, s.base_cpu,
              s.cpu_ratio, s.failed ? "  (a run failed)" : "");
}

// The load of the machine while a benchmark runs, for the reader of its figures.
inline void print_load() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3)
    std::printf("machine load: %.1f %.1f %.1f on %ld processors\n", load[0], load[1], load[2],
                ::sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace larkspur::bench
