/*
 * Moves a chat to another folder and records that folder in the workspace registry. The task first
 * runs the move, which checks the user's yes and then either looks up a known folder or makes a
 * new one and may fill it with copies. Only then does it lock, read, change and write the
 * registry. A refused or failed move comes back as a normal result with a null workspace, while
 * trouble with the config folder, the lock or the registry write is the task's own error.
 */
#include "archive/project_move.hpp"

#include <cerrno>
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "archive/folder_walk.hpp"
#include "archive/names.hpp"
#include "store/path_text.hpp"
#include "tools/instructions.hpp"
#include "tools/workspace_paths.hpp"
#include "workspaces/projects_folder.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::archive {
namespace {

using tools::CallOutcome;

// A missing key, a value that isn't a string and arguments that aren't an object all give an empty
// string, so the callers have just one bad case to handle.
std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts. The string "true" or the number 1 reads as false, so neither can stand
// for the user's approval.
bool true_arg(const Json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::expected<ProjectMove, CallOutcome> open_mode(const fs::path& config_dir,
                                                  const std::string& name) {
  auto entries = workspaces::read_workspace_registry(config_dir);
  // Points into entries, which must stay alive and unchanged until the path is copied out at the
  // end.
  const workspaces::Recent* found = nullptr;
  for (const auto& e : entries)
    if (e.label == name) {
      found = &e;
      break;
    }
  // The exact label is tried over the whole registry before case is ignored. With "Notes" ahead of
  // "notes", asking for "notes" finds the second, while "NOTES" finds the first.
  if (!found) {
    std::string lower = unicode_lower(name);
    for (const auto& e : entries)
      if (unicode_lower(e.label) == lower) {
        found = &e;
        break;
      }
  }
  if (!found)
    return std::unexpected(CallOutcome::failed(
        fmt::format("no folder named {} was opened in Larkspur on this computer",
                    workspaces::quoted_name(name))));
  return ProjectMove{fs::path(found->path), 0, false, 0};
}

std::expected<ProjectMove, CallOutcome> new_mode(const fs::path& config_dir, const fs::path& home,
                                                 const std::optional<fs::path>& current,
                                                 const std::string& name, bool bring_files) {
  // A value here means a refusal. The check runs before anything is created, so a refused name
  // leaves no folder behind.
  if (auto refused = workspaces::check_new_folder_name(name)) return std::unexpected(*refused);
  auto chosen = workspaces::read_projects_file(config_dir);
  fs::path projects = chosen ? fs::path(*chosen) : workspaces::default_projects_dir(home);
  std::error_code ec;
  fs::create_directories(projects, ec);
  if (ec) return std::unexpected(workspaces::projects_folder_unusable_error(projects, ec));
  // canonical() needs a path that exists, so it follows the creation. It resolves links, so a
  // projects folder that is a link to the home folder or to "/" is caught by the next test.
  fs::path canonical = fs::canonical(projects, ec);
  if (ec) return std::unexpected(workspaces::projects_folder_error(ec));
  if (!canonical.has_relative_path() || workspaces::same_folder(canonical, home))
    return std::unexpected(CallOutcome::refused(
        "the projects folder is the whole disk or the home folder: choose another in Settings"));
  ProjectMove move;
  move.folder = canonical / name;
  struct stat st {};
  // lstat looks at the name itself, so a link is seen as a link even when its target is gone. When
  // lstat fails for whatever reason, mkdir decides and its errno is the one reported.
  if (::lstat(move.folder.c_str(), &st) != 0) {
    if (::mkdir(move.folder.c_str(), 0777) != 0)
      return std::unexpected(
          workspaces::folder_create_error(name, std::error_code(errno, std::generic_category())));
    // Set only when this call's mkdir succeeded; an empty folder that was already there is used
    // too, but with created left false.
    move.created = true;
  } else if (S_ISLNK(st.st_mode)) {
    return std::unexpected(
        CallOutcome::refused(fmt::format("{} in the projects folder is a link", name)));
  } else if (S_ISDIR(st.st_mode)) {
    if (!workspaces::dir_is_empty(::opendir(move.folder.c_str())))
      return std::unexpected(CallOutcome::refused(fmt::format(
          "the folder {} already exists in the projects folder and isn't empty: choose another "
          "name, or open it",
          name)));
  } else {
    return std::unexpected(
        CallOutcome::refused(fmt::format("{} in the projects folder is a file", name)));
  }
  // Asking for the files when the chat has no current folder isn't an error: the new folder just
  // stays empty and both counts stay 0.
  if (bring_files && current) {
    auto from = tools::check_folder_available(*current);
    if (!from) return std::unexpected(from.error());
    auto copied = copy_folder_files(*from, move.folder, kMoveCopyCap);
    if (!copied) return std::unexpected(to_outcome(copied.error()));
    const WalkedFiles& left = copied->left;
    move.copied = copied->copied.size();
    // Secrets and folders are lists, the others plain counts. Two secrets, one folder and three
    // files under gitignore give 6; a listed folder counts once, whatever it holds.
    move.left_out =
        left.secrets.size() + left.folders.size() + left.gitignore + left.links + left.other;
  }
  return move;
}

Json project_instructions(const std::string& mode, const workspaces::Recent& entry,
                          const ProjectMove& move) {
  Json value = Json::object();
  value["copied"] = move.copied;
  value["created"] = move.created;
  value["id"] = entry.id;
  value["label"] = entry.label;
  value["left_out"] = move.left_out;
  value["mode"] = mode;
  // The key is present only when the folder has instructions to read.
  if (auto instructions = tools::read_instructions_text(fs::path(entry.path)))
    value["instructions"] = std::move(*instructions);
  return value;
}

}  // namespace

std::expected<ProjectMove, CallOutcome> move_chat_to_project(const fs::path& config_dir,
                                                             const fs::path& home,
                                                             const std::optional<fs::path>& current,
                                                             const Json& args) {
  // Comes before the mode is looked at, so without the yes neither the registry nor the disk is
  // touched.
  if (!true_arg(args, "approved"))
    return std::unexpected(
        CallOutcome::refused("moving the chat to another folder needs the user's yes"));
  std::string name = text_arg(args, "name");
  std::string mode = text_arg(args, "mode");
  if (mode == "open") return open_mode(config_dir, name);
  if (mode == "new")
    return new_mode(config_dir, home, current, name, true_arg(args, "bring_files"));
  return std::unexpected(CallOutcome::refused("mode is new or open"));
}

std::expected<Json, std::string> workspace_switch_task(const store::Places& places,
                                                       const fs::path& home,
                                                       const std::optional<fs::path>& current,
                                                       const Json& args,
                                                       const store::LockOptions& lock) {
  auto config = places.config_dir();
  if (!config) return std::unexpected(config.error());
  std::string mode = text_arg(args, "mode");
  // Runs before the lock is taken, because copying up to 200 MiB would otherwise keep other users
  // of the registry waiting.
  auto move = move_chat_to_project(*config, home, current, args);
  if (!move) return Json{{"answer", tools::outcome_to_json(move.error())}, {"workspace", nullptr}};
  auto guard = workspaces::lock_workspace_registry();
  if (!guard) return std::unexpected(guard.error());
  if (auto held = guard->hold_file(*config, lock); !held) return std::unexpected(held.error());
  // Read only once the lock is held. A list read earlier could miss an entry written in between,
  // and writing it back would lose that entry. The guard lives until the function returns, so the
  // write below is covered too.
  auto entries = workspaces::read_workspace_registry(*config);
  auto entry =
      workspaces::add_workspace(entries, store::path_text(move->folder), home, store::unix_now());
  if (!entry)
    return Json{{"answer", tools::outcome_to_json(CallOutcome::failed(entry.error()))},
                {"workspace", nullptr}};
  if (auto written = workspaces::write_workspace_registry(*config, entries); !written)
    return std::unexpected(written.error());
  Json value = project_instructions(mode, *entry, *move);
  return Json{{"answer", tools::outcome_to_json(CallOutcome::ok(std::move(value)))},
              {"workspace", workspaces::recent_to_value(*entry)}};
}

}  // namespace larkspur::archive
