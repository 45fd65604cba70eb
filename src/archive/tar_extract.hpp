#pragma once
// Tar-family extraction (plain, gzip, bzip2, xz) with the same limits and two passes as the zip
// extraction: the first reads every header and checks every entry, the second writes the planned
// entries into the staging folder, which one rename puts in place.
//
// A tar.xz is first tried in one pass that writes as it checks (see tar_extract.cpp); it keeps
// its result only when everything ends cleanly, and otherwise answers as the two passes do.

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

// The two passes alone, for every kind: what the one pass of a tar.xz must answer like.
std::expected<ExtractSummary, ArchiveError> extract_tar_archive_in_two_passes(
    const fs::path& archive, ArchiveKind kind, const fs::path& destination,
    const ExtractLimits& limits);

}  // namespace larkspur::archive
