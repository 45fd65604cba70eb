#pragma once
// The first pass of an extraction: every entry of the archive checked (its name, its type, its
// sizes against the limits, duplicates) and the entries to write planned. Nothing is written and
// no entry's data is decompressed for a zip.

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/destinations.hpp"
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
// The checks of plan_tar_entries one entry at a time, in stream order: add() gives the entry's
// plan (none for an entry that is not written: empty or skipped) or the refusal that ends the
// plan; finish() the plan once every entry was added.
class TarPlanner {
 public:
  explicit TarPlanner(const ExtractLimits& limits);
  std::expected<const EntryPlan*, ArchiveError> add(std::uint64_t index, const TarEntry& entry);
  std::expected<ExtractionPlan, ArchiveError> finish();

 private:
  ExtractLimits limits_;
  ExtractionPlan plan_;
  std::unordered_set<std::string> planned_files_;
  std::uint64_t total_ = 0;
  std::uint64_t count_ = 0;
};

std::expected<ExtractionPlan, ArchiveError> plan_tar_entries(const TarSource& source,
                                                             const ExtractLimits& limits);

// What the second pass wrote.
struct WrittenEntries {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// The second pass of an extraction, the same for every kind of archive: `write(plans, strip,
// staging)` writes the planned entries into a new staging folder beside `destination`, less the
// one top folder they all share (strip 1) if there is one; the staging folder then takes the
// destination's place. On any failure the staging folder is removed.
template <class Write>
std::expected<ExtractSummary, ArchiveError> write_planned_entries(ExtractionPlan plan,
                                                                  const fs::path& destination,
                                                                  Write&& write) {
  auto top = find_top_folder(plan.plans);
  if (!top) return std::unexpected(top.error());
  auto staging = make_import_staging_dir(destination);
  if (!staging) return std::unexpected(staging.error());
  std::expected<WrittenEntries, ArchiveError> written =
      write(plan.plans, std::size_t{*top ? 1u : 0u}, *staging);
  std::expected<ExtractSummary, ArchiveError> done =
      written ? finish_extraction(*staging, destination, std::move(plan.skipped), *top,
                                  written->files, written->bytes)
              : std::unexpected(written.error());
  if (!done) remove_tree_quietly(*staging);
  return done;
}

}  // namespace larkspur::archive
