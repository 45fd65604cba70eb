#pragma once
// The agent's fs.extract tool: an archive of the workspace extracted into a new folder of the
// workspace, and fs.read's listing of an archive instead of its text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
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

// What fs.read does with a file whose name has an archive suffix: the listing, or the refusal
// "{path} is {size} MB: archives over {limit} MB are not listed" past max_download_bytes.
std::optional<tools::CallOutcome> read_archive_listing(const fs::path& file,
                                                       const std::string& display,
                                                       std::uint64_t size);

// Registers fs.extract.
void register_archive_tools(tools::ToolTable& table);

}  // namespace larkspur::archive
