#include "skills/skill_calls.hpp"

#include <cmath>
#include <memory>

#include "policy/gate.hpp"
#include "policy/unicode_text.hpp"
#include "policy/workspace_calls.hpp"
#include "skills/local_config.hpp"
#include "skills/script_runner.hpp"
#include "skills/skill_text.hpp"
#include "store/utf8.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::skills {
namespace {

using tools::CallOutcome;
using tools::outcome_to_json;

std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

Json refusal(std::string text) {
  return outcome_to_json(CallOutcome::refused(std::move(text)));
}

std::expected<Json, std::string> read_skill(const SkillCall& call, const SkillCallArgs& a,
                                            const SkillCallServices& s) {
  if (a.source == "org")
    return refusal("an organization's skill is read through the Hub, not on this computer");
  std::optional<std::string> file;
  if (call.args.is_object()) {
    auto it = call.args.find("file");
    if (it != call.args.end() && it->is_string()) file = it->get<std::string>();
  }
  auto answer = s.pool->run([&]() -> Json {
    auto skill = find_workspace_skill(s.places, call.workspace_id, a.handle);
    if (!skill) return refusal(skill.error());
    if (skill->source != a.source)
      return refusal("/" + a.handle + " here is a " + skill->source + " skill, not a " + a.source +
                     " one");
    return outcome_to_json(read_skill_file(*skill, file));
  });
  if (!answer) return std::unexpected(answer.error());
  return std::move(*answer);
}

std::string trimmed(std::string_view s) {
  return std::string(policy::trim_unicode(s));
}

}  // namespace

SkillCallArgs read_skill_call_args(const Json& args) {
  SkillCallArgs out;
  out.source = trimmed(text_arg(args, "source"));
  out.handle = normalize_handle(text_arg(args, "handle"));
  return out;
}

std::expected<Json, std::string> run_skill_call(const SkillCall& call, const fs::path& folder,
                                                const SkillCallServices& services) {
  const SkillCallArgs a = read_skill_call_args(call.args);
  if (call.kind == "skill.read") return read_skill(call, a, services);
  if (call.kind == "skill.run" && kSkillRunSwitchedOn)
    return skill_run_procedure(call, folder, services);
  return refusal(std::string(kNotAvailable));
}

std::chrono::seconds skill_run_limit(const Json& args) {
  const std::chrono::seconds fallback{120};
  if (!args.is_object()) return fallback;
  auto it = args.find("timeout_s");
  if (it == args.end() || !it->is_number()) return fallback;
  double v = it->get<double>();
  if (it->is_number_float() && (v != std::floor(v) || !std::isfinite(v))) return fallback;
  if (v < 0) return fallback;
  return std::chrono::seconds(static_cast<long>(std::clamp(v, 1.0, 600.0)));
}

Json mark_approval(Json answer, std::string_view reason) {
  if (!answer.is_object()) return answer;
  auto value = answer.find("value");
  if (value != answer.end() && value->is_object() && !value->contains("approval"))
    (*value)["approval"] = reason;
  return answer;
}

std::expected<Json, std::string> skill_run_procedure(const SkillCall& call, const fs::path& folder,
                                                     const SkillCallServices& s) {
  const SkillCallArgs a = read_skill_call_args(call.args);
  const std::string script = text_arg(call.args, "script");
  const std::string version = trimmed(text_arg(call.args, "version"));
  // The script's arguments are the ones the permission subject shows (its "args"), so a card
  // or a rule judges exactly what runs.
  std::vector<std::string> argv;
  if (call.args.is_object())
    if (auto it = call.args.find("args"); it != call.args.end() && it->is_array())
      for (const auto& item : *it)
        argv.push_back(item.is_string() ? item.get<std::string>() : std::string());

  // 1. The skill.
  SkillRecord skill;
  if (a.source == "org") {
    OrgFetchRequest req{call.workspace_id, call.session_id, call.args, a.handle, script,
                        version,           call.consent};
    OrgFetchOutcome fetched = fetch_org_skill(req, s.org);
    if (fetched.kind == OrgFetchOutcome::Kind::finished) return fetched.answer;
    if (fetched.kind == OrgFetchOutcome::Kind::error) return std::unexpected(fetched.error);
    skill = std::move(fetched.record);
  } else {
    auto found =
        s.pool->run([&] { return find_workspace_skill(s.places, call.workspace_id, a.handle); });
    if (!found) return std::unexpected(found.error());
    if (!*found) return refusal(found->error());
    skill = std::move(**found);
    if (skill.source != a.source)
      return refusal("/" + a.handle + " here is a " + skill.source + " skill, not a " + a.source +
                     " one");
  }

  // 2. A yes to a version card was for the fetch; the verdict sees no consent.
  std::optional<std::string> consent = call.consent;
  if (consent && policy::trim_unicode(*consent) == "version") consent.reset();

  // 3. The command.
  auto command =
      s.pool->run([&] { return build_skill_command(skill, script, argv, s.has_program); });
  if (!command) return std::unexpected(command.error());
  if (!*command) return outcome_to_json(command->error());

  // 4-5. The verdict.
  auto permissions = policy::workspace_permissions(s.places, call.workspace_id);
  if (!permissions) return std::unexpected(permissions.error());
  policy::ClientCallRequest request{call.workspace_id, call.session_id, "skill.run", call.args,
                                    consent};
  policy::WorkspaceCallContext context;
  context.places = &s.places;
  context.folder = folder;
  context.check = permissions->check;
  context.memory = s.memory;
  context.lock = s.lock;
  policy::Verdict verdict = policy::decide_workspace_call(request, context);
  if (const auto* r = std::get_if<policy::Refused>(&verdict)) return std::unexpected(r->text);
  if (const auto* ask = std::get_if<policy::Ask>(&verdict)) {
    Json extra{{"argv", (*command)->shown_argv}, {"handle", a.handle}, {"source", a.source}};
    if (!version.empty()) extra["version"] = version;
    return policy::run_gate_merging_value(*ask, extra);
  }
  if (const auto* done = std::get_if<policy::Answered>(&verdict)) return done->result;
  const auto& allowed = std::get<policy::Allowed>(verdict);

  // 6-8. The folder, the working folder and the time limit.
  auto canonical = tools::check_folder_available(folder);
  if (!canonical) return outcome_to_json(canonical.error());
  fs::path work = *canonical;
  const std::string cwd = trimmed(text_arg(call.args, "cwd"));
  if (!cwd.empty() && cwd != ".") {
    auto resolved = proc::resolve_work_folder(*canonical, cwd);
    if (!resolved) return outcome_to_json(resolved.error());
    work = resolved->canonical;
  }

  // 9-10. The run.
  SkillRunRequest run;
  run.workspace = *canonical;
  run.skill_folder = skill.folder ? store::lossy_utf8(skill.folder->string()) : std::string();
  run.command = **command;
  run.working_folder = work;
  run.sandbox = allowed.sandbox;
  run.output = call.output;
  run.limit = skill_run_limit(call.args);
  run.spawn = s.spawn;
  auto answer = s.pool->run([&] { return run_skill_script(run); });
  if (!answer) return std::unexpected(answer.error());
  return mark_approval(std::move(*answer), allowed.reason);
}

tools::CarriedKind skill_call_handler(SkillCallServices services) {
  auto s = std::make_shared<const SkillCallServices>(std::move(services));
  return [s](const tools::ClientCall& call, const fs::path& folder) {
    SkillCall c{call.workspace_id, call.session_id, call.kind,
                call.args,         call.consent,    tools::channel_sink(call.output)};
    return run_skill_call(c, folder, *s);
  };
}

void add_skill_calls(tools::ClientCallServices& calls, SkillCallServices services) {
  auto handler = skill_call_handler(std::move(services));
  calls.carried["skill.read"] = handler;
  calls.carried["skill.run"] = handler;
}

}  // namespace larkspur::skills
