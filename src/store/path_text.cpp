/*
 * Cuts UTF-8 text between characters, compares paths by component, looks up names without
 * following links and reads the clock in seconds.
 */
#include "store/path_text.hpp"

#include <cerrno>
#include <chrono>
#include <sys/stat.h>

namespace larkspur::store {
namespace {

// Bytes to step over at text[i]: a whole character, or one byte of a bad sequence.
std::size_t char_bytes(std::string_view text, std::size_t i) {
  int step = utf8_step(text, i);
  // Never 0, so the loops that add this to their index always move on.
  return step > 0 ? static_cast<std::size_t>(step) : 1;
}

}  // namespace

std::expected<bool, int> is_name_taken(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(errno);
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0, chars = 0;
  while (i < text.size() && chars < max_chars) {
    i += char_bytes(text, i);
    ++chars;
  }
  return std::string(text.substr(0, i));
}

std::string first_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = char_bytes(text, i);
    // The character that would pass the limit is left out whole: "aé" is three bytes, so a limit
    // of 2 gives "a".
    if (i + n > max_bytes) break;
    i += n;
  }
  return std::string(text.substr(0, i));
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // "/a/b/" ends in an empty component that "/a/b/c" has no match for; stopping here lets the
    // slash make no difference.
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace larkspur::store
