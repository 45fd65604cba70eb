#pragma once
// Tar-family extraction (plain, gzip, bzip2, xz) with the same limits and two passes as the zip
// extraction: the first reads every header and checks every entry, the second writes the planned
// entries into the staging folder, which one rename puts in place.

#include <expected>
#include <filesystem>

#include "archive/archive_error.hpp"
#include "archive/entry_checks.hpp"
#include "archive/limits.hpp"
#include "archive/names.hpp"

namespace larkspur::archive {

namespace fs = std::filesystem;

// `destination` is absolute and may exist only as an empty folder.
std::expected<ExtractSummary, ArchiveError> extract_tar_archive(const fs::path& archive,
                                                                ArchiveKind kind,
                                                                const fs::path& destination,
                                                                const ExtractLimits& limits);

}  // namespace larkspur::archive
