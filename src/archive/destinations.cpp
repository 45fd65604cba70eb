/*
 * Decides whether a folder may receive an import, and moves a finished import there in one step.
 * An import first passes check_project_folder, is then unpacked into the folder from
 * make_import_staging_dir, and ends with finish_extraction, which renames that folder onto the
 * destination. Until the rename the destination holds no partial import. The disk may change
 * between the check and the move, so the move tests the destination again. The staging folder
 * belongs to the caller, who removes it with remove_tree_quietly when a step fails.
 */
#include "archive/destinations.hpp"

#include <cerrno>
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/names.hpp"
#include "os/fd.hpp"
#include "store/ascii_text.hpp"
#include "store/path_text.hpp"
#include "workspaces/projects_folder.hpp"

namespace larkspur::archive {
namespace {

constexpr std::string_view kNotWholeDisk =
    "Choose a new folder for the project, not your whole disk or home folder.";

// fs::canonical needs an existing path, so a folder that is yet to be created gives nullopt here;
// that is an expected result and not an error.
std::optional<fs::path> canonical_or_none(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::string text(const fs::path& p) {
  return store::path_text(p);
}

}  // namespace

// Matters before parent_path(): the parent of "/a/b/" is "/a/b" to std::filesystem, while that of
// "/a/b" is "/a".
fs::path without_trailing_slash(const fs::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return fs::path(s);
}

std::expected<void, ArchiveError> check_project_folder(const fs::path& folder,
                                                       const std::optional<fs::path>& home) {
  if (!folder.is_absolute())
    return std::unexpected(ArchiveError::refusal("choose a folder by its full path"));
  for (const auto& part : folder)
    if (part == "..")
      return std::unexpected(
          ArchiveError::refusal(fmt::format("{}: a path with '..'", text(folder))));
  for (const auto& part : folder)
    if (store::iequals_ascii(part.native(), ".git"))
      return std::unexpected(ArchiveError::refusal("not inside a git folder"));
  // Both sides are resolved, so the home folder is recognised through a link as well. The plain
  // path is compared too, for when `folder` can't be resolved. Without a home, or with one that
  // can't be resolved, the home test is left out.
  std::optional<fs::path> canonical_home = home ? canonical_or_none(*home) : std::nullopt;
  std::optional<fs::path> canonical = canonical_or_none(folder);
  fs::path plain = without_trailing_slash(folder);
  // Just the root is left without a relative part: "/" and "//" both end here.
  if (!plain.has_relative_path())
    return std::unexpected(ArchiveError::refusal(std::string(kNotWholeDisk)));
  if (canonical_home && ((canonical && *canonical == *canonical_home) || plain == *canonical_home))
    return std::unexpected(ArchiveError::refusal(std::string(kNotWholeDisk)));
  struct stat st {};
  // lstat and not stat: stat would follow a link, and the S_ISLNK test below could never match.
  if (::lstat(folder.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode))
    return std::unexpected(
        ArchiveError::refusal(fmt::format("{}: a link; choose a new folder", text(folder))));
  if (S_ISDIR(st.st_mode)) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
      return std::unexpected(
          ArchiveError::failure(fmt::format("{}: {}", text(folder), os::errno_text(errno))));
    if (workspaces::dir_is_empty(listing)) return {};
    return std::unexpected(ArchiveError::refusal(
        fmt::format("{} is not empty: choose a new folder or an empty one", text(folder))));
  }
  return std::unexpected(
      ArchiveError::refusal(fmt::format("{}: a file already has that name", text(folder))));
}

// For the name "demo" it tries demo, demo-2, demo-3 and so on up to demo-999, which makes 999
// candidates. An existing empty folder is accepted as it is. Nothing is created or reserved, so
// the result is a suggestion that has to be checked again when it is used.
fs::path import_folder_for_zip(const fs::path& home, std::string_view zip_name) {
  fs::path base = home / "Larkspur";
  std::string name = archive_folder_name(zip_name);
  fs::path first = base / name;
  if (check_project_folder(first, home)) return first;
  for (int n = 2; n <= 999; ++n) {
    fs::path candidate = base / fmt::format("{}-{}", name, n);
    if (check_project_folder(candidate, home)) return candidate;
  }
  return first;
}

std::expected<fs::path, ArchiveError> make_import_staging_dir(const fs::path& destination) {
  fs::path dest = without_trailing_slash(destination);
  if (!dest.has_relative_path() || !dest.has_parent_path())
    return std::unexpected(ArchiveError::refusal("that destination has no parent folder"));
  // The staging folder goes beside the destination because rename can't move a folder to another
  // file system. For "/a/b/" the parent is "/a"; with the slash left on, staging would land inside
  // the destination itself.
  fs::path parent = dest.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec)
    return std::unexpected(
        ArchiveError::failure(fmt::format("{}: {}", text(parent), ec.message())));
  std::string name = dest.has_filename() ? text(dest.filename()) : "project";
  fs::path staging = parent / fmt::format(".{}.larkspur-import-{}", name, unique_temp_suffix());
  // mkdir fails when the name exists, so success means that this call made the folder and that it
  // is empty. The umask narrows the 0777.
  if (::mkdir(staging.c_str(), 0777) != 0)
    return std::unexpected(
        ArchiveError::failure(fmt::format("{}: {}", text(staging), os::errno_text(errno))));
  return staging;
}

std::expected<void, ArchiveError> move_staging_into_place(const fs::path& staging,
                                                          const fs::path& destination) {
  fs::path dest = without_trailing_slash(destination);
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
      return std::unexpected(
          ArchiveError::refusal(fmt::format("{}: already exists", text(destination))));
    // rmdir removes empty folders only, so it doubles as the last check: a file that arrived after
    // check_project_folder makes it fail and stays where it is.
    if (::rmdir(dest.c_str()) != 0)
      return std::unexpected(
          ArchiveError::refusal(fmt::format("{}: no longer empty", text(destination))));
  }
  if (::rename(staging.c_str(), dest.c_str()) != 0)
    return std::unexpected(
        ArchiveError::failure(fmt::format("{}: {}", text(destination), os::errno_text(errno))));
  return {};
}

std::expected<ExtractSummary, ArchiveError> finish_extraction(
    const fs::path& staging, const fs::path& destination, std::vector<std::string> skipped,
    std::optional<std::string> top, std::uint64_t files, std::uint64_t bytes) {
  // The summary is built only once the move has succeeded. On an error the staging folder is still
  // there for the caller to remove.
  if (auto moved = move_staging_into_place(staging, destination); !moved)
    return std::unexpected(moved.error());
  ExtractSummary summary;
  summary.skipped = std::move(skipped);
  summary.top_folder = std::move(top);
  summary.files = files;
  summary.bytes = bytes;
  return summary;
}

// Meant for cleanup after another error, so the error_code overload keeps a failed removal from
// throwing over it. A path that doesn't exist is no error.
void remove_tree_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace larkspur::archive
