#pragma once
// The walk that decides what of a folder goes into a zip export (and into the copy of a chat's
// files into a project folder): names in byte order, .gitignore rules, secret files, dependency
// and build folders, links and special files left out and counted.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/gitignore.hpp"

namespace larkspur::archive {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxPackedFiles = 100000;
inline constexpr std::size_t kMaxPackedPathChars = 500;

struct WalkedFiles {
  std::vector<std::string> files;    // to be packed, in walk order
  std::vector<std::string> secrets;  // left out: a secret file's name
  std::vector<std::string> folders;  // left out: a dependency, cache or build folder
  std::uint64_t gitignore = 0;       // files and folders a .gitignore rule leaves out
  std::uint64_t links = 0;           // links met (never followed, never packed)
  // .DS_Store files, paths over 500 characters, names that are not UTF-8 or hold a backslash,
  // special files, and git's hooks and config
  std::uint64_t other = 0;
};

// The 24 dependency, cache and build folder names (ASCII case ignored); folders only.
bool is_left_out_folder_name(std::string_view name);

// Walks `folder`, whose path relative to the top is `prefix` ("" for the top). Fails with
// "{prefix or .}: {error}" when a folder can't be listed, and refuses more than 100000 files.
std::expected<void, ArchiveError> walk_folder_files(const fs::path& folder,
                                                    const std::string& prefix,
                                                    GitignoreStack& stack, WalkedFiles& into);

// Adds git's history below `folder` (the top-level .git) with `prefix` ".git": everything but its
// hooks and config, which count in other. Never fails.
void walk_git_folder(const fs::path& folder, const std::string& prefix,
                     std::vector<std::string>& files, WalkedFiles& left);

struct CopiedFiles {
  std::vector<std::string> copied;
  WalkedFiles left;  // its `files` unused
};

// Copies what the walk selects from `from` into `to`, under a cap in bytes. Refuses "the
// folder's files are over {cap MiB} MB: too much to copy" once the sizes pass the cap; fails
// with "{rel}: {error}". Files copied before a refusal or failure stay.
std::expected<CopiedFiles, ArchiveError> copy_folder_files(const fs::path& from, const fs::path& to,
                                                           std::uint64_t cap);

// Folder listing helpers shared with the export: the names of a folder sorted by their bytes,
// unreadable entries dropped; false when the folder can't be listed (errno in `err`).
bool list_sorted(const fs::path& folder, std::vector<std::string>& names, int& err);

}  // namespace larkspur::archive
