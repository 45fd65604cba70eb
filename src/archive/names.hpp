#pragma once
// Names the archive code makes or reads: a folder name made from a file name, the suffix of
// temporary names, and Unicode lower case.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "store/archive_kind.hpp"

namespace larkspur::archive {

// The kinds by file-name suffix are the store's, which the downloads share.
using store::archive_kind_by_suffix;
using store::archive_kind_name;
using store::ArchiveKind;
using store::KindMatch;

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
