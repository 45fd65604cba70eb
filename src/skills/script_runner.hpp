#pragma once
// One run of a skill's script: which file, which interpreter and command words, the program on
// the search path, the child process, and the value the agent receives. Reached only by the
// skill run, which is switched off in this version (skill_run.hpp).

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proc/shell_command.hpp"
#include "skills/discovery.hpp"
#include "skills/launch.hpp"
#include "tools/call_outcome.hpp"

namespace larkspur::skills {

using Json = nlohmann::json;

struct SkillCommand {
  std::vector<std::string> run_argv;    // the placeholder replaced by the script's canonical path
  std::vector<std::string> shown_argv;  // the placeholder replaced by the script as asked

  bool operator==(const SkillCommand&) const = default;
};

struct SkillRunRequest {
  fs::path workspace;
  std::string skill_folder;
  SkillCommand command;
  fs::path working_folder;
  tools::SandboxSetting sandbox = tools::SandboxSetting::none;
  tools::OutputSink output;
  std::chrono::seconds limit{120};
  proc::SpawnLimits spawn = {};
};

// "{code}: ..." for the interpreter choice's refusals.
std::string launch_code_text(std::string_view code, std::string_view script,
                             const std::vector<std::string>& programs);

// The script must be one of the skill's listed files, inside its folder once links are followed,
// a regular file; its first line (at most 512 bytes, decoded leniently) feeds the choice.
std::expected<SkillCommand, tools::CallOutcome> build_skill_command(
    const SkillRecord& skill, std::string_view script, const std::vector<std::string>& arguments,
    const HasProgram& has_program = find_program_cached);

// The first word found on the search path (its full path in its place), the others checked when
// it is a .bat or .cmd program.
std::expected<std::vector<std::string>, tools::CallOutcome> check_skill_argv(
    const std::vector<std::string>& words, const store::EnvLookup& env = store::process_env());

// The record with "output" and "argv" added and "secrets_needed" dropped; a value that is no
// object comes back unchanged.
Json shape_skill_result(Json record, const std::vector<std::string>& shown_argv);

// Runs the checked command with LARKSPUR_SKILL_DIR and LARKSPUR_WORKSPACE set; the client call's
// answer ({"ok": ...}). Nothing starts before the command checks out.
Json run_skill_script(const SkillRunRequest& request,
                      const store::EnvLookup& env = store::process_env());

}  // namespace larkspur::skills
