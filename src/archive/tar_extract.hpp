#pragma once
// Tar-family extraction (plain, gzip, bzip2, xz) with the same limits as the zip extraction. A
// plain tar and a tar.bz2 take its two passes: the first reads every header and checks every
// entry, the second writes the planned entries into the staging folder, which one rename puts in
// place. A tar.gz and a tar.xz are decoded once: each entry is checked as the first pass checks it
// and written into the staging folder as it comes, and the answer is the plan's (see
// tar_extract.cpp); nothing reaches the destination unless every entry passes.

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

// The two passes alone, for every kind. A tar.xz is decoded whole into a temporary file first, so
// a fault of its stream comes before any entry's refusal here.
std::expected<ExtractSummary, ArchiveError> extract_tar_archive_in_two_passes(
    const fs::path& archive, ArchiveKind kind, const fs::path& destination,
    const ExtractLimits& limits);

}  // namespace larkspur::archive
