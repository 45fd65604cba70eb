#include "archive/tar_extract.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <unistd.h>
#include <unordered_set>

#include "archive/destinations.hpp"
#include "archive/entry_plans.hpp"
#include "archive/staging_tree.hpp"
#include "archive/tar_stream.hpp"

namespace larkspur::archive {
namespace {

ArchiveError copy_error(std::string_view rel, std::string_view error) {
  std::string t = fmt::format("{}: {}", rel, error);
  if (t.find(kOverLimit) != std::string::npos || error == kOverRatio)
    return map_stream_error(error);
  return ArchiveError::failure(fmt::format("not an archive that can be read: {}", t));
}

std::expected<WrittenEntries, ArchiveError> extract_tar_entries(const TarSource& source,
                                                                const std::vector<EntryPlan>& plans,
                                                                std::size_t strip,
                                                                const fs::path& staging,
                                                                const ExtractLimits& limits) {
  auto pass = source.pass();
  if (!pass) return std::unexpected(pass.error());
  StagingTree tree(staging);
  WrittenEntries written;
  auto plan = plans.begin();
  for (std::uint64_t j = 0; plan != plans.end(); ++j) {
    auto entry = pass->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    if (plan->index != j) continue;  // not planned: its data is skipped by the codec
    const EntryPlan& p = *plan++;
    if (p.components.size() <= strip) continue;
    std::string rel = join_components(p.components, strip);
    if (p.is_folder) {
      if (auto made = tree.make_folder(p.components, strip); !made)
        return std::unexpected(
            ArchiveError::failure(fmt::format("{}: {}", rel, os::errno_text(made.error()))));
      continue;
    }
    auto file = tree.create_file(p.components, strip);
    if (!file)
      return std::unexpected(
          ArchiveError::failure(fmt::format("{}: {}", rel, os::errno_text(file.error()))));
    std::uint64_t cap =
        std::min(limits.max_total - std::min(limits.max_total, written.bytes), limits.max_per_file);
    CopyResult copy = copy_capped(
        [&](char* buffer, std::size_t size) { return pass->read(buffer, size); }, file->get(), cap);
    if (copy.end == CopyEnd::over_cap)
      return std::unexpected(ArchiveError::refusal(fmt::format(
          "refused: {} extracts to more than the archive says, or over the limit ({} MB a file, "
          "{} MB in all)",
          rel, mib(limits.max_per_file), mib(limits.max_total))));
    if (copy.end == CopyEnd::read_error) return std::unexpected(copy_error(rel, pass->error()));
    // A full disk is the disk's failure, not a fault of the archive.
    if (copy.end == CopyEnd::write_error)
      return std::unexpected(
          ArchiveError::failure(fmt::format("{}: {}", rel, os::errno_text(copy.write_errno))));
    if (::close(file->release()) != 0)
      return std::unexpected(
          ArchiveError::failure(fmt::format("{}: {}", rel, os::errno_text(errno))));
    written.files += 1;
    written.bytes += copy.copied;
  }
  return written;
}

}  // namespace

std::expected<ExtractSummary, ArchiveError> extract_tar_archive(const fs::path& archive,
                                                                ArchiveKind kind,
                                                                const fs::path& destination,
                                                                const ExtractLimits& limits) {
  auto source = TarSource::open(archive, kind, limits);
  if (!source) return std::unexpected(source.error());
  auto pass = plan_tar_entries(*source, limits);
  if (!pass) return std::unexpected(pass.error());
  return write_planned_entries(
      std::move(*pass), destination,
      [&](const std::vector<EntryPlan>& plans, std::size_t strip, const fs::path& staging) {
        return extract_tar_entries(*source, plans, strip, staging, limits);
      });
}

}  // namespace larkspur::archive
