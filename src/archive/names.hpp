#pragma once
// Names the archive code makes or reads: a folder name made from a file name, the suffix of
// temporary names, archive kinds by file-name suffix, and Unicode lower case.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace larkspur::archive {

enum class ArchiveKind { zip, tar, tar_gz, tar_bz2, tar_xz };

// "zip", "tar", "tar.gz", "tar.bz2" or "tar.xz".
std::string_view archive_kind_name(ArchiveKind kind);

struct KindMatch {
  ArchiveKind kind;
  std::size_t suffix_len;  // bytes of the matched suffix
  bool operator==(const KindMatch&) const = default;
};

// The kind by the name's end, ASCII case ignored, tried in the order .tar.gz, .tar.bz2, .tar.xz,
// .tgz, .tbz2, .tbz, .txz, .tar, .zip; a suffix needs at least one character before it.
std::optional<KindMatch> archive_kind_by_suffix(std::string_view file_name);

// A plain folder name made from a file name: trimmed, a final ".zip"/".ZIP" dropped, its first 80
// characters kept when they are letters, digits (any script), space, "-", "_" or "." and turned
// into "-" otherwise, spaces, "-" and "." trimmed from both ends; "project" when nothing is left.
std::string archive_folder_name(std::string_view name);

// "{pid}-{nanoseconds since 1970}" (0 when the clock stands earlier).
std::string unique_temp_suffix();

// Unicode lower case of every character (simple case mapping); bytes that are not valid UTF-8
// stay as they are.
std::string unicode_lower(std::string_view text);

}  // namespace larkspur::archive
