#include "archive/tar_extract.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive/destinations.hpp"
#include "archive/entry_plans.hpp"
#include "archive/staging_tree.hpp"
#include "archive/tar_stream.hpp"

namespace larkspur::archive {
namespace {

// An entry whose data runs past what its header said, or past the limits.
ArchiveError over_limit_refusal(std::string_view rel, const ExtractLimits& limits) {
  return ArchiveError::refusal(fmt::format(
      "refused: {} extracts to more than the archive says, or over the limit ({} MB a file, "
      "{} MB in all)",
      rel, mib(limits.max_per_file), mib(limits.max_total)));
}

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
    if (copy.end == CopyEnd::over_cap) return std::unexpected(over_limit_refusal(rel, limits));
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

// The folders above the destination that are not there yet, the nearest first.
std::vector<fs::path> missing_parents(const fs::path& destination) {
  std::vector<fs::path> missing;
  fs::path p = without_trailing_slash(destination).parent_path();
  struct stat st {};
  while (p.has_relative_path() && ::lstat(p.c_str(), &st) != 0 && errno == ENOENT) {
    missing.push_back(p);
    p = p.parent_path();
  }
  return missing;
}

// A write into the staging folder that did not work. The two passes would only have got to it
// once every entry had passed, and then with the top folder stripped from its name, so it waits
// for the end of the plan.
struct WriteProblem {
  std::vector<std::string> components;
  std::string error;      // of the file system
  bool over_cap = false;  // more bytes than the limits allow
};

ArchiveError write_problem_error(const WriteProblem& problem, std::size_t strip,
                                 const ExtractLimits& limits) {
  std::string rel = join_components(problem.components, strip);
  if (problem.over_cap) return over_limit_refusal(rel, limits);
  return ArchiveError::failure(fmt::format("{}: {}", rel, problem.error));
}

// A tar.gz or a tar.xz in one decoding: each entry is checked as the plan checks it and written at
// once, whole, into the staging folder, and the answer is the one of the plan and the second
// pass. A refusal or a failure of the stream is the answer where the decoding meets it, and the
// decoding goes no further. What the plan decides only at the end (the total, a file that is also
// a folder, the top folder to strip) is decided at the end, and comes before a write that did not
// work: that stops the writing, not the checks. The top folder's copy in the staging folder is
// what takes the destination's place.
Extracted extract_in_one_decoding(const fs::path& archive, ArchiveKind kind,
                                  const fs::path& destination, const ExtractLimits& limits) {
  auto pass = TarSource::stream(archive, kind, limits);
  if (!pass) return std::unexpected(pass.error());
  const std::vector<fs::path> new_parents = missing_parents(destination);
  std::optional<fs::path> staging;
  std::optional<ArchiveError> staging_error;
  if (auto made = make_import_staging_dir(destination))
    staging = std::move(*made);
  else
    staging_error = std::move(made.error());
  // The two passes make the staging folder, and the folders above the destination, only once the
  // plan passed: an answer of the plan leaves neither.
  auto refuse = [&](ArchiveError error) -> Extracted {
    if (staging) remove_tree_quietly(*staging);
    for (const auto& p : new_parents)
      ::rmdir(p.c_str());
    return std::unexpected(std::move(error));
  };
  std::optional<WriteProblem> problem;
  auto stop_writing = [&](WriteProblem p) {
    problem = std::move(p);
    remove_tree_quietly(*staging);
    staging.reset();
  };

  StagingTree tree(staging ? *staging : fs::path());
  TarPlanner planner(limits);
  WrittenEntries written;
  for (std::uint64_t j = 0;; ++j) {
    auto entry = pass->next();
    if (!entry) return refuse(entry.error());
    if (!*entry) break;
    auto planned = planner.add(j, **entry);
    if (!planned) return refuse(planned.error());
    if (!*planned || !staging) continue;  // not written, or no more writing
    const EntryPlan& p = **planned;
    if (p.is_folder) {
      if (auto made = tree.make_folder(p.components, 0); !made)
        stop_writing({p.components, os::errno_text(made.error())});
      continue;
    }
    std::uint64_t cap =
        std::min(limits.max_total - std::min(limits.max_total, written.bytes), limits.max_per_file);
    // Its header already takes the total over the limit: the plan refuses at the end.
    if ((*entry)->size > cap) {
      stop_writing({p.components, {}, true});
      continue;
    }
    auto file = tree.create_file(p.components, 0);
    if (!file) {
      stop_writing({p.components, os::errno_text(file.error())});
      continue;
    }
    CopyResult copy = copy_capped(
        [&](char* buffer, std::size_t size) { return pass->read(buffer, size); }, file->get(), cap);
    // The stream's own fault, met where the plan would meet it skipping the data.
    if (copy.end == CopyEnd::read_error) return refuse(map_stream_error(pass->error()));
    if (copy.end == CopyEnd::over_cap) {
      stop_writing({p.components, {}, true});
    } else if (copy.end == CopyEnd::write_error) {
      stop_writing({p.components, os::errno_text(copy.write_errno)});
    } else if (::close(file->release()) != 0) {
      stop_writing({p.components, os::errno_text(errno)});
    } else {
      written.files += 1;
      written.bytes += copy.copied;
    }
  }
  auto plan = planner.finish();
  if (!plan) return refuse(plan.error());
  auto top = find_top_folder(plan->plans);
  if (!top) return refuse(top.error());
  if (staging_error) return std::unexpected(std::move(*staging_error));
  if (problem) return std::unexpected(write_problem_error(*problem, *top ? 1 : 0, limits));
  const fs::path root = *top ? *staging / **top : *staging;
  Extracted done = finish_extraction(root, destination, std::move(plan->skipped), *top,
                                     written.files, written.bytes);
  if (!done || (root != *staging && ::rmdir(staging->c_str()) != 0)) remove_tree_quietly(*staging);
  return done;
}

}  // namespace

std::expected<ExtractSummary, ArchiveError> extract_tar_archive(const fs::path& archive,
                                                                ArchiveKind kind,
                                                                const fs::path& destination,
                                                                const ExtractLimits& limits) {
  if (kind == ArchiveKind::tar_gz || kind == ArchiveKind::tar_xz)
    return extract_in_one_decoding(archive, kind, destination, limits);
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
