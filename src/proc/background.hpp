#pragma once
// Long-running commands of the agent (servers, watchers, slow builds): each runs as a job (see
// child_process.hpp) with its output kept in a bounded ring, in one process-wide table. A chat sees
// and controls only its own processes through the tools; the user's commands reach all of them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "proc/poison_lock.hpp"
#include "proc/shell_command.hpp"
#include "tools/call_outcome.hpp"

namespace larkspur::proc {

struct BackgroundOptions {
  std::size_t max_running = 4;    // over all chats
  std::size_t max_finished = 10;  // finished records kept readable
  std::size_t ring_bytes = 1048576;
  std::chrono::seconds start_wait{3};         // cmd.start's default wait_s
  std::chrono::seconds max_wait{30};          // the most wait_s of cmd.start and cmd.output
  std::chrono::milliseconds wake{50};         // the longest sleep of a process's watcher
  std::chrono::milliseconds exit_drain{500};  // output still awaited once the command exited
  std::chrono::milliseconds stop_wait{3000};  // a stop's wait for the exit, then once more:
  std::chrono::milliseconds stop_wait_again{2000};
  std::chrono::milliseconds kill_all_wait{2000};
  Containment containment = Containment::automatic;  // tests pick one
};

// What cmd.start refuses by its command line alone, whatever the user answers: every line the
// screen refuses, a docker line with the background's own text. None for an empty command (a
// failure, not a refusal) and any other line.
std::optional<tools::CallOutcome> cmd_start_refusal(const Json& args);

class BackgroundProcesses {
 public:
  explicit BackgroundProcesses(BackgroundOptions options = {});
  // Ends every process this table started.
  ~BackgroundProcesses();
  BackgroundProcesses(const BackgroundProcesses&) = delete;
  BackgroundProcesses& operator=(const BackgroundProcesses&) = delete;

  // The tools. `folder` is the canonical workspace folder; `session` the calling chat.
  // cmd.start {command, cwd, wait_s} -> {approval, command, cwd, exit_code, id, next_offset,
  //   output, running, sandboxed}
  tools::CallOutcome start(const std::filesystem::path& folder, std::string_view session,
                           const Json& args, SandboxSetting sandbox);
  // cmd.output {id, offset, max_chars, wait_s} -> {dropped, exit_code, id, more, next_offset,
  //   offset, output, running}
  tools::CallOutcome output(std::string_view session, const Json& args);
  // cmd.stop {id} -> {exit_code, id, output, stopped}
  tools::CallOutcome stop(std::string_view session, const Json& args);
  // cmd.list -> {processes: [...]}
  tools::CallOutcome list(std::string_view session);

  // The list entries, in start order: one chat's, or every chat's without a session. Empty when
  // the table's lock is poisoned. Besides the tool's keys an entry says `stopped`: ended by a stop
  // or the program's exit (its exit code is then 1), not by itself.
  Json snapshot(std::optional<std::string_view> session);
  // Stops the process with this id, whichever chat started it. Fails with "no background command
  // {id}" or "poisoned lock: another task failed inside".
  std::expected<Json, std::string> stop_by_id(std::string_view id);
  // Ends every process: at program exit and before a restart.
  void kill_all();

  struct Record;

 private:
  std::expected<std::shared_ptr<Record>, tools::CallOutcome> find(std::string_view session,
                                                                  std::string_view id);
  Json stop_record(Record& record);

  BackgroundOptions options_;
  PoisonMutex mutex_;  // taken before any record's own lock, never held while waiting
  std::vector<std::shared_ptr<Record>> records_;
  std::uint64_t last_id_ = 0;
};

// The process-wide table, made on first use.
BackgroundProcesses& background_processes();

// On the process-wide table: the tools, and what the application's commands and exit use.
tools::CallOutcome cmd_start(const std::filesystem::path& folder, std::string_view session,
                             const Json& args, SandboxSetting sandbox);
tools::CallOutcome cmd_output(std::string_view session, const Json& args);
tools::CallOutcome cmd_stop(std::string_view session, const Json& args);
tools::CallOutcome cmd_list(std::string_view session);
Json snapshot_background_processes(std::optional<std::string_view> session);
std::expected<Json, std::string> stop_background_process(std::string_view id);
void kill_all_background_processes();

}  // namespace larkspur::proc
