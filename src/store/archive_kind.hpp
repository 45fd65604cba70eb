#pragma once
// Archive kinds by the end of a file's name: what the archive tools extract and what the
// downloads report of a file they saved.

#include <cstddef>
#include <optional>
#include <string_view>

namespace larkspur::store {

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

}  // namespace larkspur::store
