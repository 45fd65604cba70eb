#pragma once
// The agent's fs.extract tool: an archive of the workspace extracted into a new folder of the
// workspace, and fs.read's listing of an archive instead of its text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/names.hpp"

namespace larkspur::tools {
class ToolTable;
}

namespace larkspur::archive {

namespace fs = std::filesystem;

// fs.extract in the canonical workspace folder: arguments "path" (the archive) and "dest"
// (optional: the folder to extract into). Gives {archive, bytes, entries, files, folder, path,
// skipped, skipped_count, top_folder, truncated}.
std::expected<Json, ArchiveError> run_fs_extract(const fs::path& folder, const Json& args);

// The files below `destination` depth first in byte order of their names, links left out, as
// paths relative to `folder`; at most 51 (enough to tell that more than 50 exist).
std::vector<std::string> list_extracted_files(const fs::path& folder, const fs::path& destination);

// fs.read's answer for an archive: {archive, entries, note, path, total_bytes, total_entries,
// truncated}, the entries within a budget of 14200 characters.
std::expected<Json, ArchiveError> list_archive_entries(const fs::path& archive,
                                                       std::string_view shown, ArchiveKind kind);

// Registers fs.extract.
void register_archive_tools(tools::ToolTable& table);

}  // namespace larkspur::archive
