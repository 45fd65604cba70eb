#pragma once
// The first pass of an extraction: every entry of the archive checked (its name, its type, its
// sizes against the limits, duplicates) and the entries to write planned. Nothing is written and
// no entry's data is decompressed for a zip.

#include <expected>
#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/entry_checks.hpp"
#include "archive/limits.hpp"
#include "archive/tar_stream.hpp"
#include "archive/zip_reader.hpp"

namespace larkspur::archive {

struct ExtractionPlan {
  std::vector<EntryPlan> plans;
  std::vector<std::string> skipped;  // '/'-joined, in archive order
};

std::expected<ExtractionPlan, ArchiveError> plan_zip_entries(const ZipArchive& zip,
                                                             const ExtractLimits& limits);
std::expected<ExtractionPlan, ArchiveError> plan_tar_entries(const TarSource& source,
                                                             const ExtractLimits& limits);

}  // namespace larkspur::archive
