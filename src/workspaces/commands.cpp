/*
 * Fills an ipc::CommandTable with handlers that connect command arguments to the registry, the
 * workspace file and the projects folder. A handler reads its arguments first and stops at the
 * first error, which becomes a failed CommandResult; otherwise the result is turned into JSON, or
 * null when there is nothing to tell. The handlers share one constant WorkspaceServices and keep
 * no other state between calls, so settings are loaded anew from disk when needed. Of these
 * handlers, workspace_configure is the one that takes the workspace file's lock itself, around its
 * load, change and save.
 */
#include "workspaces/commands.hpp"

#include <memory>

#include "os/open_local.hpp"
#include "store/path_text.hpp"
#include "workspaces/projects_folder.hpp"
#include "workspaces/workspace_file.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::workspaces {
namespace {

using ipc::Args;
using ipc::CommandKind;
using ipc::CommandResult;

// The type is deduced from the function's address, so this stops compiling if ipc::command_failure
// gains an overload.
constexpr auto fail = &ipc::command_failure;
using ipc::guarded;

std::expected<store::Json, std::string> workspace_view(const store::Places& places) {
  auto config = places.config_dir();
  if (!config) return std::unexpected(config.error());
  Index index = load_workspace_file(*config);
  fs::path root = workspace_root(index, places);
  std::error_code ec;
  store::OrderedJson view = store::OrderedJson::object();
  view["dir"] = store::path_text(root);
  // With an error_code this overload doesn't throw: a root that is missing or can't be looked at
  // is answered as false.
  view["exists"] = fs::is_directory(root, ec);
  view["auto_save"] = index.auto_save;
  view["auto_attach"] = index.auto_attach;
  return store::Json(view);
}

CommandResult answer(std::expected<store::Json, std::string> r) {
  if (!r) return fail(r.error());
  return std::move(*r);
}

// For calls that yield no value: success is JSON null.
CommandResult answer_null(std::expected<void, std::string> r) {
  if (!r) return fail(r.error());
  return store::Json(nullptr);
}

}  // namespace

void register_commands(ipc::CommandTable& table, WorkspaceServices services) {
  // Each handler's copy of the pointer keeps the services alive after this function returns. They
  // are const, so no handler can change what another one sees.
  auto s = std::make_shared<const WorkspaceServices>(std::move(services));

  table.add("workspaces_open", CommandKind::plain, guarded([s](const Args& a) -> CommandResult {
              auto path = a.get<std::string>("path");
              if (!path) return fail(path.error());
              auto entry = open_workspace(s->places, *path, s->lock);
              if (!entry) return fail(entry.error());
              return store::Json(recent_to_json(*entry));
            }));

  table.add("workspaces_recent", CommandKind::plain, guarded([s](const Args&) -> CommandResult {
              auto list = recent_workspaces(s->places);
              if (!list) return fail(list.error());
              return store::Json(*list);
            }));

  table.add("workspaces_forget", CommandKind::plain, guarded([s](const Args& a) -> CommandResult {
              auto id = a.get<std::string>("id");
              if (!id) return fail(id.error());
              return answer_null(forget_workspace(s->places, *id, s->lock));
            }));

  // Both arguments are required, and any value the edit returns is dropped: success is null.
  table.add("workspaces_set_check", CommandKind::plain,
            guarded([s](const Args& a) -> CommandResult {
              auto id = a.get<std::string>("id");
              if (!id) return fail(id.error());
              auto on = a.get<bool>("on");
              if (!on) return fail(on.error());
              auto r = edit_workspace_settings(s->places, *id, SetCheck{*on}, s->rules, s->lock);
              if (!r) return fail(r.error());
              return store::Json(nullptr);
            }));

  table.add("workspace_info", CommandKind::plain, guarded([s](const Args&) -> CommandResult {
              return answer(workspace_view(s->places));
            }));

  table.add("workspace_files", CommandKind::plain, guarded([s](const Args&) -> CommandResult {
              auto config = s->places.config_dir();
              if (!config) return fail(config.error());
              Index index = load_workspace_file(*config);
              // Made an array at once, because a default Json is null and a root with no files has
              // to answer [].
              store::Json out = store::Json::array();
              for (const auto& e : list_workspace_files(workspace_root(index, s->places)))
                out.push_back(store::Json(file_entry_to_json(e)));
              return out;
            }));

  // With a fileId the saved file is revealed; without one the root folder itself is opened.
  table.add("workspace_reveal", CommandKind::plain, guarded([s](const Args& a) -> CommandResult {
              auto file_id = a.get_optional<std::string>("fileId");
              if (!file_id) return fail(file_id.error());
              // The outer layer of file_id says whether the argument could be read, the inner one
              // whether it was given.
              if (*file_id) {
                auto saved = saved_file_path(s->places, **file_id);
                if (!saved) return fail(saved.error());
                // Here the lookup worked but found no saved path, which gets its own fixed text
                // apart from lookup errors.
                if (!*saved) return fail("not_saved");
                if (auto r = s->desktop.reveal(**saved); !r) return fail("reveal: " + r.error());
                return store::Json(nullptr);
              }
              auto config = s->places.config_dir();
              if (!config) return fail(config.error());
              fs::path root = workspace_root(load_workspace_file(*config), s->places);
              std::error_code ec;
              // The root may not exist before the first save. A directory that is already there is
              // no error.
              fs::create_directories(root, ec);
              if (ec) return fail(root.string() + ": " + ec.message());
              return answer_null(os::open_local_path(root, s->desktop));
            }));

  // An omitted argument leaves its setting alone. {"autoSave": false} changes auto_save only: the
  // optional holds a value, even though that value is false.
  table.add("workspace_configure", CommandKind::plain, guarded([s](const Args& a) -> CommandResult {
              auto dir = a.get_optional<std::string>("dir");
              if (!dir) return fail(dir.error());
              auto auto_save = a.get_optional<bool>("autoSave");
              if (!auto_save) return fail(auto_save.error());
              auto auto_attach = a.get_optional<bool>("autoAttach");
              if (!auto_attach) return fail(auto_attach.error());
              {
                // The inner block ends the guard's life before workspace_view loads the file again
                // for the answer.
                auto guard = lock_workspace_file();
                if (!guard) return fail(guard.error());
                auto config = s->places.config_dir();
                if (!config) return fail(config.error());
                // A relative path would depend on the process's working directory. "docs" fails
                // with "docs: choose a folder", and so does an empty text with nothing before the
                // colon.
                if (*dir && !fs::path(**dir).is_absolute())
                  return fail(**dir + ": choose a folder");
                // The file has to be held before it is loaded; otherwise a change saved by another
                // writer between load and save would be lost.
                if (auto r = guard->hold_file(*config, s->lock); !r) return fail(r.error());
                Index index = load_workspace_file(*config);
                if (*dir) index.dir = **dir;
                if (*auto_save) index.auto_save = **auto_save;
                if (*auto_attach) index.auto_attach = **auto_attach;
                if (auto w = save_workspace_file(*config, index); !w) return fail(w.error());
              }
              return answer(workspace_view(s->places));
            }));

  table.add("projects_dir_get", CommandKind::plain, guarded([s](const Args&) -> CommandResult {
              auto r = projects_dir_get(s->places);
              if (!r) return fail(r.error());
              return store::Json(*r);
            }));

  // The answer is what projects_dir_set returns, not the argument repeated.
  table.add("projects_dir_set", CommandKind::plain, guarded([s](const Args& a) -> CommandResult {
              auto dir = a.get<std::string>("dir");
              if (!dir) return fail(dir.error());
              auto r = projects_dir_set(s->places, *dir);
              if (!r) return fail(r.error());
              return store::Json(*r);
            }));
}

}  // namespace larkspur::workspaces
