/*
 * Runs the fs.extract tool from its arguments to its JSON answer. run_fs_extract resolves and
 * checks the archive path, picks the archive kind by suffix, chooses a destination and only then
 * hands over to the zip or tar extraction. Afterwards it lists the files found on disk, cut to a
 * count and a size budget. Errors keep their split into refusals and failures all the way to the
 * tool table, where register_archive_tools turns them into outcomes.
 */
#include "archive/fs_extract.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/limits.hpp"
#include "archive/tar_extract.hpp"
#include "archive/zip_extract.hpp"
#include "store/path_text.hpp"
#include "tools/tool_runner.hpp"
#include "tools/tool_text.hpp"
#include "tools/workspace_paths.hpp"
#include "tools/writes.hpp"

namespace larkspur::archive {
namespace {

constexpr std::size_t kEntriesBudget = 11000;
// The listing gathers one more than this, and that extra file is the sign that the answer was cut.
constexpr std::size_t kMaxListed = 50;

// Keeps a refusal a refusal; an outcome of any other kind becomes a failure.
ArchiveError as_error(const tools::CallOutcome& outcome) {
  return outcome.kind == tools::CallOutcome::Kind::refused ? ArchiveError::refusal(outcome.message)
                                                           : ArchiveError::failure(outcome.message);
}

// The path used on disk, and the text for it in messages and in the answer.
struct Destination {
  fs::path full;
  std::string shown;
};

// Picks the folder to extract into without creating it. A given dest must be a free name or an
// empty folder; with none given, a free name is sought beside the archive.
std::expected<Destination, ArchiveError> choose_extract_destination(const fs::path& folder,
                                                                    const fs::path& archive,
                                                                    const std::string& rel,
                                                                    std::string_view stem,
                                                                    const std::string& dest) {
  if (!dest.empty()) {
    auto target = tools::check_write_path(folder, dest);
    if (!target) return std::unexpected(as_error(target.error()));
    const std::string& d = target->display;
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as existing and is
    // refused below.
    if (::lstat(target->full.c_str(), &st) != 0) return Destination{target->full, d};
    if (S_ISLNK(st.st_mode))
      return std::unexpected(
          ArchiveError::refusal(fmt::format("{}: a link; choose a new folder", d)));
    if (S_ISDIR(st.st_mode)) {
      DIR* listing = ::opendir(target->full.c_str());
      if (!listing)
        return std::unexpected(
            ArchiveError::failure(fmt::format("{}: {}", d, os::errno_text(errno))));
      bool empty = true;
      // One real entry is enough to call the folder full, so the loop stops there.
      while (dirent* e = ::readdir(listing)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        empty = false;
        break;
      }
      ::closedir(listing);
      if (!empty)
        return std::unexpected(ArchiveError::refusal(
            fmt::format("{} is not empty: choose a new folder or an empty one", d)));
      return Destination{target->full, d};
    }
    return std::unexpected(
        ArchiveError::refusal(fmt::format("{}: a file already has that name", d)));
  }
  if (!archive.has_parent_path())
    return std::unexpected(ArchiveError::failure(fmt::format("{}: no folder around it", rel)));
  fs::path parent = archive.parent_path();
  std::string base = archive_folder_name(stem);
  // For a base of "photos" this tries "photos", "photos-2" and so on up to "photos-50", then asks
  // the caller for a name.
  for (int n = 1; n <= 50; ++n) {
    fs::path candidate = parent / (n == 1 ? base : fmt::format("{}-{}", base, n));
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0)
      return Destination{candidate, tools::relative_slash_path(folder, candidate)};
  }
  return std::unexpected(
      ArchiveError::refusal(fmt::format("no free folder name beside {}: name one (dest)", rel)));
}

// Orders by unsigned byte value, so names with non-ASCII letters come after ASCII ones on every
// platform.
bool name_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Adds files depth first, a folder's contents at the place of its name in the order. A folder that
// can't be opened counts as empty.
void list_level(const fs::path& folder, const fs::path& dir, std::vector<std::string>& out) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(listing)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(listing);
  }
  std::sort(names.begin(), names.end(), name_less);
  for (const auto& name : names) {
    // Lets the list reach 51 and then stops. The callers up the recursion make the same test
    // before their next name, so the whole walk ends.
    if (out.size() > kMaxListed) return;
    fs::path p = dir / name;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode))
      list_level(folder, p, out);
    else if (S_ISREG(st.st_mode))
      out.push_back(tools::relative_slash_path(folder, p));
  }
}

}  // namespace

std::vector<std::string> list_extracted_files(const fs::path& folder, const fs::path& destination) {
  std::vector<std::string> out;
  list_level(folder, destination, out);
  return out;
}

std::expected<Json, ArchiveError> run_fs_extract(const fs::path& folder, const Json& args) {
  const ExtractLimits limits = extract_limits_from_env();
  const std::string path_arg = tools::string_argument(args, "path");
  auto components = tools::normalize_path(path_arg);
  if (!components) return std::unexpected(as_error(components.error()));
  const std::string rel = tools::display_path(*components);
  // Built from the path as given, because the resolved path below has its links followed and would
  // no longer show that the archive's own name is a link.
  fs::path as_written = folder;
  for (const auto& c : *components)
    as_written /= c;
  struct stat st {};
  // A failed lstat is no error here; resolve_in_folder gets the path next and reports its own.
  if (::lstat(as_written.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected(ArchiveError::refusal(
        fmt::format("{}: a link; extract the archive it points to instead", rel)));
  auto resolved = tools::resolve_in_folder(folder, path_arg);
  if (!resolved) return std::unexpected(as_error(resolved.error()));
  const std::string& shown = resolved->display;
  // This also refills st for the resolved file, and the size check below reads it, so the two must
  // stay in this order.
  if (::stat(resolved->canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(ArchiveError::failure(fmt::format("{} is not a file", shown)));
  // The suffix is taken from the resolved file's name.
  std::string file_name = store::path_text(resolved->canonical.filename());
  auto kind = archive_kind_by_suffix(file_name);
  if (!kind)
    return std::unexpected(ArchiveError::refusal(fmt::format(
        "{}: not an archive Larkspur extracts (.zip, .tar, .tar.gz, .tgz, .tar.bz2, .tar.xz)",
        shown)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t most = max_download_bytes();
  if (size > most)
    return std::unexpected(ArchiveError::refusal(fmt::format(
        "{} is {} MB; archives over {} MB are not extracted", shown, mib(size), mib(most))));
  // With "notes.tar.gz" and a suffix length of 7, the stem is "notes", which names the default
  // folder.
  std::string stem = file_name.substr(0, file_name.size() - kind->suffix_len);
  // The destination is settled before the archive is opened, so a bad dest costs no extraction
  // work.
  auto dest = choose_extract_destination(folder, resolved->canonical, shown, stem,
                                         tools::string_argument(args, "dest"));
  if (!dest) return std::unexpected(dest.error());

  std::expected<ExtractSummary, ArchiveError> summary;
  if (kind->kind == ArchiveKind::zip) {
    int fd = os::retry_eintr([&] {
      // O_NOFOLLOW fails the open if the resolved file has since become a link, and O_NONBLOCK
      // keeps it from waiting if it has become a FIFO.
      return ::open(resolved->canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    });
    if (fd < 0)
      return std::unexpected(
          ArchiveError::failure(fmt::format("{}: {}", shown, os::errno_text(errno))));
    // The zip side takes over the open descriptor through UniqueFd, while the tar side is given
    // the path.
    summary = extract_archive(os::UniqueFd(fd), dest->full, limits);
  } else {
    summary = extract_tar_archive(resolved->canonical, kind->kind, dest->full, limits);
  }
  if (!summary) return std::unexpected(summary.error());

  // Read back from the disk, so an extraction into an empty folder lists what is really there, by
  // paths relative to the workspace.
  auto files = list_extracted_files(folder, dest->full);
  tools::BudgetedList entries(kEntriesBudget);
  // Either limit marks the answer as cut: more than 50 files, or a name that the character budget
  // turns away.
  bool truncated = files.size() > kMaxListed;
  for (std::size_t i = 0; i < files.size() && i < kMaxListed; ++i)
    if (!entries.push_within_budget(files[i])) truncated = true;
  Json out = zip_summary_json(*summary, dest->shown);
  // "path" is the archive that was read; the destination goes in through zip_summary_json, which
  // serves the tar kinds too.
  out["path"] = shown;
  out["archive"] = std::string(archive_kind_name(kind->kind));
  out["entries"] = entries.take();
  out["truncated"] = truncated;
  return out;
}

void register_archive_tools(tools::ToolTable& table) {
  // The table gets a plain outcome in either case; the finished JSON is moved in, not copied.
  table.add("fs.extract", [](const tools::ToolCall& call) {
    auto result = run_fs_extract(call.folder, call.args);
    if (!result) return to_outcome(result.error());
    return tools::CallOutcome::ok(std::move(*result));
  });
}

}  // namespace larkspur::archive
