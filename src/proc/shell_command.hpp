#pragma once
// The agent's shell commands: screening of the command line, the run of one child as a job (see
// child_process.hpp) under a time limit, and the bounded capture of what it prints.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/command_table.hpp"
#include "proc/child_process.hpp"
#include "proc/output_cut.hpp"
#include "tools/call_outcome.hpp"
#include "tools/tool_runner.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::proc {

using Json = nlohmann::json;

// Receives a running command's output as it comes: the stream ("stdout" or "stderr") and a chunk
// of valid UTF-8 text. The runners call it on the thread that runs the command, in arrival order.
using OutputSink = tools::OutputSink;

// Set by the permission verdict: free when the call runs because its chat is Fully free. Commands
// run the same way under both; results always say "sandboxed": false.
using SandboxSetting = tools::SandboxSetting;

// The working folder of a command: `text` resolved inside the canonical `folder`, which must be a
// folder ("{display}: not a folder" otherwise). Errors are the call's outcome as they are.
std::expected<tools::ResolvedPath, tools::CallOutcome> resolve_work_folder(
    const std::filesystem::path& folder, std::string_view text);

struct RunOutcome {
  std::string stdout_text;  // the rendered head and tail
  std::string stderr_text;
  OutputCut stdout_cut, stderr_cut;  // what was kept, to render shorter
  int exit_code = 0;
  double duration_s = 0;  // rounded to 0.1 s
  bool timed_out = false;
  bool truncated = false;
};

struct SpawnLimits {
  std::chrono::milliseconds wake{50};          // the longest sleep between checks of the child
  std::chrono::milliseconds exit_grace{1000};  // output still awaited once the command exited
  Containment containment = Containment::automatic;  // for a spec that leaves it automatic
};

// Runs the child under `limit`, feeding `sink` and the captures. At the limit the whole tree is
// killed and the run reports exit code 1; when the run ends, whatever the command left running,
// detached or not, is killed. Fails with "the command couldn't start: {}".
std::expected<RunOutcome, std::string> spawn_in_job(const ChildSpec& spec,
                                                    std::chrono::seconds limit,
                                                    const OutputSink& sink,
                                                    const SpawnLimits& limits = {});

// The refusal text for a command line that runs as another user, uses a container tool other
// than through the compose forms, or pushes with git; nothing for any other line.
std::optional<std::string> screen_command(std::string_view line);

// The docker refusal of screen_command (the background runner answers it with its own text).
extern const std::string_view kDockerRefusal;

// The child that runs a line: /bin/sh -c LINE, with Python told to speak UTF-8.
ChildSpec shell_line_command(std::string_view line);

// What the docker gate is asked about: a trimmed command line of cmd.run and its context.
struct DockerLine {
  const std::filesystem::path& folder;
  const tools::ResolvedPath& work;
  std::string_view line;
  std::chrono::seconds limit;
  SandboxSetting sandbox;
  const OutputSink& sink;
};

// Answers a docker line itself (its run, or a refusal), or nothing for a line that isn't one.
using DockerGate = std::function<std::optional<tools::CallOutcome>(const DockerLine&)>;

// The docker gate over the compose runner with its usual options (compose_runner.hpp): the
// compose forms run there, other docker lines are refused, anything else passes.
std::optional<tools::CallOutcome> run_docker_line(const DockerLine& call);

struct RunOptions {
  DockerGate docker_gate = run_docker_line;
  SpawnLimits spawn;
  std::chrono::seconds default_limit{120};
  std::chrono::seconds max_limit{600};
};

// A call's "command" argument without white space at its ends; empty where it has none.
std::string_view command_line(const Json& args);

// What cmd.run refuses by its command line alone, whatever the user answers, for a call that runs
// with `sandbox`: the docker gate's refusals (a compose form runs only in a Fully free chat) and
// the screen's. What cmd_run answers such a line with, before it runs anything.
std::optional<tools::CallOutcome> cmd_run_refusal(const Json& args, SandboxSetting sandbox);

// The tool cmd.run: args {command, timeout_s, cwd}. `folder` is the canonical workspace folder.
// The value is {approval, duration_s, exit_code, sandboxed, stderr, stdout, timed_out, truncated}.
tools::CallOutcome cmd_run(const std::filesystem::path& folder, const Json& args,
                           SandboxSetting sandbox, const OutputSink& sink,
                           const EnvPairs& extra_env = {}, const RunOptions& options = {});

// Runs one line in `work_dir` (already resolved) as cmd.run does after its checks.
tools::CallOutcome run_line(const std::filesystem::path& work_dir, std::string_view line,
                            std::chrono::seconds limit, SandboxSetting sandbox,
                            const OutputSink& sink, const EnvPairs& extra_env = {},
                            const SpawnLimits& limits = {});

// Runs a program with its arguments, no shell. An empty list fails with "an empty command".
tools::CallOutcome run_argv(const std::filesystem::path& work_dir,
                            const std::vector<std::string>& argv, std::chrono::seconds limit,
                            SandboxSetting sandbox, const OutputSink& sink,
                            const EnvPairs& extra_env = {}, const SpawnLimits& limits = {});

// Adds the fixed environment and the extra pairs, runs the child and builds the result object.
// When the result would be too large to send, the kept head and tail of each stream are cut
// further until it fits, so the exit code always reaches the agent (with "truncated": true).
tools::CallOutcome run_shell_command(const std::filesystem::path& work_dir, ChildSpec command,
                                     std::chrono::seconds limit, SandboxSetting sandbox,
                                     const OutputSink& sink, const EnvPairs& extra_env = {},
                                     const SpawnLimits& limits = {});

// The environment every command gets (TERM, NO_COLOR, pagers, no git prompts).
const EnvPairs& fixed_command_environment();

// Reads a pipe to its end, keeping the first 65,536 bytes, and closes it.
std::string drain_pipe(os::UniqueFd pipe);

}  // namespace larkspur::proc
