// fs.read of an archive: its entries instead of its text, read once, nothing written (but the
// temporary file of a tar.xz), the answer held to a character budget.
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>

#include "archive/fs_extract.hpp"
#include "archive/limits.hpp"
#include "archive/tar_stream.hpp"
#include "archive/zip_extract.hpp"
#include "archive/zip_reader.hpp"
#include "store/path_text.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::archive {
namespace {

constexpr std::size_t kListingBudget = 14200;

// The order of the tests decides. A link stays "link" even when its name ends in a slash, and a
// trailing "/" or "\" makes a folder of an entry whose type says otherwise. 0x4000 and 0x8000 are
// the Unix mode's folder and regular-file types. An entry with type 0 and no slash counts as a
// file, while a FIFO (0x1000) is "other".
std::string_view zip_listing_type(const ZipEntryInfo& info) {
  if (is_zip_link(info.opsys, info.attributes)) return "link";
  std::uint32_t type = zip_entry_type(info.opsys, info.attributes);
  bool slash = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
  if (type == 0x4000 || slash) return "dir";
  if (type != 0 && type != 0x8000) return "other";
  return "file";
}

std::string_view tar_listing_type(TarEntryType type) {
  switch (type) {
    case TarEntryType::file:
      return "file";
    case TarEntryType::folder:
      return "dir";
    case TarEntryType::link:
      return "link";
    case TarEntryType::special:
      return "other";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new type isn't handled above.
  return "other";
}

}  // namespace

// Both branches feed the same add(), and the first error in either drops what was gathered, so the
// caller gets a full pass over the archive or an error, not a partial list.
std::expected<Json, ArchiveError> list_archive_entries(const fs::path& archive,
                                                       std::string_view shown, ArchiveKind kind) {
  tools::BudgetedList list(kListingBudget);
  std::uint64_t total_entries = 0;
  std::uint64_t total_bytes = 0;
  auto add = [&](std::string path, std::uint64_t size, std::string_view type, bool encrypted) {
    // Once the list is full the entries are only counted.
    if (!list.stopped()) {
      Json entry = {{"path", std::move(path)}, {"size", size}, {"type", std::string(type)}};
      if (encrypted) entry["encrypted"] = true;
      // The entry that doesn't fit is left out but still counted below. If the 300th is the first
      // that doesn't fit, 299 are listed, and a shorter later one isn't let in, so the list is an
      // unbroken start of the archive.
      if (!list.push_within_budget(std::move(entry))) list.stop();
    }
    total_entries += 1;
    // Folders, links and special entries add to total_entries but not to the bytes.
    if (type == "file") total_bytes += size;
  };
  if (kind == ArchiveKind::zip) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_NONBLOCK
    // keeps it from waiting for a writer if the path is a FIFO.
    int fd = os::retry_eintr(
        [&] { return ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
    if (fd < 0) return std::unexpected(map_stream_error(os::errno_text(errno)));
    auto zip = ZipArchive::open(os::UniqueFd(fd));
    if (!zip) return std::unexpected(map_stream_error(zip.error()));
    for (std::uint64_t i = 0; i < zip->size(); ++i) {
      if (auto header = zip->check_local_header(i); !header)
        return std::unexpected(map_stream_error(header.error()));
      auto info = zip->entry(i);
      if (!info) return std::unexpected(map_stream_error(info.error()));
      add(info->name, info->size, zip_listing_type(*info), info->encrypted);
    }
  } else {
    auto source = TarSource::open(archive, kind, extract_limits_from_env());
    if (!source) return std::unexpected(source.error());
    auto pass = source->pass();
    if (!pass) return std::unexpected(pass.error());
    for (;;) {
      auto entry = pass->next();
      if (!entry) return std::unexpected(entry.error());
      // There are two layers here: a failed result is an error, handled above, while a good result
      // holding nothing is the archive's end.
      if (!*entry) break;
      add((*entry)->name, (*entry)->size, tar_listing_type((*entry)->type), false);
    }
  }
  bool truncated = list.stopped();
  Json out = Json::object();
  out["path"] = std::string(shown);
  out["archive"] = std::string(archive_kind_name(kind));
  out["entries"] = list.take();
  out["total_entries"] = total_entries;
  out["total_bytes"] = total_bytes;
  out["truncated"] = truncated;
  out["note"] = "an archive: extract it (the workspace tool's extract op) to read its files";
  return out;
}

// Nothing is returned when the file name has no archive suffix, which tells the caller that this
// isn't an archive's listing to answer. Otherwise the outcome is final, be it a listing, a refusal
// or an error. A size equal to the limit is still listed.
std::optional<tools::CallOutcome> read_archive_listing(const fs::path& file,
                                                       const std::string& display,
                                                       std::uint64_t size) {
  auto kind = archive_kind_by_suffix(store::path_text(file.filename()));
  if (!kind) return std::nullopt;
  const std::uint64_t most = max_download_bytes();
  if (size > most)
    return tools::CallOutcome::refused(fmt::format(
        "{} is {} MB: archives over {} MB are not listed", display, mib(size), mib(most)));
  auto listed = list_archive_entries(file, display, kind->kind);
  if (!listed) return to_outcome(listed.error());
  return tools::CallOutcome::ok(std::move(*listed));
}

}  // namespace larkspur::archive
