#pragma once
// What every extraction asks of each entry before anything is written: a safe name, whether it
// is left out, and whether the planned entries can all live in one folder.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_error.hpp"

namespace larkspur::archive {

inline constexpr std::size_t kMaxEntryPathChars = 500;

// The components of an entry's name (none empty or "."), or the reason it is refused: a NUL or a
// backslash, an absolute or drive name, more than 500 characters, or a ".." component. An empty
// list for names made only of "/" and ".". Callers put "refused: " before the reason.
std::expected<std::vector<std::string>, std::string> check_entry_path(std::string_view name);

// True when the component after the first ".git" (ASCII case ignored) is "hooks" or "config"
// (ASCII case ignored).
bool is_git_hooks_or_config_path(std::string_view slash_path);

// Git's hooks and config, anything under "__MACOSX", a last component ".DS_Store".
bool is_skipped_entry(const std::vector<std::string>& components);

// "refused: {name} decompresses to over {ratio} times its size (a zip bomb, or not an archive to
// extract here)".
ArchiveError make_refusal(std::string_view name, std::uint64_t ratio);

struct EntryPlan {
  std::vector<std::string> components;
  std::uint64_t index = 0;  // central-directory order (zip), stream order (tar family)
  bool is_folder = false;
};

struct ExtractSummary {
  std::vector<std::string> skipped;  // '/'-joined, in archive order
  std::optional<std::string> top_folder;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Refuses a planned name that is also a folder on another entry's path ("refused: {prefix} is a
// file and a folder"; letter case ignored, and a folder entry naming a planned file counts too),
// then gives the one first component every plan shares, unless a plan is a top-level file.
std::expected<std::optional<std::string>, ArchiveError> find_top_folder(
    const std::vector<EntryPlan>& plans);

// Joins components from `from` on with "/".
std::string join_components(const std::vector<std::string>& components, std::size_t from = 0);

}  // namespace larkspur::archive
