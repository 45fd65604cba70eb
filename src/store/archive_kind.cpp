/*
 * Tells an archive's kind from the end of its file name, without opening the file, and gives each
 * kind its display name.
 */
#include "store/archive_kind.hpp"

#include <array>
#include <utility>

namespace larkspur::store {

namespace {

// Folds only the name's letters ('Z' is 90, plus 32 gives 'z'), so `suffix` must already be lower
// case.
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  auto tail = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view archive_kind_name(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::zip:
      return "zip";
    case ArchiveKind::tar:
      return "tar";
    case ArchiveKind::tar_gz:
      return "tar.gz";
    case ArchiveKind::tar_bz2:
      return "tar.bz2";
    case ArchiveKind::tar_xz:
      return "tar.xz";
  }
  // Reached only by a value outside the enumerators.
  return "zip";
}

std::optional<KindMatch> archive_kind_by_suffix(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ArchiveKind>, 9> kSuffixes = {{
      {".tar.gz", ArchiveKind::tar_gz},
      {".tar.bz2", ArchiveKind::tar_bz2},
      {".tar.xz", ArchiveKind::tar_xz},
      {".tgz", ArchiveKind::tar_gz},
      {".tbz2", ArchiveKind::tar_bz2},
      {".tbz", ArchiveKind::tar_bz2},
      {".txz", ArchiveKind::tar_xz},
      {".tar", ArchiveKind::tar},
      {".zip", ArchiveKind::zip},
  }};
  // The name must be longer than the suffix, so a file called ".zip" has no kind. "a.TGZ" gives
  // tar_gz with length 4, which a caller can cut off to leave "a".
  for (const auto& [suffix, kind] : kSuffixes)
    if (name.size() > suffix.size() && ends_with_ascii_ci(name, suffix))
      return KindMatch{kind, suffix.size()};
  return std::nullopt;
}

}  // namespace larkspur::store
