#pragma once
// What the user agreed to about each project folder's own configuration, kept outside the
// folder in <program home>/state/folders.json, one record per folder under the folder's key.
// A change made to the folder's files by someone else is then noticed instead of taking effect.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/state_file.hpp"

namespace larkspur::workspaces {

namespace fs = std::filesystem;

// At most this many records remain after a write; the oldest by `at` go first.
inline constexpr std::size_t kMaxFolderRecords = 500;

struct FolderRecord {
  std::string path;                          // folder_key_text of the folder, for people
  std::vector<std::string> skills_seen;      // project skill handles already shown, sorted
  std::optional<std::string> project_rules;  // rules_digest of the accepted project rules
  std::optional<std::string> local_sha256;   // sha256 of settings.local.json as last sealed
  std::uint64_t at = 0;                      // last write, seconds since 1970
  // sha256 of the bytes a write of settings.local.json is putting in place. It is recorded
  // before the file is replaced and dropped once local_sha256 says the same, so a writer
  // killed in between leaves a file that is still sealed ("local_sha256_pending" in the file).
  std::optional<std::string> local_sha256_pending;

  bool operator==(const FolderRecord&) const = default;
};

// Whether `bytes` of a settings.local.json are sealed by the record: their SHA-256 is the
// recorded one or the one of a write in progress. No record or no digest never seals.
bool seals_local_settings(const std::optional<FolderRecord>& record, std::string_view bytes);

// <home>/state/folders.json.
fs::path folders_file(const fs::path& home);

// The folder's path as text (invalid sequences replaced). Not case-folded: Linux file systems
// are case-sensitive, so two spellings that differ in case are two folders.
std::string folder_key_text(const fs::path& folder);

// sha256_hex of folder_key_text: the member name of the folder's record.
std::string folder_key(const fs::path& folder);

// sha256_hex of the compact JSON array of the rules sorted by their bytes ("[]" when empty).
std::string rules_digest(std::vector<std::string> rules);

// The record of a canonical folder, or nullopt when the file is missing, damaged, lacks the
// folder, or holds a record that does not fit. Takes no lock (writers replace by rename).
std::optional<FolderRecord> read_folder_record(const fs::path& home, const fs::path& folder);

// The writers: each edits folders.json under its lock file, changes only its own member plus
// `path` and `at`, and fails with the texts of edit_state_file. `now` stands in for the clock
// (seconds since 1970) in tests.
std::expected<void, std::string> update_folder_skills_seen(
    const fs::path& home, const fs::path& folder, const std::vector<std::string>& handles,
    std::optional<std::uint64_t> now = std::nullopt, const store::LockOptions& lock = {});
std::expected<void, std::string> update_folder_project_rules(
    const fs::path& home, const fs::path& folder, const std::vector<std::string>& rules,
    std::optional<std::uint64_t> now = std::nullopt, const store::LockOptions& lock = {});
// Records the bytes as sealed; a digest of a write in progress is dropped.
std::expected<void, std::string> update_folder_local_sha256(
    const fs::path& home, const fs::path& folder, std::string_view bytes,
    std::optional<std::uint64_t> now = std::nullopt, const store::LockOptions& lock = {});

// Before settings.local.json is replaced by `next`: records `next`'s digest as the one of a
// write in progress and, when given, `current` (the bytes there now, which the record sealed)
// as sealed, so the file is sealed whether or not the replacement happens.
std::expected<void, std::string> update_folder_local_sha256_pending(
    const fs::path& home, const fs::path& folder, const std::optional<std::string>& current,
    std::string_view next, std::optional<std::uint64_t> now = std::nullopt,
    const store::LockOptions& lock = {});

}  // namespace larkspur::workspaces
