#pragma once
// The supervising process of one job: forked from this program, it starts the command, is the
// subreaper of everything the command starts, reports the command's exit, and ends the whole
// tree when told to or when this program goes away. It runs in the forked copy of a
// multi-threaded program, so it makes system calls only: no allocation, no lock, no stdio.

#include <sys/types.h>

namespace larkspur::proc::detail {

// Everything the supervisor needs, prepared before the fork. Descriptors not named here are
// closed in the supervisor.
struct SupervisorSetup {
  int control = -1;  // socket: one byte ends the tree; end of file (this program gone) too
  int status = -1;   // pipe: the command's exit as two ints {1 exited | 2 signaled, value}
  int report = -1;   // pipe: an errno value when the command could not start
  int out = -1, err = -1, null_in = -1;  // the command's standard streams
  // The job's cgroup, when it has one: the command moves itself in through `cgroup_procs`;
  // `cgroup_kill` ends everything in it; `cgroup_dir` (in `cgroup_parent`) is removed at the end.
  int cgroup_procs = -1, cgroup_kill = -1, cgroup_events = -1, cgroup_parent = -1;
  const char* cgroup_dir = nullptr;
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
};

// Runs the supervisor in the child of fork(); never returns.
[[noreturn]] void run_supervisor(const SupervisorSetup& setup);

// Exit codes of the status pipe's first int.
inline constexpr int kStatusExited = 1;
inline constexpr int kStatusSignaled = 2;

}  // namespace larkspur::proc::detail
