/*
 * Decides, before a byte is written, which entries of a zip or tar archive get extracted, and
 * stops at the first one that breaks a rule. A zip is planned in one loop over its entries. A tar
 * is read as a stream: each entry goes through TarPlanner::add, and finish checks the grand total
 * once the stream ends. Both ways work on the checked name components, set skipped entries aside,
 * then test size and duplicates and keep each planned entry's index in the archive.
 */
#include "archive/entry_plans.hpp"

#include <fmt/format.h>
#include <unordered_set>

namespace larkspur::archive {
namespace {

// The ceiling at which running totals stick, so that a sum can't wrap round to a small number and
// pass the limit.
constexpr std::uint64_t kMax = UINT64_MAX;

bool ends_with_slash(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

}  // namespace

std::expected<ExtractionPlan, ArchiveError> plan_zip_entries(const ZipArchive& zip,
                                                             const ExtractLimits& limits) {
  ExtractionPlan pass;
  std::unordered_set<std::string> planned_files;
  std::uint64_t total = 0;
  const std::uint64_t n = zip.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    // An entry that can't be read ends the plan as a failure; one that breaks a rule ends it as a
    // refusal.
    if (auto header = zip.check_local_header(i); !header)
      return std::unexpected(ArchiveError::failure(fmt::format("entry {}: {}", i, header.error())));
    auto info = zip.entry(i);
    if (!info)
      return std::unexpected(ArchiveError::failure(fmt::format("entry {}: {}", i, info.error())));
    // The codec's name stops at a NUL; the stored length tells that there was one.
    auto components =
        info->name_has_nul
            ? std::unexpected(fmt::format("{}: a name with a backslash or a NUL", info->name))
            : check_entry_path(info->name);
    if (!components)
      return std::unexpected(ArchiveError::refusal("refused: " + components.error()));
    std::uint32_t type = zip_entry_type(info->opsys, info->attributes);
    if (is_zip_link(info->opsys, info->attributes))
      return std::unexpected(ArchiveError::refusal(
          fmt::format("refused: {} is a link (links are never extracted)", info->name)));
    // Type 0 passes as well; such an entry counts as a folder only if its name ends with a slash.
    if (type != 0 && type != 0x4000 && type != 0x8000)
      return std::unexpected(ArchiveError::refusal(
          fmt::format("refused: {} is a device or another special file", info->name)));
    if (info->encrypted)
      return std::unexpected(
          ArchiveError::refusal(fmt::format("refused: {} is encrypted", info->name)));
    // Names such as "./" leave nothing to write, yet they still had to pass the link, type and
    // encryption checks above.
    if (components->empty()) continue;
    std::string joined = join_components(*components);
    // Skipped entries leave before the size checks, so they add nothing to the total and can't
    // clash as duplicates.
    if (is_skipped_entry(*components)) {
      pass.skipped.push_back(std::move(joined));
      continue;
    }
    bool folder = type == 0x4000 || ends_with_slash(info->name);
    if (!folder) {
      std::uint64_t s = info->size;
      if (s > limits.max_per_file)
        return std::unexpected(
            ArchiveError::refusal(fmt::format("refused: {} would be {} MB; at most {} MB a file",
                                              joined, mib(s), mib(limits.max_per_file))));
      // With total at kMax - 10 and s at 20, the plain sum would wrap to 9; the test sees 20 > 10
      // and holds the total at kMax.
      total = s > kMax - total ? kMax : total + s;
      // The joined form has no empty or "." components, so "a//b" and "./a/b" clash with "a/b".
      // Repeated folder entries are allowed.
      if (!planned_files.insert(joined).second)
        return std::unexpected(
            ArchiveError::refusal(fmt::format("refused: two entries for {}", joined)));
      // Refuses when compressed size times ratio is below the real size: 10 bytes at ratio 100 may
      // give 1000. The division keeps the product from overflowing, and a compressed size of 0 is
      // tested first because it can't be divided by; its product of 0 then refuses the entry.
      if (limits.ratio && s > kRatioFloor &&
          (info->compressed_size == 0 || *limits.ratio <= kMax / info->compressed_size) &&
          info->compressed_size * *limits.ratio < s)
        return std::unexpected(make_refusal(joined, *limits.ratio));
    }
    pass.plans.push_back(EntryPlan{std::move(*components), i, folder});
  }
  if (total > limits.max_total)
    return std::unexpected(ArchiveError::refusal(fmt::format(
        "the zip would extract to {} MB; at most {} MB", mib(total), mib(limits.max_total))));
  return pass;
}

TarPlanner::TarPlanner(const ExtractLimits& limits) : limits_(limits) {}

// The returned pointer leads into plan_.plans, so it holds only until the next add, which may move
// the vector's storage, or until finish.
std::expected<const EntryPlan*, ArchiveError> TarPlanner::add(std::uint64_t j, const TarEntry& e) {
  if (e.type == TarEntryType::link)
    return std::unexpected(ArchiveError::refusal(
        fmt::format("refused: {} is a link (links are never extracted)", e.name)));
  if (e.type == TarEntryType::special)
    return std::unexpected(ArchiveError::refusal(
        fmt::format("refused: {} is a device or another special file", e.name)));
  // Empty and skipped entries count too, since this runs before the name is looked at: with a
  // limit of 3, the fourth entry is refused whatever it is.
  if (++count_ > limits_.max_entries)
    return std::unexpected(ArchiveError::refusal(
        fmt::format("the archive has over {} entries; at most {} are extracted",
                    limits_.max_entries, limits_.max_entries)));
  auto components = check_entry_path(e.name);
  if (!components) return std::unexpected(ArchiveError::refusal("refused: " + components.error()));
  if (components->empty()) return nullptr;
  std::string joined = join_components(*components);
  if (is_skipped_entry(*components)) {
    plan_.skipped.push_back(std::move(joined));
    return nullptr;
  }
  bool folder = e.type == TarEntryType::folder;
  if (!folder) {
    if (e.size > limits_.max_per_file)
      return std::unexpected(
          ArchiveError::refusal(fmt::format("refused: {} would be {} MB; at most {} MB a file",
                                            joined, mib(e.size), mib(limits_.max_per_file))));
    total_ = e.size > kMax - total_ ? kMax : total_ + e.size;
    if (!planned_files_.insert(joined).second)
      return std::unexpected(
          ArchiveError::refusal(fmt::format("refused: two entries for {}", joined)));
  }
  plan_.plans.push_back(EntryPlan{std::move(*components), j, folder});
  return &plan_.plans.back();
}

// Moves the plan out, so it is called once, after the last add.
std::expected<ExtractionPlan, ArchiveError> TarPlanner::finish() {
  if (total_ > limits_.max_total)
    return std::unexpected(ArchiveError::refusal(fmt::format(
        "the archive would extract to {} MB; at most {} MB", mib(total_), mib(limits_.max_total))));
  return std::move(plan_);
}

std::expected<ExtractionPlan, ArchiveError> plan_tar_entries(const TarSource& source,
                                                             const ExtractLimits& limits) {
  auto pass = source.pass();
  if (!pass) return std::unexpected(pass.error());
  TarPlanner planner(limits);
  for (std::uint64_t j = 0;; ++j) {
    // Two layers: an error when the stream can't be read, and an empty optional at its end.
    auto entry = pass->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    // Only an error stops the loop; a null plan for an empty or skipped entry is still a value. j
    // advances for those as well, so a plan's index stays the entry's position in the stream.
    if (auto planned = planner.add(j, **entry); !planned) return std::unexpected(planned.error());
  }
  return planner.finish();
}

}  // namespace larkspur::archive
