/*
 * Binds command names to the tool call path, the change log and the workspace instructions. The
 * handlers share one constant set of services and follow the same order: read the arguments, find
 * the workspace, then do the file work on the blocking pool, with the first failure ending the
 * command. Tasks borrow the handler's locals by reference, so each handler waits for its task
 * before returning.
 */
#include "tools/commands.hpp"

#include <memory>
#include <system_error>

#include "tools/changes.hpp"
#include "tools/file_reads.hpp"
#include "tools/instructions.hpp"
#include "tools/writes.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::tools {
namespace {

using ipc::Args;
using ipc::CommandKind;
using ipc::CommandResult;

constexpr auto fail = &ipc::command_failure;
using ipc::guarded;

// Keeps apart the folder that holds the log and snapshots and the workspace folder that the log's
// paths belong to.
struct ChangeLogPlace {
  fs::path change_folder;
  fs::path folder;  // canonical
};

// Neither creates nor looks for the change folder, so a chat without changes still gets a place,
// and its log reads as empty.
std::expected<ChangeLogPlace, std::string> locate_change_log(const store::Places& places,
                                                             const std::string& workspace_id,
                                                             const std::string& session_id) {
  auto found = workspaces::find_workspace(places, workspace_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string(workspaces::kNoLongerOpen));
  std::error_code ec;
  // canonical fails on a path that doesn't exist, which makes it the existence check as well; the
  // error code overload reports that without throwing.
  fs::path folder = fs::canonical(**found, ec);
  if (ec) return std::unexpected(std::string("that folder is no longer there"));
  auto base = places.config_dir();
  if (!base) return std::unexpected(base.error());
  auto dir = changes_dir(*base, workspace_id, session_id);
  if (!dir) return std::unexpected(dir.error());
  return ChangeLogPlace{std::move(*dir), std::move(folder)};
}

// The workspace and session of a change-log command, read in the catalogue's order before any
// other argument.
struct ChangeLogIds {
  std::string workspace_id, session_id;
};
std::expected<ChangeLogIds, std::string> ids_of(const Args& args) {
  auto ws = args.get<std::string>("workspaceId");
  if (!ws) return std::unexpected(ws.error());
  auto session = args.get<std::string>("sessionId");
  if (!session) return std::unexpected(session.error());
  return ChangeLogIds{std::move(*ws), std::move(*session)};
}

// Unwraps two layers. The outer error means the pool could not deliver a result; a failure
// returned by the task itself sits in the inner CommandResult and passes through unchanged.
CommandResult from_task(std::expected<CommandResult, std::string> r) {
  if (!r) return fail(r.error());
  return std::move(*r);
}

}  // namespace

// The archive reader goes to the read tools alone.
void register_file_tools(ToolTable& table, ArchiveReader archives) {
  register_read_tools(table, std::move(archives));
  register_write_tools(table);
}

// Takes the services by value, so the default tools can be filled in before the set is frozen and
// shared.
void register_commands(ipc::CommandTable& table, ClientCallServices services) {
  // A table supplied by the caller is used as it is, with no file tools added. The default one is
  // filled while still mutable, then stored through a pointer to const.
  if (!services.tools) {
    auto tools = std::make_shared<ToolTable>();
    register_file_tools(*tools);
    services.tools = std::move(tools);
  }
  // Each handler holds a reference to this one copy, which keeps it alive as long as the command
  // table's handlers. The pool and session memory inside are plain pointers and must live that
  // long too.
  auto s = std::make_shared<const ClientCallServices>(std::move(services));

  // Not wrapped in a pool task, since run_allowed_call already sends the tool there. A refused
  // tool answer still counts as success for the command.
  table.add("client_call", CommandKind::async, guarded([s](const Args& args) -> CommandResult {
              auto call = read_client_call(args);
              if (!call) return fail(call.error());
              auto answer = client_call(*call, *s);
              if (!answer) return fail(answer.error());
              return std::move(*answer);
            }));

  table.add("changes_list", CommandKind::async, guarded([s](const Args& args) -> CommandResult {
              auto ids = ids_of(args);
              if (!ids) return fail(ids.error());
              auto place = locate_change_log(s->places, ids->workspace_id, ids->session_id);
              if (!place) return fail(place.error());
              return from_task(s->pool->run([&]() -> CommandResult {
                return list_changes(place->change_folder, place->folder);
              }));
            }));

  // The path is read before the workspace is looked up, so a missing path is reported even when
  // the workspace is closed.
  table.add("changes_diff", CommandKind::async, guarded([s](const Args& args) -> CommandResult {
              auto ids = ids_of(args);
              if (!ids) return fail(ids.error());
              auto path = args.get<std::string>("path");
              if (!path) return fail(path.error());
              auto place = locate_change_log(s->places, ids->workspace_id, ids->session_id);
              if (!place) return fail(place.error());
              return from_task(s->pool->run([&]() -> CommandResult {
                auto diff = diff_change(place->change_folder, place->folder, *path);
                // Every kind of ChangeError fails the command here, changed_since included,
                // whereas changes_undo turns that kind into an answer.
                if (!diff) return fail(diff.error().message());
                return std::move(*diff);
              }));
            }));

  // Without a path it undoes the whole log, with one just that entry. Both forms answer with
  // "left" and "undone", so the front end can read them alike.
  table.add("changes_undo", CommandKind::async, guarded([s](const Args& args) -> CommandResult {
              auto ids = ids_of(args);
              if (!ids) return fail(ids.error());
              auto path = args.get_optional<std::string>("path");
              if (!path) return fail(path.error());
              auto force = args.get<bool>("force");
              if (!force) return fail(force.error());
              auto place = locate_change_log(s->places, ids->workspace_id, ids->session_id);
              if (!place) return fail(place.error());
              return from_task(s->pool->run([&]() -> CommandResult {
                if (!*path) return undo_all_changes(place->change_folder, place->folder, *force);
                auto done = undo_change(place->change_folder, place->folder, **path, *force);
                // Undoing "a.txt" gives an empty left and undone ["a.txt"]. If the file was edited
                // since and force is false, left holds one row for it and undone is empty.
                if (done) return Json{{"left", Json::array()}, {"undone", Json::array({**path})}};
                // A later edit is an answer, so the front end can ask and repeat with force.
                if (done.error().kind == ChangeError::Kind::changed_since)
                  return Json{{"left", Json::array({{{"changed_since", true},
                                                     {"error", done.error().message()},
                                                     {"path", **path}}})},
                              {"undone", Json::array()}};
                // What remains is a path the agent didn't change or an undo that failed; repeating
                // with force is not offered for these.
                return fail(done.error().message());
              }));
            }));

  // A closed workspace and one without an instructions record both answer null, so the caller
  // can't tell them apart; only a failed lookup or task is an error.
  table.add("workspace_instructions", CommandKind::async,
            guarded([s](const Args& args) -> CommandResult {
              auto ws = args.get<std::string>("workspaceId");
              if (!ws) return fail(ws.error());
              auto folder = workspaces::find_workspace(s->places, *ws);
              if (!folder) return fail(folder.error());
              if (!*folder) return Json(nullptr);
              return from_task(s->pool->run([&]() -> CommandResult {
                auto record = read_instructions_text(**folder);
                return record ? std::move(*record) : Json(nullptr);
              }));
            }));

  // All three arguments are checked before the lookup, so a malformed request fails even for a
  // closed workspace. A well-formed one then gets an empty array, the same type as a normal
  // result.
  table.add("workspace_nested_instructions", CommandKind::async,
            guarded([s](const Args& args) -> CommandResult {
              auto ws = args.get<std::string>("workspaceId");
              if (!ws) return fail(ws.error());
              auto kind = args.get<std::string>("kind");
              if (!kind) return fail(kind.error());
              auto call_args = args.get<Json>("args");
              if (!call_args) return fail(call_args.error());
              auto folder = workspaces::find_workspace(s->places, *ws);
              if (!folder) return fail(folder.error());
              if (!*folder) return Json::array();
              return from_task(s->pool->run([&]() -> CommandResult {
                return nested_instructions(**folder, *kind, *call_args);
              }));
            }));
}

}  // namespace larkspur::tools
