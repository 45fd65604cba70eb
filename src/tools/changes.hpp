#pragma once
// The change log: every file the agent changes in a chat, with its state before the agent's
// first change, so the user can see the difference and put the file back.
//
// A chat's change folder is <app data>/changes/<workspace id>/<session id>, holding log.json
// (one entry per path, in the order they were made) and the snapshot files "pre-{n}". All
// notes, listings, diffs and single undos of every chat run under one process-wide lock.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspur::tools {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Entry {
  std::string path;                         // display path; one entry per path
  std::optional<std::string> before;        // snapshot file name; none: nothing was there
  std::optional<std::string> before_print;  // print before the first change
  bool link = false;                        // the path was a link; the snapshot holds its target
  std::optional<std::string> after;         // print after the latest change
  std::uint64_t at = 0;                     // seconds since 1970 of the latest note
};

// base/changes/<workspace id>/<session id>, or "not an id: {id}".
std::expected<fs::path, std::string> changes_dir(const fs::path& base,
                                                 std::string_view workspace_id,
                                                 std::string_view session_id);

// 1 to 100 bytes of ASCII letters, digits, "-", "." and "_", not starting with ".".
bool is_change_id(std::string_view id);

// The log's entries; empty when log.json is missing, unreadable or malformed.
std::vector<Entry> read_change_log(const fs::path& change_folder);

// Writes log.json whole (creating the change folder). Returns 0 or an errno value.
int write_change_log(const fs::path& change_folder, const std::vector<Entry>& entries);

// "{fnv-1a 64 hex}-{size}" of a file's bytes or of a link's target; none when it can't be read
// or is neither.
std::optional<std::string> file_print(const fs::path& full);

// Keeps the state of `full` before the agent's first change of `display` in this chat. A later
// change of the same path keeps the first snapshot. Fails with the system's error text.
std::expected<void, std::string> note_before_change(const fs::path& change_folder,
                                                    const std::string& display,
                                                    const fs::path& full);

// Records the print after a successful change. Errors are ignored.
void note_after_change(const fs::path& change_folder, const std::string& display,
                       const fs::path& full);

// One listing row {at, change, changed_since, path}, or none for an entry that changed nothing.
std::optional<Json> change_row(const fs::path& folder, const Entry& entry);

// The rows of the chat's log in log order.
Json list_changes(const fs::path& change_folder, const fs::path& folder);

struct ChangeError {
  enum class Kind { not_changed, changed_since, failed };
  Kind kind;
  std::string text;  // for failed

  static ChangeError failed(std::string t) { return {Kind::failed, std::move(t)}; }
  // "the agent didn't change that file in this chat", "changed since the agent's change:
  // undoing it would lose that", or the failure's own text.
  std::string message() const;
};

// {binary, lines, path[, truncated]} between the snapshot and the current file.
std::expected<Json, ChangeError> diff_change(const fs::path& change_folder, const fs::path& folder,
                                             const std::string& path);

// Lines marked " ", "-" or "+" from a longest common subsequence; texts of more than `limit`
// lines on either side are listed without matching and marked truncated.
std::pair<std::vector<std::string>, bool> line_diff(std::string_view old_text,
                                                    std::string_view new_text, std::size_t limit);

// Puts `path` back as it was before the agent's first change in this chat.
std::expected<void, ChangeError> undo_change(const fs::path& change_folder, const fs::path& folder,
                                             const std::string& path, bool force);

// Undoes every listed change, newest first: {left: [{changed_since, error, path}], undone}.
Json undo_all_changes(const fs::path& change_folder, const fs::path& folder, bool force);

}  // namespace larkspur::tools
