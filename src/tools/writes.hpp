#pragma once
// Everything that changes a workspace file for the agent: fs.write, fs.edit, fs.delete and the
// saving of received bytes, with the building blocks other areas use (check_write_path,
// write_atomically, place_new_file).
//
// Every change is made undoable: before a file changes, the chat's change log keeps its prior
// state; a write whose prior state can't be kept is not made. Without a change folder the
// writes run the same way, unlogged. Paths are checked first and then used only through
// descriptors opened without following links, so a link planted after the check is never
// written through.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "tools/call_outcome.hpp"
#include "tools/changes.hpp"

namespace larkspur::tools {

namespace fs = std::filesystem;
class ToolTable;

inline constexpr std::uint64_t kEditMaxBytes = 2'097'152;
inline constexpr std::uint64_t kKeepMaxBytes = 20'971'520;
inline constexpr std::size_t kDeleteMaxFiles = 2000;
inline constexpr std::uint64_t kDeleteMaxBytes = 209'715'200;

struct WriteTarget {
  fs::path full;        // where the target lies; no link in any folder on the way
  std::string display;  // the path's parts joined with "/"
};

// The one check of a path to be written or deleted: relative, not the folder itself, not a
// secret file, and every existing folder on the way (links resolved) inside the folder and
// outside its .git. The last part is not looked at on disk.
std::expected<WriteTarget, CallOutcome> check_write_path(const fs::path& folder,
                                                         std::string_view text);

// Replaces the whole content of `target` (a path with no link on the way, as check_write_path
// gives), creating missing parent folders: a unique temporary file beside it, flushed, then
// renamed over it. `mode` defaults to the replaced file's. Returns 0 or an errno value.
int write_atomically(const fs::path& target, std::string_view bytes,
                     std::optional<mode_t> mode = std::nullopt);

// The same for the program's own files (change logs), whose folders may be reached through
// links the user made; creates missing folders. Returns 0 or an errno value.
int write_private_file(const fs::path& target, std::string_view bytes,
                       std::optional<mode_t> mode = std::nullopt);

// Before a change: keeps the prior state in the change log ("{path}: couldn't keep it for undo,
// so it wasn't changed: {error}" when it can't). Nothing to do without a change folder.
std::optional<CallOutcome> keep_for_undo(const std::optional<fs::path>& change_folder,
                                         const std::string& display, const fs::path& full);

CallOutcome fs_write(const fs::path& folder, const Json& args,
                     const std::optional<fs::path>& change_folder);
CallOutcome fs_edit(const fs::path& folder, const Json& args,
                    const std::optional<fs::path>& change_folder);
CallOutcome fs_delete(const fs::path& folder, const Json& args,
                      const std::optional<fs::path>& change_folder);

// Stores `bytes` as a new file at `path_text`, never replacing anything (mode 0644).
CallOutcome save_file_task(const fs::path& folder, std::string_view path_text,
                           std::string_view bytes, const std::optional<fs::path>& change_folder);

// Gives a finished temporary file in `dirfd` the name `name` without replacing anything there;
// "{name} appeared while it downloaded: pick another path" when the name was taken meanwhile.
// Once it is in place, temporary files of `name` that killed writers left are removed.
std::optional<CallOutcome> place_new_file_at(int dirfd, const std::string& temp_name,
                                             const std::string& name, std::string_view display);

using FolderFile = PendingChange;

// Collects the files and links below a folder (no link followed) until more than
// kDeleteMaxFiles were found; refuses a folder that holds a .git or a secret file.
std::optional<CallOutcome> collect_folder_files(const fs::path& full, const std::string& display,
                                                std::vector<FolderFile>& records,
                                                std::uint64_t& total);

// Registers fs.write, fs.edit and fs.delete.
void register_write_tools(ToolTable& table);

}  // namespace larkspur::tools
