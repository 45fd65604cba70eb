#pragma once
// "Your Larkspur folder": the folder where chats' documents are saved and from which the user
// attaches documents, and workspace.json in the configuration folder, which holds the folder's
// choice, two front-end switches, each chat's subfolder and where each chat file was saved.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/places.hpp"
#include "store/record_codec.hpp"
#include "store/state_file.hpp"

namespace larkspur::workspaces {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxListedFiles = 200;
inline constexpr std::size_t kSessionFolderChars = 80;
inline constexpr std::size_t kFileNameChars = 120;
// Names made from outside texts stay well below the file systems' 255-byte limit, leaving room
// for the " (n)" that tells equal names apart.
inline constexpr std::size_t kMaxNameBytes = 200;

struct Index {
  std::optional<std::string> dir;  // as the user chose it; none = the default folder
  bool auto_save = true;
  bool auto_attach = true;
  std::map<std::string, std::string> sessions;  // chat session id -> subfolder name
  std::map<std::string, std::string> files;     // chat file id -> local path

  bool operator==(const Index&) const = default;
};

struct WorkspaceFileEntry {
  std::string path;  // relative to the folder, "/"-separated
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // seconds since 1970

  bool operator==(const WorkspaceFileEntry&) const = default;
};
store::OrderedJson file_entry_to_json(const WorkspaceFileEntry& e);

// <documents folder>/Larkspur of the user's home; "Documents/Larkspur" without a home.
fs::path default_workspace_root(const store::Places& places);
// The chosen folder, exactly as written, else the default one.
fs::path workspace_root(const Index& index, const store::Places& places);

// <config>/workspace.json.
fs::path workspace_index_file(const fs::path& config_dir);

// The defaults when the file is missing or anything in it is wrong. Never fails.
Index load_workspace_file(const fs::path& config_dir);

// Creates the folder and replaces workspace.json through a temporary file; a file that does
// not read as an index is first kept aside as "workspace.json.unreadable-<unix seconds>".
std::expected<void, std::string> save_workspace_file(const fs::path& config_dir,
                                                     const Index& index);

// The newest 200 documents (md, pdf, csv, txt, docx, xlsx) up to two folders down, skipping
// hidden names and links. A missing or unreadable folder lists as empty.
std::vector<WorkspaceFileEntry> list_workspace_files(const fs::path& root);

// One plain file or folder name made from an outside text: no separator, NUL or control
// character, no "." or ".." word, no leading dot, at most `max_chars` characters and
// kMaxNameBytes bytes; "Untitled" when nothing is left.
std::string default_folder_name(std::string_view text, std::size_t max_chars);

// Where a chat file is to be saved: nullopt when it is saved already; may record the chat's
// subfolder in `index.sessions` (the caller saves the index). Fails with the system's text when a
// name can't be looked at (the folder, or a folder above it, is a file).
std::expected<std::optional<fs::path>, std::string> save_into_workspace(
    Index& index, const store::Places& places, const std::string& session_id,
    std::string_view label, const std::string& file_id, std::string_view file_name);

// The first "name", "stem (2).ext", "stem (3).ext"... at which nothing exists, a dangling link
// included. Fails with the system's text on the first look that ends in another error than "no
// such file".
std::expected<fs::path, std::string> free_file_path(const fs::path& folder, std::string_view name);

// The recorded local copy of a chat file when it is still a regular file; config errors as text.
std::expected<std::optional<fs::path>, std::string> saved_file_path(const store::Places& places,
                                                                    const std::string& file_id);

// The canonical path of a document inside the folder. Fails with "{rel}: not a file of your
// Larkspur folder", "Larkspur folder: {error}" or "{rel}: {error}".
std::expected<fs::path, std::string> resolve_workspace_upload(const fs::path& root,
                                                              std::string_view rel);

// Creates root/subfolder for a save (the root with its parents) and refuses a subfolder that is
// a link ("{path}: a link; Larkspur won't write through it") or not a folder; every other failure
// is the system's text alone ("Not a directory" for a file in the place of a folder).
std::expected<fs::path, std::string> make_workspace_subfolder(const fs::path& root,
                                                              std::string_view subfolder);

// WorkspaceFileLock: every change of workspace.json holds it from before the read to after the
// write, with the file's lock file against other running copies. A holder that leaves by an
// exception breaks it: later takes fail with "poisoned lock: another task failed inside".
class WorkspaceFileGuard {
 public:
  WorkspaceFileGuard(WorkspaceFileGuard&&) noexcept = default;
  WorkspaceFileGuard& operator=(WorkspaceFileGuard&&) = delete;
  ~WorkspaceFileGuard();

  // Takes workspace.json's lock file (creating the folder). Idempotent. Fails with the texts of
  // lock_state_file, or the system's text alone when the folder can't be made.
  std::expected<void, std::string> hold_file(const fs::path& config_dir,
                                             const store::LockOptions& options = {});

 private:
  friend std::expected<WorkspaceFileGuard, std::string> lock_workspace_file();
  explicit WorkspaceFileGuard(std::unique_lock<std::mutex> lock);

  std::unique_lock<std::mutex> lock_;
  int exceptions_at_start_ = 0;
  store::StateFileLock file_;
};

std::expected<WorkspaceFileGuard, std::string> lock_workspace_file();

}  // namespace larkspur::workspaces
