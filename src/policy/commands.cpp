/*
 * Registers the commands that read and change permissions, each as a handler that checks its
 * arguments, does one thing and answers with JSON or a failure text. The changes to mode and rules
 * share one path, edit, which turns the argument into a workspace edit and passes it to the
 * settings code. The switch to Fully free takes another path: it is kept per chat in the session
 * memory and doesn't touch the workspace's settings. Reading brings both together.
 */
#include "policy/commands.hpp"

#include <memory>

#include "policy/settings_layers.hpp"
#include "policy/verdict.hpp"
#include "policy/workspace_calls.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::policy {
namespace {

using ipc::Args;
using ipc::CommandKind;
using ipc::CommandResult;

// A using declaration can't give a function a new name, so a constant function pointer serves as
// the short one.
constexpr auto fail = &ipc::command_failure;
using ipc::guarded;

// `id`, then the edit's own argument `key` (the catalogue's order), then the edit.
CommandResult edit(const PolicyServices& s, const Args& args, std::string_view key,
                   workspaces::WorkspaceEdit (*make)(std::string), bool answer_text) {
  // The first bad argument ends the call, so with both missing the failure is about the id, and
  // nothing has been changed yet.
  auto id = args.get<std::string>("id");
  if (!id) return fail(id.error());
  auto value = args.get<std::string>(key);
  if (!value) return fail(value.error());
  // The value is moved into the edit and must not be used after this line.
  auto change = make(std::move(*value));
  auto r = workspaces::edit_workspace_settings(s.places, *id, change, rule_syntax(), s.lock);
  if (!r) return fail(r.error());
  return answer_text ? Json(*r) : Json(nullptr);
}

}  // namespace

void register_commands(ipc::CommandTable& table, PolicyServices services) {
  // Each handler holds a copy of this pointer, so the services live as long as the last handler.
  // The const covers the pointer to the session memory, not the memory itself, which
  // permissions_set_free still changes.
  auto s = std::make_shared<const PolicyServices>(std::move(services));

  table.add("permissions_get", CommandKind::plain, guarded([s](const Args& args) -> CommandResult {
              auto id = args.get<std::string>("id");
              if (!id) return fail(id.error());
              auto session = args.get<std::string>("sessionId");
              if (!session) return fail(session.error());
              auto context = resolve_workspace_context(s->places, *id);
              if (!context) return fail(context.error());
              // A workspace can resolve without having a folder; that counts as a failure, not as
              // empty settings.
              if (!context->folder) return fail(std::string(workspaces::kNoLongerOpen));
              const ResolvedSettings& r = context->settings;
              // The chat counts as Fully free only where the workspace's cap allows it, and
              // that is what the switch shows.
              Mode mode = call_mode(s->memory->free_sessions, *session, r.mode, r.max_mode);
              // "free" is the outcome for this chat, while "mode" and "max_mode" describe the
              // workspace. They can differ: a chat switched to free under a lower cap shows false
              // here.
              return Json{{"free", mode == Mode::free},
                          {"max_mode", r.max_mode},
                          {"mode", r.mode},
                          {"mode_capped_by", r.mode_capped_by ? Json(*r.mode_capped_by) : Json()},
                          {"mode_source", r.mode_source},
                          {"rules", r.allow},
                          {"sandbox", false}};
            }));

  table.add("permissions_set_mode", CommandKind::plain,
            guarded([s](const Args& args) -> CommandResult {
              return edit(
                  *s, args, "mode",
                  [](std::string v) -> workspaces::WorkspaceEdit {
                    return workspaces::SetMode{std::move(v)};
                  },
                  false);
            }));

  // The one edit that answers with the text the settings code returns; the other two answer null.
  table.add("permissions_allow", CommandKind::plain,
            guarded([s](const Args& args) -> CommandResult {
              return edit(
                  *s, args, "rule",
                  [](std::string v) -> workspaces::WorkspaceEdit {
                    return workspaces::AddRule{std::move(v)};
                  },
                  true);
            }));

  table.add("permissions_disallow", CommandKind::plain,
            guarded([s](const Args& args) -> CommandResult {
              return edit(
                  *s, args, "rule",
                  [](std::string v) -> workspaces::WorkspaceEdit {
                    return workspaces::RemoveRule{std::move(v)};
                  },
                  false);
            }));

  // Takes no workspace id, so the cap isn't checked here. The wish is stored as given, and
  // permissions_get applies the cap when it reads it.
  table.add("permissions_set_free", CommandKind::plain,
            guarded([s](const Args& args) -> CommandResult {
              auto session = args.get<std::string>("sessionId");
              if (!session) return fail(session.error());
              auto on = args.get<bool>("on");
              if (!on) return fail(on.error());
              s->memory->free_sessions.set(*session, *on);
              return Json(nullptr);
            }));
}

}  // namespace larkspur::policy
