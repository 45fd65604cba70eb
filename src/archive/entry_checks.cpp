/*
 * Checks the names in an archive before they become paths on disk. check_entry_path turns a raw
 * name into components, is_skipped_entry picks the entries to leave out, and find_top_folder looks
 * at all the plans together for clashes and a shared top folder. The functions work on text alone
 * and don't touch the disk.
 */
#include "archive/entry_checks.hpp"

#include <fmt/format.h>
#include <unordered_set>

#include "archive/names.hpp"
#include "store/ascii_text.hpp"
#include "tools/tool_text.hpp"

namespace larkspur::archive {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Empty and "." components are dropped: "./a//b/" gives a and b. A name made of nothing else, such
// as "./", gives an empty list and no error, so callers must handle that before they use front()
// or back().
std::expected<std::vector<std::string>, std::string> check_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return std::unexpected(fmt::format("{}: a name with a backslash or a NUL", name));
  // Catches drive paths such as "C:/x" or "c:x" as well, on every platform.
  if (name.starts_with('/') || (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':'))
    return std::unexpected(fmt::format("{}: an absolute path", name));
  if (tools::char_count(name) > kMaxEntryPathChars)
    return std::unexpected(fmt::format("{}…: a path over {} characters",
                                       tools::take_chars(name, 60), kMaxEntryPathChars));
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The test is <= because start ends one past the size after the last component; for "a" it goes
  // from 0 to 2.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..")
      return std::unexpected(fmt::format("{}: a path out of the folder ('..')", name));
    parts.emplace_back(part);
  }
  return parts;
}

// The component right after the first .git decides, in any ASCII case: "a/.GIT/hooks/pre-commit"
// and ".git/config" match, ".git/HEAD" and a plain "hooks/x" don't.
bool is_git_hooks_or_config_path(std::string_view path) {
  std::size_t start = 0;
  bool after_git = false;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (after_git)
      return store::iequals_ascii(part, "hooks") || store::iequals_ascii(part, "config");
    if (store::iequals_ascii(part, ".git")) after_git = true;
  }
  return false;
}

// "__MACOSX" counts at any depth, ".DS_Store" only as the last component; both are matched with
// their exact case.
bool is_skipped_entry(const std::vector<std::string>& components) {
  if (is_git_hooks_or_config_path(join_components(components))) return true;
  for (const auto& c : components)
    if (c == "__MACOSX") return true;
  return !components.empty() && components.back() == ".DS_Store";
}

ArchiveError make_refusal(std::string_view name, std::uint64_t ratio) {
  return ArchiveError::refusal(fmt::format(
      "refused: {} decompresses to over {} times its size (a zip bomb, or not an archive to "
      "extract here)",
      name, ratio));
}

// Joins from index `from` on: top, a and b with from = 1 give "a/b". A `from` at or past the end
// gives an empty string.
std::string join_components(const std::vector<std::string>& components, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < components.size(); ++i) {
    if (i > from) out += '/';
    out += components[i];
  }
  return out;
}

// Each plan must have at least one component, since front() and size() - 1 rely on it. Plans for
// "p/a.txt" and "p/src/b.txt" give "p"; adding "q/c.txt", or a file "p.txt" at the top, gives
// nullopt.
std::expected<std::optional<std::string>, ArchiveError> find_top_folder(
    const std::vector<EntryPlan>& plans) {
  // Collected in full before the second pass, so a clash is found whichever entry comes first. The
  // names are lowered because a file "Docs" and a folder "docs" are the same path on a file system
  // that ignores case.
  std::unordered_set<std::string> files;
  for (const auto& plan : plans)
    if (!plan.is_folder) files.insert(unicode_lower(join_components(plan.components)));
  for (const auto& plan : plans) {
    std::string prefix;
    // A folder entry's own name counts as well: "d/" beside a file "d" can't both be written.
    std::size_t last = plan.is_folder ? plan.components.size() : plan.components.size() - 1;
    // Tests each folder on the way: for the file "a/b/c.txt" these are "a" and "a/b", not the file
    // itself, which is in the set and would clash with itself.
    for (std::size_t i = 0; i < last; ++i) {
      if (i > 0) prefix += '/';
      prefix += plan.components[i];
      if (files.contains(unicode_lower(prefix)))
        return std::unexpected(
            ArchiveError::refusal(fmt::format("refused: {} is a file and a folder", prefix)));
    }
  }
  if (plans.empty()) return std::nullopt;
  const std::string& first = plans.front().components.front();
  for (const auto& plan : plans) {
    if (plan.components.front() != first) return std::nullopt;
    if (!plan.is_folder && plan.components.size() == 1) return std::nullopt;
  }
  return first;
}

}  // namespace larkspur::archive
