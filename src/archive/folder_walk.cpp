/*
 * Sorts the contents of a folder tree into files to take and things left out, and can copy the
 * chosen files elsewhere. walk_folder_files recurses with one GitignoreStack and one WalkedFiles
 * shared by all levels, so rules stack up with depth and the counts cover the whole tree. It
 * passes over .git, which walk_git_folder handles with rules of its own. copy_folder_files runs
 * the walk first, then looks at each file again before copying it, because the tree may have
 * changed in between.
 */
#include "archive/folder_walk.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/entry_checks.hpp"
#include "os/fd.hpp"
#include "policy/secret_files.hpp"
#include "store/ascii_text.hpp"
#include "store/utf8.hpp"
#include "tools/file_access.hpp"
#include "tools/tool_text.hpp"

namespace larkspur::archive {
namespace {

constexpr std::size_t kMaxGitignoreBytes = 1 << 20;

// Compares as unsigned bytes: where char is signed, a byte such as 0xC3, which begins "é" in
// UTF-8, would otherwise sort before "a".
bool byte_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The folder's .gitignore when it is a plain file (links are never followed).
std::optional<GitignoreMatcher> read_gitignore(const fs::path& folder) {
  fs::path p = folder / ".gitignore";
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO of this name from
  // hanging the walk before fstat can turn it down.
  int fd = os::retry_eintr(
      [&] { return ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  os::UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  if (tools::read_fd_into(fd, text, kMaxGitignoreBytes) != 0) return std::nullopt;
  auto matcher = GitignoreMatcher::parse(text);
  // No rules means no layer on the stack, so the caller pushes nothing.
  if (matcher.empty()) return std::nullopt;
  return matcher;
}

// Zip entry names are UTF-8 with "/" between names.
bool is_packable_name(std::string_view name) {
  return store::is_valid_utf8(name) && name.find('\\') == std::string_view::npos;
}

// The top folder has an empty prefix, and its names must not gain a leading "/": rules and
// messages use paths relative to the top.
std::string join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

}  // namespace

// Whole names are compared: "Build" is left out, "build-tools" is not.
bool is_left_out_folder_name(std::string_view name) {
  static constexpr std::array<std::string_view, 24> kNames = {
      "node_modules",  ".venv",       "venv",          "__pycache__",   "target",  ".next",
      ".nuxt",         ".svelte-kit", ".turbo",        ".parcel-cache", ".tox",    ".mypy_cache",
      ".pytest_cache", ".ruff_cache", ".gradle",       ".cache",        "dist",    "build",
      "coverage",      "pgdata",      "postgres-data", "postgres_data", "db-data", "db_data"};
  for (auto n : kNames)
    if (store::iequals_ascii(name, n)) return true;
  return false;
}

// Names are appended to what the vector already holds and the whole is sorted, so callers pass an
// empty one.
bool list_sorted(const fs::path& folder, std::vector<std::string>& names, int& err) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) {
    err = errno;
    return false;
  }
  while (dirent* e = ::readdir(listing)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(listing);
  std::stable_sort(names.begin(), names.end(), byte_less);
  return true;
}

std::expected<void, ArchiveError> walk_folder_files(const fs::path& folder,
                                                    const std::string& prefix,
                                                    GitignoreStack& stack, WalkedFiles& into) {
  bool pushed = false;
  if (auto matcher = read_gitignore(folder)) {
    stack.push(prefix, std::move(*matcher));
    pushed = true;
  }
  // Takes this folder's rules off the stack on every way out, early errors included; a layer left
  // behind would break the pairing of push and pop for the folders above.
  struct Pop {
    GitignoreStack& stack;
    bool pushed;
    ~Pop() {
      if (pushed) stack.pop();
    }
  } pop{stack, pushed};

  std::vector<std::string> names;
  int err = 0;
  if (!list_sorted(folder, names, err))
    return std::unexpected(ArchiveError::failure(
        fmt::format("{}: {}", prefix.empty() ? "." : prefix, os::errno_text(err))));
  for (const auto& name : names) {
    // Applies at every depth and to files as well as folders, and is not counted.
    if (store::iequals_ascii(name, ".git")) continue;
    std::string rel = join(prefix, name);
    fs::path full = folder / name;
    struct stat st {};
    // Something that vanished since the listing is passed over without a count. lstat describes a
    // link itself, so a link to a folder lands in the link branch and is never entered.
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (!is_packable_name(name)) {
      into.other += 1;
    } else if (S_ISLNK(st.st_mode)) {
      into.links += 1;
    } else if (S_ISDIR(st.st_mode)) {
      // Comes before the .gitignore test, so these folders are reported by name even when a rule
      // ignores them, and a "!" rule can't bring them back.
      if (is_left_out_folder_name(name)) {
        into.folders.push_back(rel);
      } else if (stack.match(rel, true) == GitignoreMatcher::Verdict::ignore) {
        into.gitignore += 1;
      } else if (auto walked = walk_folder_files(full, rel, stack, into); !walked) {
        return walked;
      }
    } else if (policy::is_secret_path(rel)) {
      into.secrets.push_back(rel);
    } else if (store::iequals_ascii(name, ".DS_Store")) {
      into.other += 1;
    } else if (stack.match(rel, false) == GitignoreMatcher::Verdict::ignore) {
      into.gitignore += 1;
    } else if (tools::char_count(rel) > kMaxPackedPathChars || !S_ISREG(st.st_mode)) {
      // Sockets, FIFOs and devices can't be packed as files.
      into.other += 1;
    } else {
      into.files.push_back(rel);
    }
    // The list is shared by the whole recursion, so this is the count for the tree: 100000 files
    // pass, the next one is refused, and the error travels up through each level.
    if (into.files.size() > kMaxPackedFiles)
      return std::unexpected(ArchiveError::refusal(fmt::format(
          "the folder has over {} files to pack: too many for one zip", kMaxPackedFiles)));
  }
  return {};
}

void walk_git_folder(const fs::path& folder, const std::string& prefix,
                     std::vector<std::string>& files, WalkedFiles& left) {
  std::vector<std::string> names;
  int err = 0;
  // A folder that can't be listed adds nothing, and the walk of the others goes on.
  if (!list_sorted(folder, names, err)) return;
  for (const auto& name : names) {
    std::string rel = prefix + "/" + name;
    // The test needs the ".git" component, which is why the prefix is part of rel. A hooks folder
    // is stopped here before it is entered, so it counts as one.
    if (is_git_hooks_or_config_path(rel)) {
      left.other += 1;
      continue;
    }
    fs::path full = folder / name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (!is_packable_name(name))
      left.other += 1;
    else if (S_ISLNK(st.st_mode))
      left.links += 1;
    else if (S_ISDIR(st.st_mode))
      walk_git_folder(full, rel, files, left);
    else
      files.push_back(rel);
  }
}

std::expected<CopiedFiles, ArchiveError> copy_folder_files(const fs::path& from, const fs::path& to,
                                                           std::uint64_t cap) {
  CopiedFiles out;
  GitignoreStack stack;
  if (auto walked = walk_folder_files(from, "", stack, out.left); !walked)
    return std::unexpected(walked.error());
  std::uint64_t total = 0;
  auto fail = [](const std::string& rel, int err) {
    return std::unexpected(ArchiveError::failure(fmt::format("{}: {}", rel, os::errno_text(err))));
  };
  for (const auto& rel : out.left.files) {
    fs::path source = from / rel;
    struct stat st {};
    // The file may have gone or changed kind since the walk; it is then left uncopied without an
    // error.
    if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Added before the copy, so the file that passes the cap is not begun: with a cap of 10 and
    // sizes 6 and 5, the sum of 11 refuses the second.
    total += static_cast<std::uint64_t>(st.st_size);
    if (total > cap)
      return std::unexpected(ArchiveError::refusal(
          fmt::format("the folder's files are over {} MB: too much to copy", mib(cap))));
    fs::path target = to / rel;
    std::error_code ec;
    // Folders come into being only for a file inside them, so empty ones are not copied.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ArchiveError::failure(fmt::format("{}: {}", rel, ec.message())));
    struct stat opened {};
    auto in = tools::open_regular_nofollow(source, opened);
    if (!in)
      return std::unexpected(ArchiveError::failure(fmt::format("{}: {}", rel, in.error().text())));
    int fd = os::retry_eintr([&] {
      // O_EXCL makes an existing target an error instead of overwriting it.
      return ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (fd < 0) return fail(rel, errno);
    os::UniqueFd outfd(fd);
    if (int e = tools::copy_fd(in->get(), outfd.get())) return fail(rel, e);
    // Closed by hand because close can report a late write error. release() gives up ownership
    // first, so the descriptor is not closed twice.
    if (::close(outfd.release()) != 0) return fail(rel, errno);
    out.copied.push_back(rel);
  }
  out.left.files.clear();
  return out;
}

}  // namespace larkspur::archive
