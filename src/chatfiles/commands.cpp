/*
 * Handles the chat's file commands: uploading to the Hub, opening or saving a Hub file, and
 * keeping files in the workspace. A handler reads its arguments first and returns the first error
 * as a command failure, so a bad argument has no side effects. The workspace index maps file ids
 * to local paths; workspace_save and workspace_upload change it, and both do so by taking the
 * lock, loading the index afresh, editing it and saving it. Transfers to and from the Hub take
 * place outside that lock.
 */
#include "chatfiles/commands.hpp"

#include <fmt/format.h>
#include <memory>

#include "chatfiles/file_writes.hpp"
#include "os/open_local.hpp"
#include "store/path_text.hpp"
#include "workspaces/workspace_file.hpp"

namespace larkspur::chatfiles {
namespace {

using ipc::Args;
using ipc::CommandResult;
using ipc::Json;
constexpr auto fail = &ipc::command_failure;

// A chat file's bytes from the Hub, or the command's error text.
std::expected<std::string, std::string> download(const ChatFileServices& s,
                                                 const std::string& file_id) {
  auto client = s.hub();
  if (!client) return std::unexpected(store::client_error_display(client.error()));
  auto bytes = hub::fetch_file_content(*client, file_id, s.max_file_bytes);
  if (!bytes) return std::unexpected(store::client_error_display(bytes.error()));
  return std::move(*bytes);
}

// The Hub's answer is handed back unchanged. Nothing is recorded in the workspace index here,
// unlike in workspace_upload.
CommandResult upload_file(const ChatFileServices& s, const Args& a) {
  auto session = a.get<std::string>("sessionId");
  if (!session) return fail(session.error());
  auto path = a.get<std::string>("path");
  if (!path) return fail(path.error());
  auto progress = a.channel("onProgress");
  if (!progress) return fail(progress.error());
  auto answer = hub::upload_chat_file(s.hub, *session, *path, progress->get());
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

CommandResult open_file(const ChatFileServices& s, const Args& a) {
  auto file_id = a.get<std::string>("fileId");
  if (!file_id) return fail(file_id.error());
  auto name = a.get<std::string>("name");
  if (!name) return fail(name.error());
  // Two layers: the outer one is an error in the lookup, the inner one is empty when the file has
  // no saved path and has to be downloaded.
  auto saved = workspaces::saved_file_path(s.places, *file_id);
  if (!saved) return fail(saved.error());
  // A file of the Larkspur folder opens where it is; nothing is downloaded.
  if (*saved) {
    if (auto opened = os::open_local_path(**saved, s.desktop); !opened) return fail(opened.error());
    return Json(nullptr);
  }
  auto bytes = download(s, *file_id);
  if (!bytes) return fail(bytes.error());
  auto cache = store::app_cache_dir(s.places.env, s.places.profile);
  if (!cache) return fail(cache.error());
  // A folder per file id keeps two files with the same name from overwriting each other's copy,
  // while the copy can still carry its own name. Both parts go through cache_file_name before they
  // become path components.
  const fs::path folder = *cache / "files" / cache_file_name(*file_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  const fs::path copy = folder / cache_file_name(*name);
  // The copy is written anew at each open that gets this far; one left from before isn't reused.
  if (auto written = replace_file(copy, *bytes); !written) return fail(written.error());
  if (auto opened = os::open_local_path(copy, s.desktop); !opened) return fail(opened.error());
  return Json(nullptr);
}

// The download is complete before the target is touched, so a failed one leaves a file already at
// `path` as it was.
CommandResult save_file(const ChatFileServices& s, const Args& a) {
  auto file_id = a.get<std::string>("fileId");
  if (!file_id) return fail(file_id.error());
  auto path = a.get<std::string>("path");
  if (!path) return fail(path.error());
  auto bytes = download(s, *file_id);
  if (!bytes) return fail(bytes.error());
  if (auto written = replace_file(fs::path(*path), *bytes); !written)
    return fail(fmt::format("{}: {}", *path, written.error()));
  return Json(nullptr);
}

// Returns the file's local path, whether it was saved now or earlier. The lookup is done twice:
// here without the lock, to answer quickly, and again under it through save_into_workspace.
CommandResult workspace_save(const ChatFileServices& s, const Args& a) {
  auto session = a.get<std::string>("sessionId");
  if (!session) return fail(session.error());
  auto label = a.get<std::string>("label");
  if (!label) return fail(label.error());
  auto file_id = a.get<std::string>("fileId");
  if (!file_id) return fail(file_id.error());
  auto name = a.get<std::string>("name");
  if (!name) return fail(name.error());
  auto saved = workspaces::saved_file_path(s.places, *file_id);
  if (!saved) return fail(saved.error());
  if (*saved) return Json(store::path_text(**saved));
  // The download happens before the lock: nothing waits on the Hub while holding it.
  auto bytes = download(s, *file_id);
  if (!bytes) return fail(bytes.error());

  auto guard = workspaces::lock_workspace_file();
  if (!guard) return fail(guard.error());
  auto config = s.places.config_dir();
  if (!config) return fail(config.error());
  // The index must be loaded after both the lock and this hold; loaded earlier, it could miss an
  // entry saved in between, and writing it back would drop that entry.
  if (auto held = guard->hold_file(*config); !held) return fail(held.error());
  workspaces::Index index = workspaces::load_workspace_file(*config);
  auto target = workspaces::save_into_workspace(index, s.places, *session, *label, *file_id, *name);
  if (!target) return fail(target.error());
  // Saved meanwhile by another call: its copy is the one.
  if (!*target) return Json(index.files[*file_id]);
  const fs::path root = workspaces::workspace_root(index, s.places);
  // The target is used for its last two parts: one ending in "Notes/a.pdf" gives the subfolder
  // "Notes" and the file name "a.pdf". The file is then written in the folder this call returns,
  // and that path is the one recorded.
  auto folder =
      workspaces::make_workspace_subfolder(root, (*target)->parent_path().filename().string());
  if (!folder) return fail(folder.error());
  const std::string file_name = (*target)->filename().string();
  // The file is written before the index is saved, so a failed write leaves no entry that points
  // to a missing file.
  if (auto written = create_new_file(*folder, file_name, *bytes); !written)
    return fail(fmt::format("{}: {}", store::path_text(*folder / file_name), written.error()));
  const std::string recorded = store::path_text(*folder / file_name);
  index.files[*file_id] = recorded;
  if (auto w = workspaces::save_workspace_file(*config, index); !w) return fail(w.error());
  return Json(recorded);
}

CommandResult workspace_upload(const ChatFileServices& s, const Args& a) {
  auto session = a.get<std::string>("sessionId");
  if (!session) return fail(session.error());
  auto path = a.get<std::string>("path");
  if (!path) return fail(path.error());
  auto progress = a.channel("onProgress");
  if (!progress) return fail(progress.error());
  auto config = s.places.config_dir();
  if (!config) return fail(config.error());
  // Loaded without the lock, as it serves just to find the root; this copy of the index is never
  // written back.
  const fs::path root =
      workspaces::workspace_root(workspaces::load_workspace_file(*config), s.places);
  // From here on the resolved document is used in place of the caller's path, both for the upload
  // and for the index.
  auto document = workspaces::resolve_workspace_upload(root, *path);
  if (!document) return fail(document.error());
  auto answer = hub::upload_chat_file(s.hub, *session, document->string(), progress->get());
  if (!answer) return fail(answer.error());
  // An answer without a text file_id still counts as success; it is returned, but there is no id
  // to record the document under.
  const Json* id =
      answer->is_object() && answer->contains("file_id") ? &(*answer)["file_id"] : nullptr;
  if (id && id->is_string()) {
    auto guard = workspaces::lock_workspace_file();
    if (!guard) return fail(guard.error());
    auto again = s.places.config_dir();
    if (!again) return fail(again.error());
    if (auto held = guard->hold_file(*again); !held) return fail(held.error());
    // Loaded again because other calls may have changed the index during the upload; saving the
    // earlier state would undo their changes.
    workspaces::Index index = workspaces::load_workspace_file(*again);
    index.files[id->get<std::string>()] = store::path_text(*document);
    if (auto w = workspaces::save_workspace_file(*again, index); !w) return fail(w.error());
  }
  return std::move(*answer);
}

}  // namespace

void register_commands(ipc::CommandTable& table, ChatFileServices services) {
  // The handlers share one constant copy of the services, and shared ownership keeps it alive for
  // calls that run after this function has returned.
  auto s = std::make_shared<const ChatFileServices>(std::move(services));
  ipc::add_async(table, "upload_file", s, upload_file);
  ipc::add_async(table, "open_file", s, open_file);
  ipc::add_async(table, "save_file", s, save_file);
  ipc::add_async(table, "workspace_save", s, workspace_save);
  ipc::add_async(table, "workspace_upload", s, workspace_upload);
}

}  // namespace larkspur::chatfiles
