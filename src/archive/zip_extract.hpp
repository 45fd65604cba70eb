#pragma once
// Zip extraction under limits. The first pass reads only the end record, the central directory
// and the local headers and checks every entry; nothing is written unless every entry passes.
// The second pass writes the planned entries into a staging folder beside the destination, which
// then takes the destination's place by one rename.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "archive/archive_error.hpp"
#include "archive/entry_checks.hpp"
#include "archive/limits.hpp"
#include "os/fd.hpp"

namespace larkspur::archive {

namespace fs = std::filesystem;

// Extracts the zip read from `source` (a readable, seekable file, closed when the call returns)
// into `destination`, an absolute path that may exist only as an empty folder.
std::expected<ExtractSummary, ArchiveError> extract_archive(os::UniqueFd source,
                                                            const fs::path& destination,
                                                            const ExtractLimits& limits);

// {bytes, files, folder, skipped (the first 30, each cut at 120 characters), skipped_count,
// top_folder}.
Json zip_summary_json(const ExtractSummary& summary, std::string_view name);

// The chat's zip import: check_project_folder of `destination` with the user's home folder
// (before the zip is read), the extraction with the zip-import limits, and its summary with
// `workspace` set to the note that the folder is the chat's.
std::expected<Json, ArchiveError> open_archive_as_workspace(os::UniqueFd source,
                                                            const fs::path& destination,
                                                            const std::optional<fs::path>& home);

}  // namespace larkspur::archive
