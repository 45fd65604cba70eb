#pragma once
// <folder>/.larkspur/settings.local.json: this user's own settings for a project folder
// (permission mode, always-allowed rules, check switch, skills turned off). The program seals
// the file by recording the SHA-256 of its bytes in the folder's record each time it writes it
// or the user keeps it; while the bytes differ, its permissions are neither used nor edited.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/state_file.hpp"
#include "workspaces/folder_records.hpp"
#include "workspaces/workspace_edit.hpp"

namespace larkspur::workspaces {

namespace fs = std::filesystem;

inline constexpr std::string_view kLocalSettingsName = "settings.local.json";
inline constexpr std::string_view kProjectDotFolder = ".larkspur";

// <folder>/.larkspur/settings.local.json, without touching the disk (for readers).
fs::path local_settings_file(const fs::path& folder);

// Whether the file's bytes (as read from disk) match the digest sealed in the record, or the one
// of a write in progress (seals_local_settings). No record or no digest never matches.
bool local_settings_match(std::string_view file_bytes, const std::optional<FolderRecord>& record);

// The settings file of a canonical folder, creating .larkspur when missing. Fails with
// "{dot-folder}: {error}", "{dot-folder}: a link or file out of the folder; Larkspur won't write
// there" or "{file}: a link; Larkspur won't write through it".
std::expected<fs::path, std::string> local_settings_path(const fs::path& folder);

// Applies one edit to the folder's file (starting its permissions from `entry` when it has
// none), seals the written bytes and lists the file in .larkspur/.gitignore. Gives the rule's
// normal form for AddRule, else "". Fails with one text; a refused edit writes nothing.
std::expected<std::string, std::string> save_local_settings(
    const fs::path& home, const fs::path& folder, const std::optional<EntryPermissions>& entry,
    const WorkspaceEdit& edit, const RuleSyntax& rules, const store::LockOptions& lock = {});

// Keeps the file's current bytes: records them as sealed. "{file}: {error}" when unreadable.
std::expected<void, std::string> accept_local_settings(const fs::path& home, const fs::path& folder,
                                                       const store::LockOptions& lock = {});

// Drops the file's permissions (other members stay) and seals the result.
std::expected<void, std::string> reset_local_settings(const fs::path& home, const fs::path& folder,
                                                      const store::LockOptions& lock = {});

}  // namespace larkspur::workspaces
