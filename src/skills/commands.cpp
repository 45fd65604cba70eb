/*
 * Turns four front-end commands into calls on the skill code. Each handler checks its arguments in
 * order and stops at the first bad one, runs the file work on the services' pool, and maps the
 * outcome to a JSON answer or a failure. The handlers share one immutable copy of the services.
 * Resolving also stores the policy and command names it was sent before it reads the local
 * configuration.
 */
#include "skills/commands.hpp"

#include <memory>

#include "skills/local_config.hpp"
#include "skills/org_skill.hpp"
#include "workspaces/org_policy.hpp"

namespace larkspur::skills {
namespace {

using ipc::Args;
using ipc::CommandKind;
using ipc::CommandResult;
using ipc::guarded;
constexpr auto fail = &ipc::command_failure;

// Flattens the two levels of a pool result: the outer error is the pool's own, the inner one comes
// from the task it ran. A task without a value answers JSON null.
template <class T>
CommandResult from_task(std::expected<std::expected<T, std::string>, std::string> r) {
  if (!r) return fail(r.error());
  if (!*r) return fail(r->error());
  if constexpr (std::is_void_v<T>)
    return nlohmann::json(nullptr);
  else
    return nlohmann::json(std::move(**r));
}

// Reads the four arguments before anything is stored, so a malformed one leaves the stored policy
// and command names as they were.
CommandResult resolve(const SkillServices& s, const Args& args) {
  auto id = args.get_optional<std::string>("workspaceId");
  if (!id) return fail(id.error());
  auto policy = args.get_optional<nlohmann::json>("policy");
  if (!policy) return fail(policy.error());
  auto org = args.get_optional<std::vector<nlohmann::json>>("orgSkills");
  if (!org) return fail(org.error());
  auto commands = args.get_optional<std::vector<std::string>>("commands");
  if (!commands) return fail(commands.error());

  // A policy that can't be read fails here, before either store call. Without a policy in the
  // call, the store isn't touched for it.
  if (*policy) {
    auto read = workspaces::read_policy(**policy);
    if (!read) return fail("policy: " + read.error());
    if (auto stored = workspaces::store_org_policy(std::move(*read)); !stored)
      return fail(stored.error());
  }
  const std::vector<OrgSkill> skills =
      read_org_skills(org->has_value() ? nlohmann::json(**org) : nlohmann::json::array());
  // Unlike the policy, a missing list isn't skipped: it counts as empty and is handed to the store
  // as such.
  const std::vector<std::string> names = commands->value_or(std::vector<std::string>{});
  if (auto stored = workspaces::store_command_names(names); !stored) return fail(stored.error());
  // The task may capture locals by reference because run hands back its result here, while they
  // are still in scope.
  auto view = s.pool->run([&] { return resolve_local_config(s.places, *id, skills, names); });
  if (!view) return fail(view.error());
  if (!*view) return fail(view->error());
  // Answers carry their objects' keys in byte order, as every answer does.
  return store::Json(**view);
}

}  // namespace

// The services move into shared ownership because the handlers stay in the table after this
// function has returned; each holds its own reference.
void register_commands(ipc::CommandTable& table, SkillServices services) {
  auto s = std::make_shared<const SkillServices>(std::move(services));

  table.add("local_config_resolve", CommandKind::async,
            guarded([s](const Args& args) { return resolve(*s, args); }));

  table.add("local_config_answer", CommandKind::async,
            guarded([s](const Args& args) -> CommandResult {
              auto id = args.get<std::string>("workspaceId");
              if (!id) return fail(id.error());
              auto answer = args.get<std::string>("answer");
              if (!answer) return fail(answer.error());
              // No handles means an empty list, not a failure.
              auto handles = args.get_optional<std::vector<std::string>>("handles");
              if (!handles) return fail(handles.error());
              const auto list = handles->value_or(std::vector<std::string>{});
              return from_task(s->pool->run(
                  [&] { return answer_local_config(s->places, *id, *answer, list, s->lock); }));
            }));

  table.add(
      "local_skill_text", CommandKind::async, guarded([s](const Args& args) -> CommandResult {
        auto id = args.get_optional<std::string>("workspaceId");
        if (!id) return fail(id.error());
        auto handle = args.get<std::string>("handle");
        if (!handle) return fail(handle.error());
        return from_task(s->pool->run([&] { return local_skill_text(s->places, *id, *handle); }));
      }));

  table.add("skill_propose", CommandKind::async, guarded([s](const Args& args) -> CommandResult {
              auto id = args.get_optional<std::string>("workspaceId");
              if (!id) return fail(id.error());
              auto handle = args.get<std::string>("handle");
              if (!handle) return fail(handle.error());
              // Packed first: a skill that can't be packed fails with its own text even when
              // no Hub is configured, and nothing is sent.
              auto packed = s->pool->run([&] { return pack_proposal(s->places, *id, *handle); });
              if (!packed) return fail(packed.error());
              if (!*packed) return fail(packed->error());
              if (!s->hub) return fail("settings: not configured");
              auto client = s->hub();
              // Only the packing goes through the pool; getting the client and posting run on the
              // handler's own thread.
              if (!client) return fail(client.error());
              auto answer = post_proposal(*client, **packed);
              if (!answer) return fail(answer.error());
              return std::move(*answer);
            }));
}

}  // namespace larkspur::skills
