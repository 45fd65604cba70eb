/*
 * Writes the entries of an opened zip into a staging folder and reports what was written as JSON.
 * The entry count is checked twice, once from the end record and once from the loaded directory;
 * plan_zip_entries then yields the plans, and write_planned_entries gets a callback that
 * decompresses them. Inside that callback each file is copied under a cap on bytes and a guard on
 * the compression ratio, and the first error ends the extraction. The chat's import wraps this
 * with a check of the destination before and a summary after.
 */
#include "archive/zip_extract.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "archive/destinations.hpp"
#include "archive/entry_plans.hpp"
#include "archive/staging_tree.hpp"
#include "archive/zip_reader.hpp"
#include "store/home.hpp"
#include "store/path_text.hpp"
#include "tools/tool_text.hpp"

namespace larkspur::archive {
namespace {

// Doubles as "no limit" for the ratio guard: a count of bytes can't exceed it.
constexpr std::uint64_t kMax = UINT64_MAX;

// Tests by division, because the product itself would wrap. With a = 2^62 and b = 4, kMax / a is
// 3, so the result is kMax; the plain product would be 0 and the guard would trip on harmless
// data.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

std::string failure_text(std::string_view rel, int err) {
  return fmt::format("{}: {}", rel, os::errno_text(err));
}

// Follows the plans in order and stops at the first error, leaving what is already in `staging` to
// the caller. `strip` is the number of leading path components dropped from each entry, and
// messages name the entry by the path that remains.
std::expected<WrittenEntries, ArchiveError> extract_zip_entries(const ZipArchive& zip,
                                                                const std::vector<EntryPlan>& plans,
                                                                std::size_t strip,
                                                                const fs::path& staging,
                                                                const ExtractLimits& limits) {
  StagingTree tree(staging);
  WrittenEntries written;
  for (const auto& plan : plans) {
    // An entry with no component left after stripping has nothing to create: with strip 1, a plan
    // for the top folder itself is passed over.
    if (plan.components.size() <= strip) continue;
    std::string rel = join_components(plan.components, strip);
    if (plan.is_folder) {
      if (auto made = tree.make_folder(plan.components, strip); !made)
        return std::unexpected(ArchiveError::failure(failure_text(rel, made.error())));
      continue;
    }
    // Opened before the file is created, so an entry the codec can't open leaves no empty file
    // behind.
    auto stream = zip.open_entry(plan.index);
    if (!stream)
      return std::unexpected(ArchiveError::failure(fmt::format("{}: {}", rel, stream.error())));
    auto info = zip.entry(plan.index);
    std::uint64_t guard_limit =
        limits.ratio && info ? saturating_mul(info->compressed_size, *limits.ratio) : kMax;
    auto file = tree.create_file(plan.components, strip);
    if (!file) return std::unexpected(ArchiveError::failure(failure_text(rel, file.error())));
    // The inner min keeps the subtraction from wrapping below zero. With max_total 100,
    // max_per_file 50 and 70 bytes written, the cap is min(30, 50) = 30; once 100 or more are
    // written it is 0.
    std::uint64_t cap =
        std::min(limits.max_total - std::min(limits.max_total, written.bytes), limits.max_per_file);
    // The ratio guard counts what the entry decompresses to and stops it past compressed size
    // times the ratio (an entry of at most 1 MiB never trips it).
    std::uint64_t counted = 0;
    // The callback can report just -1 to copy_capped, so this flag is what tells a ratio stop from
    // a codec error afterwards.
    bool tripped = false;
    auto read = [&](char* buffer, std::size_t size) -> long long {
      long long n = stream->read(buffer, size);
      if (n <= 0) return n;
      counted += static_cast<std::uint64_t>(n);
      if (counted > kRatioFloor && counted > guard_limit) {
        tripped = true;
        return -1;
      }
      return n;
    };
    CopyResult copy = copy_capped(read, file->get(), cap);
    if (copy.end == CopyEnd::over_cap)
      return std::unexpected(ArchiveError::refusal(fmt::format(
          "refused: {} extracts to more than the zip says, or over the limit ({} MB a file, {} "
          "MB in all)",
          rel, mib(limits.max_per_file), mib(limits.max_total))));
    // Tested before the general read error: after a ratio stop the stream itself has no error to
    // report, and the result has to be a refusal, not a failure.
    if (copy.end == CopyEnd::read_error && tripped)
      return std::unexpected(make_refusal(rel, limits.ratio.value_or(0)));
    if (copy.end == CopyEnd::read_error)
      return std::unexpected(ArchiveError::failure(fmt::format("{}: {}", rel, stream->error())));
    if (copy.end == CopyEnd::write_error)
      return std::unexpected(ArchiveError::failure(failure_text(rel, copy.write_errno)));
    // Closed by hand instead of by the descriptor's owner, because a file system may report a
    // failed write as late as close. release() gives up ownership first, so the descriptor isn't
    // closed twice.
    if (::close(file->release()) != 0)
      return std::unexpected(ArchiveError::failure(failure_text(rel, errno)));
    written.files += 1;
    written.bytes += copy.copied;
  }
  return written;
}

}  // namespace

std::expected<ExtractSummary, ArchiveError> extract_archive(os::UniqueFd source,
                                                            const fs::path& destination,
                                                            const ExtractLimits& limits) {
  // The end record tells the entry count before the central directory is loaded, so a zip with
  // millions of entries is refused without reading them.
  if (auto declared = zip_end_record_entries(source.get());
      declared && *declared > limits.max_entries)
    return std::unexpected(ArchiveError::refusal(fmt::format(
        "the zip has {} entries; at most {} are extracted", *declared, limits.max_entries)));
  // Takes over the descriptor, so the end record has to be read from `source` before this line.
  auto zip = ZipArchive::open(std::move(source));
  if (!zip)
    return std::unexpected(
        ArchiveError::failure(fmt::format("not a .zip that can be read: {}", zip.error())));
  // Checked again on the loaded directory: the end record may not have been found, or its count
  // may differ from the codec's.
  const std::uint64_t n = zip->size();
  if (n > limits.max_entries)
    return std::unexpected(ArchiveError::refusal(
        fmt::format("the zip has {} entries; at most {} are extracted", n, limits.max_entries)));
  auto pass = plan_zip_entries(*zip, limits);
  if (!pass) return std::unexpected(pass.error());
  // The callback refers to `zip` and `limits` in this frame, so it must not be kept beyond this
  // call.
  return write_planned_entries(
      std::move(*pass), destination,
      [&](const std::vector<EntryPlan>& plans, std::size_t strip, const fs::path& staging) {
        return extract_zip_entries(*zip, plans, strip, staging, limits);
      });
}

// skipped_count is the full number even when the list is cut: 45 skipped entries give 30 paths and
// a count of 45. top_folder is null when the summary has none.
Json zip_summary_json(const ExtractSummary& summary, std::string_view name) {
  Json skipped = Json::array();
  for (std::size_t i = 0; i < summary.skipped.size() && i < 30; ++i)
    skipped.push_back(tools::cut_text(summary.skipped[i], 120));
  Json out = Json::object();
  out["folder"] = std::string(name);
  out["files"] = summary.files;
  out["bytes"] = summary.bytes;
  out["top_folder"] = summary.top_folder ? Json(*summary.top_folder) : Json(nullptr);
  out["skipped"] = std::move(skipped);
  out["skipped_count"] = summary.skipped.size();
  return out;
}

std::expected<Json, ArchiveError> open_archive_as_workspace(os::UniqueFd source,
                                                            const fs::path& destination,
                                                            const std::optional<fs::path>& home) {
  // Comes first so that an unsuitable folder is turned down before any of the zip is read.
  if (auto ok = check_project_folder(destination, home); !ok) return std::unexpected(ok.error());
  auto summary = extract_archive(std::move(source), destination, kZipImportLimits);
  if (!summary) return std::unexpected(summary.error());
  // A path such as "/a/b/" has an empty filename(), so the slash is removed to get "b" as the
  // folder's name. A path with no filename even then gives an empty name.
  fs::path dest = without_trailing_slash(destination);
  Json out =
      zip_summary_json(*summary, dest.has_filename() ? store::path_text(dest.filename()) : "");
  out["workspace"] =
      "opened as the chat's folder: the turns from the user's next message work in it";
  return out;
}

}  // namespace larkspur::archive
