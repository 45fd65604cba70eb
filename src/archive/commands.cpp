/*
 * Registers the commands that export a workspace as a zip, import a zip as a workspace, suggest a
 * folder for an import and switch workspaces. A handler checks its arguments and looks up folders
 * first; the long file work then runs as a task on the services' pool. A task gives either JSON or
 * a finished error text, and from_task turns both into the command's answer. The handlers share
 * one constant copy of the services.
 */
#include "archive/commands.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>

#include "archive/destinations.hpp"
#include "archive/project_move.hpp"
#include "archive/zip_export.hpp"
#include "archive/zip_extract.hpp"
#include "os/fd.hpp"
#include "store/path_text.hpp"
#include "tools/workspace_paths.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::archive {
namespace {

using ipc::Args;
using ipc::CommandKind;
using ipc::CommandResult;
using ipc::guarded;
constexpr auto fail = &ipc::command_failure;

// The outer error means the pool could not deliver a result, the inner one that the task itself
// failed. Both become ordinary command failures.
CommandResult from_task(std::expected<std::expected<Json, std::string>, std::string> r) {
  if (!r) return fail(r.error());
  if (!*r) return fail(r->error());
  return std::move(**r);
}

// The destination as the folder's canonical form would spell it: its parent canonical (as given
// when that fails), then its own name.
fs::path resolved_destination(const fs::path& dest) {
  // Only the parent is made canonical, since fs::canonical fails on a path that does not exist and
  // the zip usually doesn't yet. If /home/u/link points to /home/u/proj, then /home/u/link/out.zip
  // becomes /home/u/proj/out.zip, and the containment test can see that it lies in proj.
  fs::path absolute = dest.is_absolute() ? dest : fs::absolute(dest);
  std::error_code ec;
  fs::path parent = fs::canonical(absolute.parent_path(), ec);
  if (ec) parent = absolute.parent_path();
  return parent / absolute.filename();
}

}  // namespace

std::expected<Json, std::string> export_zip_task(const fs::path& folder, const std::string& path,
                                                 bool include_git) {
  auto canonical = tools::check_folder_available(folder);
  if (!canonical) return std::unexpected(canonical.error().message);
  // A folder such as / has no last name, so the name is then empty.
  std::string name = canonical->has_filename() ? store::path_text(canonical->filename()) : "";
  // With a trailing slash a path has an empty file name, which would lose the zip's name in the
  // checks and the summary below.
  fs::path dest = without_trailing_slash(fs::path(path));
  // Tested before any packing starts: a zip written inside the folder would become part of what is
  // being packed.
  if (tools::is_within(*canonical, resolved_destination(dest)))
    return std::unexpected(std::string("Save the zip outside the folder it packs."));
  // A bare name such as out.zip has an empty parent path, so the current directory stands in for
  // it.
  fs::path zip_dir =
      dest.has_parent_path() && !dest.parent_path().empty() ? dest.parent_path() : fs::path(".");
  auto exported = export_folder_zip(*canonical, name, include_git, kCommandExportCap, zip_dir);
  if (!exported) return std::unexpected(exported.error().text);
  // The summary is made before the move because the next step takes zip_file out of `exported`.
  Json summary = zip_export_summary_to_json(
      *exported, dest.has_filename() ? store::path_text(dest.filename()) : "");
  // The move reports only an errno value, so the path is put before it, spelled as the caller gave
  // it.
  if (auto placed = move_zip_into_place(std::move(exported->zip_file), dest); !placed)
    return std::unexpected(fmt::format("{}: {}", path, os::errno_text(placed.error())));
  return summary;
}

std::expected<Json, std::string> import_zip_task(const std::string& zip_path,
                                                 const std::string& dest,
                                                 const std::optional<fs::path>& home) {
  struct stat st {};
  // The size is checked before the file is opened, so an oversized zip is refused without reading
  // any of it.
  if (::stat(zip_path.c_str(), &st) != 0)
    return std::unexpected(fmt::format("{}: {}", zip_path, os::errno_text(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Sizes in the message are rounded down: 1,572,864 bytes reads as 1 MB.
  if (size > kMaxImportBytes)
    return std::unexpected(fmt::format("The zip is {} MB; at most {} MB are imported.", mib(size),
                                       mib(kMaxImportBytes)));
  // O_NONBLOCK keeps the open from waiting for a writer if the path names a FIFO, and O_CLOEXEC
  // keeps the descriptor out of programs started meanwhile.
  int fd =
      os::retry_eintr([&] { return ::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", zip_path, os::errno_text(errno)));
  // UniqueFd takes ownership of the descriptor here. `home` may be empty and is passed on as it
  // is.
  auto imported = open_archive_as_workspace(os::UniqueFd(fd), fs::path(dest), home);
  if (!imported) return std::unexpected(imported.error().text);
  return std::move(*imported);
}

void register_commands(ipc::CommandTable& table, ArchiveCommandServices services) {
  // Each handler keeps its own pointer to the services, which therefore live as long as any
  // handler does.
  auto s = std::make_shared<const ArchiveCommandServices>(std::move(services));

  table.add("workspace_export_zip", CommandKind::async,
            guarded([s](const Args& a) -> CommandResult {
              auto id = a.get<std::string>("workspaceId");
              if (!id) return fail(id.error());
              auto path = a.get<std::string>("path");
              if (!path) return fail(path.error());
              auto include_git = a.get<bool>("includeGit");
              if (!include_git) return fail(include_git.error());
              auto folder = workspaces::find_workspace(s->places, *id);
              if (!folder) return fail(folder.error());
              // A lookup that works but finds nothing means the workspace has been closed, which
              // has its own message.
              if (!*folder) return fail(std::string(workspaces::kNoLongerOpen));
              // The task refers to this handler's locals, so the handler has to wait for the
              // result before it returns.
              return from_task(
                  s->pool->run([&] { return export_zip_task(**folder, *path, *include_git); }));
            }));

  table.add("workspace_import_zip", CommandKind::async,
            guarded([s](const Args& a) -> CommandResult {
              auto zip = a.get<std::string>("zipPath");
              if (!zip) return fail(zip.error());
              auto dest = a.get<std::string>("dest");
              if (!dest) return fail(dest.error());
              auto home = s->places.user_home();
              return from_task(s->pool->run([&] { return import_zip_task(*zip, *dest, home); }));
            }));

  table.add("zip_import_default", CommandKind::plain, guarded([s](const Args& a) -> CommandResult {
              auto name = a.get<std::string>("name");
              if (!name) return fail(name.error());
              auto home = s->places.user_home();
              // Without a home folder there is nothing to build a suggestion on, so this fails,
              // whereas an import goes ahead without one.
              if (!home) return fail("no home folder");
              return Json(store::path_text(import_folder_for_zip(*home, *name)));
            }));

  table.add("workspace_switch", CommandKind::async, guarded([s](const Args& a) -> CommandResult {
              // The id may be left out, which means that no workspace is open to switch from.
              auto id = a.get_optional<std::string>("workspaceId");
              if (!id) return fail(id.error());
              auto args = a.get<Json>("args");
              if (!args) return fail(args.error());
              std::optional<fs::path> current;
              if (*id) {
                auto folder = workspaces::find_workspace(s->places, **id);
                if (!folder) return fail(folder.error());
                // An id that is no longer open leaves `current` empty, just like no id at all; the
                // export command refuses such an id instead.
                current = *folder;
              }
              // Checked only so that a missing configuration folder fails before the task is
              // queued; the task is given `places` itself.
              auto config = s->places.config_dir();
              if (!config) return fail(config.error());
              auto home = s->places.user_home();
              if (!home) return fail("no home folder");
              return from_task(s->pool->run([&] {
                return workspace_switch_task(s->places, *home, current, *args, s->lock);
              }));
            }));
}

}  // namespace larkspur::archive
