#pragma once
// Paths as the texts the program stores and shows, component-wise containment, and whether a name
// is taken.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/utf8.hpp"

namespace larkspur::store {

namespace fs = std::filesystem;

// A path as text, each invalid sequence replaced by U+FFFD.
inline std::string path_text(const fs::path& p) {
  return lossy_utf8(p.native());
}

// The first `max_chars` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t max_chars);

// At most `max_bytes` bytes of valid UTF-8 text, never cut inside a character.
std::string first_bytes(std::string_view text, std::size_t max_bytes);

// Whether `inner` equals `outer` or lies below it, comparing whole components (never a text
// prefix: /a/bc is not inside /a/b). Both should be canonical.
bool is_within(const fs::path& inner, const fs::path& outer);

// Whether something is at `p`, a dangling link included (nothing is followed), or the errno of a
// look that could not tell (ENOTDIR when a folder on the way is a file, ENAMETOOLONG, ...). A
// search for a free name stops on that error: taking it for "taken" would try names for ever.
std::expected<bool, int> is_name_taken(const fs::path& p);

// Seconds since 1970 now; 0 when the clock stands before 1970.
std::uint64_t unix_now();

}  // namespace larkspur::store
