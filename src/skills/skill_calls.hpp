#pragma once
// The agent's skill calls: "skill.read" reads a file of a local skill; "skill.run" runs a script
// of a skill, and is switched off in this version: it is answered "not available yet in this app
// version" before anything is looked up, asked or run. The run's whole procedure is here behind
// the switch, so that turning the kind on is a change of one constant.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "policy/session_memory.hpp"
#include "proc/shell_command.hpp"
#include "skills/launch.hpp"
#include "skills/org_fetch.hpp"
#include "store/places.hpp"
#include "store/state_file.hpp"
#include "tools/blocking_pool.hpp"
#include "tools/client_calls.hpp"

namespace larkspur::skills {

// The switch of "skill.run". Nothing in this version turns it on.
inline constexpr bool kSkillRunSwitchedOn = false;

inline constexpr std::string_view kNotAvailable = "not available yet in this app version";

struct SkillCall {
  std::string workspace_id;
  std::string session_id;
  std::string kind;
  Json args;
  std::optional<std::string> consent;
  tools::OutputSink output;
};

struct SkillCallServices {
  store::Places places;
  tools::BlockingPool* pool = &tools::blocking_pool();
  policy::SessionMemory* memory = &policy::process_session_memory();
  OrgFetchServices org;
  HasProgram has_program = find_program_cached;
  store::LockOptions lock = {};
  proc::SpawnLimits spawn = {};
};

// `source` and `handle` as both kinds read them: trimmed; the handle also without its leading
// "/" and in ASCII lower case. A missing key or another JSON type reads as "".
struct SkillCallArgs {
  std::string source;
  std::string handle;
};
SkillCallArgs read_skill_call_args(const Json& args);

// One call of either kind in the registered workspace `folder`: the client call's answer, or an
// error of the call (only on the run's paths).
std::expected<Json, std::string> run_skill_call(const SkillCall& call, const fs::path& folder,
                                                const SkillCallServices& services);

// The run procedure of "skill.run" as it runs once switched on; run_skill_call never reaches it
// in this version.
std::expected<Json, std::string> skill_run_procedure(const SkillCall& call, const fs::path& folder,
                                                     const SkillCallServices& services);

// The time limit of a run: a whole number of seconds from 1 to 600 (0 counts as 1, more as 600);
// 120 for anything else.
std::chrono::seconds skill_run_limit(const Json& args);

// The answer's value marked with `reason` under "approval" unless it already carries one.
Json mark_approval(Json answer, std::string_view reason);

// The client-call command's bodies of the two kinds, over these services.
tools::CarriedKind skill_call_handler(SkillCallServices services);

// Hands "skill.read" and "skill.run" to the client-call command.
void add_skill_calls(tools::ClientCallServices& calls, SkillCallServices services);

}  // namespace larkspur::skills
