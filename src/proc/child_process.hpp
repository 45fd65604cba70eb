#pragma once
// Child processes run as jobs: nothing a command starts outlives its run, its stop or this
// program, however it detaches (setsid, a double fork, nohup) and however this program ends.
//
// Each command runs under a small supervising process forked from this program. The supervisor
// is the subreaper of the command's whole tree, reports the command's exit, and ends the tree
// when asked to, when its job is released, or when this program goes away (its control socket
// then closes, also after a SIGKILL). Where this program may make a cgroup v2 with cgroup.kill
// below its own, each job also gets such a cgroup and the tree ends through cgroup.kill; where it
// may not, the supervisor finds every descendant through /proc and kills it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "os/fd.hpp"

namespace larkspur::proc {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// How a job's tree is held together. `automatic` is what containment_in_use() says.
enum class Containment { automatic, cgroup, subreaper };

// Probed once per process: cgroup when a cgroup v2 with cgroup.kill can be made below this
// program's own cgroup, else subreaper. The probe also ends and removes cgroups that copies of
// this program that are gone left behind.
Containment containment_in_use();

// "cgroup" or "subreaper".
std::string_view containment_name(Containment c);

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it holds no "/"
  std::filesystem::path cwd;
  EnvPairs env_changes;  // set over the program's own environment, in order
  // Start from no variables at all instead of the program's own.
  bool clear_environment = false;
  Containment containment = Containment::automatic;
};

// How a process ended.
struct ExitStatus {
  bool known = true;  // false when the supervisor went away without telling
  bool signaled = false;
  int value = 0;  // the exit code, or the signal number

  // The code a caller reports: the exit code, 128 + the signal for a process killed by one, or -1
  // when the status is not known.
  int code() const { return !known ? -1 : signaled ? 128 + value : value; }
};

// One command's tree under its supervisor. Destruction ends the tree and waits for the
// supervisor.
class Job {
 public:
  Job() = default;
  Job(pid_t supervisor, os::UniqueFd control, os::UniqueFd status)
      : supervisor_(supervisor), control_(std::move(control)), status_(std::move(status)) {}
  Job(Job&& o) noexcept;
  Job& operator=(Job&& o) noexcept;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() { release(); }

  // Ends every process of the tree. Any thread; returns at once.
  void kill() const;
  // The command's exit once it is known, without waiting.
  std::optional<ExitStatus> exit_status() const;
  // Waits for the command's exit.
  std::optional<ExitStatus> wait_exit() const;
  // Readable once the command's exit is known (for poll); -1 without a job.
  int exit_fd() const { return status_.get(); }
  // Reaps the supervisor once it has gone, waiting for that until `deadline` at most. A job told
  // to end (kill) has a supervisor that ends the tree and then itself; unreaped, it would stay a
  // defunct child of this program until the job is released. Returns whether it was reaped (or
  // already was). Any thread.
  bool reap_until(std::chrono::steady_clock::time_point deadline);
  // Ends what is left of the tree and waits until the supervisor is gone.
  void release();

 private:
  std::optional<ExitStatus> read_status(int timeout_ms) const;

  std::mutex pid_mutex_;  // guards supervisor_: reap_until and release may meet
  pid_t supervisor_ = -1;
  os::UniqueFd control_;
  os::UniqueFd status_;
  mutable std::mutex mutex_;  // guards seen_
  mutable std::optional<ExitStatus> seen_;
};

struct Child {
  Job job;
  os::UniqueFd out, err;  // read ends of the standard output and error pipes
};

// The program's environment (none of it when `inherit` is false) with `changes` applied in order
// (a later pair replaces an earlier value of the same name), as NAME=VALUE texts.
std::vector<std::string> child_environment(const EnvPairs& changes, bool inherit = true);

// Starts the child under its supervisor: standard input from /dev/null, output and error to
// pipes, its own process group. Fails with the system's error text.
std::expected<Child, std::string> spawn_child(const ChildSpec& spec);

}  // namespace larkspur::proc
