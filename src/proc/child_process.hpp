#pragma once
// Child processes that lead their own process group, so the whole tree a command starts can be
// ended at once. The group's leader is kept unreaped (a zombie once it exits) until the group is
// released, so its id can't be reused by an unrelated group while we may still signal it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "os/fd.hpp"

namespace larkspur::proc {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it holds no "/"
  std::filesystem::path cwd;
  EnvPairs env_changes;  // set over the program's own environment, in order
  // Start from no variables at all instead of the program's own.
  bool clear_environment = false;
};

// How a process ended.
struct ExitStatus {
  bool known = true;  // false when something else reaped the process: it ended, but how is lost
  bool signaled = false;
  int value = 0;  // the exit code, or the signal number

  // The code a caller reports: the exit code, 128 + the signal for a process killed by one, or -1
  // when the status is not known.
  int code() const { return !known ? -1 : signaled ? 128 + value : value; }
};

// The leader of a process group. Destruction kills every process still in the group and reaps
// the leader.
class ProcessGroup {
 public:
  ProcessGroup() = default;
  explicit ProcessGroup(pid_t leader) : leader_(leader) {}
  ProcessGroup(ProcessGroup&& o) noexcept : leader_(std::exchange(o.leader_, -1)) {}
  ProcessGroup& operator=(ProcessGroup&& o) noexcept;
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;
  ~ProcessGroup() { release(); }

  pid_t leader() const { return leader_; }
  // SIGKILL to every process of the group. Any thread.
  void kill() const;
  // The leader's status once it has exited, without reaping it.
  std::optional<ExitStatus> exit_status() const;
  // Blocks until the leader has exited (still without reaping it).
  std::optional<ExitStatus> wait_exit() const;
  // Kills what is left of the group and reaps the leader.
  void release();

 private:
  pid_t leader_ = -1;
};

struct Child {
  ProcessGroup group;
  os::UniqueFd out, err;  // read ends of the standard output and error pipes
  os::UniqueFd pidfd;     // readable once the leader exits; may be absent on old kernels
};

// The program's environment (none of it when `inherit` is false) with `changes` applied in order
// (a later pair replaces an earlier value of the same name), as NAME=VALUE texts.
std::vector<std::string> child_environment(const EnvPairs& changes, bool inherit = true);

// Starts the child: standard input from /dev/null, output and error to pipes, its own process
// group, killed should this program die first. Fails with the system's error text.
std::expected<Child, std::string> spawn_child(const ChildSpec& spec);

}  // namespace larkspur::proc
