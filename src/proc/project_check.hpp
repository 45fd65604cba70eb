#pragma once
// The agent's cmd.check: the command that checks the project (tests, linters, type checks),
// found near the files the agent changed (their folders' instruction files, else their project
// files), else taken from the agent, else detected at the top of the folder, and run through
// cmd.run with CI=1. The same search gives the permission verdict the exact line a card shows,
// and the check runs only that line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "policy/verdict.hpp"
#include "proc/shell_command.hpp"
#include "tools/call_outcome.hpp"
#include "tools/tool_runner.hpp"

namespace larkspur::proc {

// A folder near a changed file that says something about checks: its path relative to the
// workspace folder and its commands (none when its instructions say there is no check).
struct CheckCandidate {
  std::string folder;
  std::vector<std::string> commands;
  bool operator==(const CheckCandidate&) const = default;
};

// What cmd.check would run.
struct CheckPlan {
  std::string command;             // the line shown to the user and in the result
  std::string script;              // what runs
  std::string source;              // "nearest", "instructions" or "detected"
  std::optional<std::string> cwd;  // for "nearest": the first folder
};

// The check of a call: a plan, or why nothing runs ("off" or "none").
struct CheckChoice {
  std::optional<CheckPlan> plan;
  std::string reason;
};

// nothing: the text says nothing about checks; an empty list: it says there is none; else the
// one command it names.
std::optional<std::vector<std::string>> check_command_from_instructions(std::string_view text);

// The check commands of a folder's project files (package.json, pyproject.toml, Cargo.toml).
std::vector<std::string> detect_check_command(const std::filesystem::path& folder);

// Up to three candidates, nearest to each changed path first. `folder` is canonical.
std::vector<CheckCandidate> check_candidates(const std::filesystem::path& folder,
                                             const std::vector<std::string>& paths);

// The word itself when it is made of ASCII letters, digits and - _ . /; else single-quoted.
std::string shell_quote_strict(std::string_view word);

// A POSIX sh script that announces and runs each command apart ("$ {command}"), runs them all
// even after a failure, and exits 1 when any failed.
std::string check_script(const std::vector<std::string>& commands);

// What cmd.check would do with these arguments in `folder` (canonical).
CheckChoice choose_check(const std::filesystem::path& folder, const nlohmann::json& args,
                         bool check);

// The line cmd.check would run, or none when it would run nothing.
std::optional<std::string> check_command_line(const std::filesystem::path& folder,
                                              const nlohmann::json& args, bool check);

// The tool: runs the check only when its line is `approved_line`, the line the verdict judged;
// a check that changed since is refused, to be asked about again.
tools::CallOutcome cmd_check(const std::filesystem::path& folder, const nlohmann::json& args,
                             bool check, const std::optional<std::string>& approved_line,
                             SandboxSetting sandbox, const OutputSink& sink,
                             const RunOptions& options = {});

// What the permission verdict asks of the project check.
policy::CheckProbe project_check_probe();

// Adds cmd.check.
void register_check_tool(tools::ToolTable& table, RunOptions options = {});

}  // namespace larkspur::proc
