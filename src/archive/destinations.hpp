#pragma once
// Where an extraction may write: the checks of a new project folder, the folder an import
// suggests, the staging folder beside the destination, and the one rename that puts it in place.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/entry_checks.hpp"

namespace larkspur::archive {

namespace fs = std::filesystem;

// Whether `folder` (as the caller passed it) may become a new project folder: absolute, no ".."
// or ".git" component, not a disk's root or the home folder, and nothing there, or an empty folder
// that is not a link. Reads the disk, changes nothing.
std::expected<void, ArchiveError> check_project_folder(const fs::path& folder,
                                                       const std::optional<fs::path>& home);

// <home>/Larkspur/<archive_folder_name(zip_name)>, else the first of "-2" .. "-999" that
// check_project_folder accepts; the bare name when none is.
fs::path import_folder_for_zip(const fs::path& home, std::string_view zip_name);

// Creates the destination's parent (and its missing ancestors) and in it the new, empty folder
// ".{name}.larkspur-import-{pid}-{ns}". The caller owns it from then on.
std::expected<fs::path, ArchiveError> make_import_staging_dir(const fs::path& destination);

// Removes an empty destination folder, then renames the staging folder onto it. Something other
// than an empty folder at the destination is refused and left alone.
std::expected<void, ArchiveError> move_staging_into_place(const fs::path& staging,
                                                          const fs::path& destination);

// move_staging_into_place, then the summary.
std::expected<ExtractSummary, ArchiveError> finish_extraction(
    const fs::path& staging, const fs::path& destination, std::vector<std::string> skipped,
    std::optional<std::string> top, std::uint64_t files, std::uint64_t bytes);

// Removes a staging folder and all it holds; errors are ignored.
void remove_tree_quietly(const fs::path& path);

// The path without trailing separators ("/" stays "/").
fs::path without_trailing_slash(const fs::path& path);

}  // namespace larkspur::archive
