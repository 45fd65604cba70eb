#include "archive/tar_extract.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <optional>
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

using Extracted = std::expected<ExtractSummary, ArchiveError>;

// A tar.xz in one pass, decoded on a thread of its own while each entry is checked as the plan
// checks it and written at once into the staging folder, whole: the top folder they all share is
// known only at the end, and then the staging folder's copy of it takes the destination's place.
// Where the two passes would write nothing (a refusal, a failure of the stream or of a write, a
// decoder that does not end cleanly after the tar's end) it removes what it wrote and answers
// none: then the two passes give the answer. Once it gets to the move into place, it moves as
// they would, with the same tree.
std::optional<Extracted> extract_in_one_pass(const fs::path& archive, ArchiveKind kind,
                                             const fs::path& destination,
                                             const ExtractLimits& limits) {
  // The two passes make the folders above the destination only for an archive they write: here
  // they must be there already.
  fs::path dest = destination.has_filename() ? destination : destination.parent_path();
  std::error_code ec;
  if (!fs::is_directory(dest.parent_path(), ec)) return std::nullopt;
  auto pass = TarSource::stream(archive, kind, limits);
  if (!pass) return std::nullopt;
  auto staging = make_import_staging_dir(destination);
  if (!staging) return std::nullopt;
  auto give_up = [&] {
    remove_tree_quietly(*staging);
    return std::nullopt;
  };
  StagingTree tree(*staging);
  TarPlanner planner(limits);
  WrittenEntries written;
  for (std::uint64_t j = 0;; ++j) {
    auto entry = pass->next();
    if (!entry) return give_up();
    if (!*entry) break;
    auto planned = planner.add(j, **entry);
    if (!planned) return give_up();
    if (!*planned) continue;  // not written: its data is skipped by the codec
    const EntryPlan& p = **planned;
    if (p.is_folder) {
      if (!tree.make_folder(p.components, 0)) return give_up();
      continue;
    }
    auto file = tree.create_file(p.components, 0);
    if (!file) return give_up();
    std::uint64_t cap =
        std::min(limits.max_total - std::min(limits.max_total, written.bytes), limits.max_per_file);
    CopyResult copy = copy_capped(
        [&](char* buffer, std::size_t size) { return pass->read(buffer, size); }, file->get(), cap);
    if (copy.end != CopyEnd::done || ::close(file->release()) != 0) return give_up();
    written.files += 1;
    written.bytes += copy.copied;
  }
  auto plan = planner.finish();
  if (!plan || !pass->decoded_cleanly()) return give_up();
  auto top = find_top_folder(plan->plans);
  if (!top) return give_up();
  const fs::path root = *top ? *staging / **top : *staging;
  Extracted done = finish_extraction(root, destination, std::move(plan->skipped), *top,
                                     written.files, written.bytes);
  if (done && root != *staging) {
    if (::rmdir(staging->c_str()) != 0) remove_tree_quietly(*staging);
  } else if (!done) {
    remove_tree_quietly(*staging);
  }
  return done;
}

}  // namespace

std::expected<ExtractSummary, ArchiveError> extract_tar_archive(const fs::path& archive,
                                                                ArchiveKind kind,
                                                                const fs::path& destination,
                                                                const ExtractLimits& limits) {
  if (kind == ArchiveKind::tar_xz)
    if (auto done = extract_in_one_pass(archive, kind, destination, limits)) return *done;
  return extract_tar_archive_in_two_passes(archive, kind, destination, limits);
}

std::expected<ExtractSummary, ArchiveError> extract_tar_archive_in_two_passes(
    const fs::path& archive, ArchiveKind kind, const fs::path& destination,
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
