/*
 * Makes names for the archive code out of file names, the process id and the clock, and lowers the
 * case of text. The folder name and the lower-casing both decode UTF-8 one code point at a time,
 * but the first replaces invalid bytes and the second copies them. Both use one shared locale
 * object, made at first use and kept until the process ends.
 */
#include "archive/names.hpp"

#include <array>
#include <chrono>
#include <fmt/format.h>
#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include "store/utf8.hpp"

namespace larkspur::archive {
namespace {

// Character classes and case come from the C library's Unicode tables, whatever the process's
// own locale is.
locale_t unicode_locale() {
  // Null when the system has no "C.UTF-8" locale, so users of it test for that first.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool is_letter_or_digit(char32_t c) {
  // Setting bit 0x20 folds ASCII capitals onto small letters: "A" (0x41) becomes 0x61, while "["
  // (0x5B) becomes 0x7B, just past "z".
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  locale_t loc = unicode_locale();
  return loc != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(c), loc);
}

bool is_trim_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// Example: " My App (v2).zip " is trimmed, loses its suffix, maps to "My App -v2-" and ends as "My
// App -v2".
std::string archive_folder_name(std::string_view name) {
  std::u32string chars;
  for (std::size_t i = 0; i < name.size();) {
    auto c = store::next_code_point(name, i);
    if (!c) {
      chars.push_back(0xFFFD);
      // utf8_step gives the length of an invalid run as a negative number, hence the minus sign.
      i += static_cast<std::size_t>(-store::utf8_step(name, i));
      continue;
    }
    chars.push_back(*c);
  }
  std::size_t b = 0, e = chars.size();
  while (b < e && is_trim_space(chars[b]))
    ++b;
  while (e > b && is_trim_space(chars[e - 1]))
    --e;
  std::u32string_view t(chars.data() + b, e - b);
  // Only these two spellings are dropped, and only once: "a.zip.zip" gives "a.zip", and "a.Zip"
  // stays whole.
  if (t.ends_with(U".zip") || t.ends_with(U".ZIP")) t.remove_suffix(4);
  std::u32string mapped;
  for (std::size_t i = 0; i < t.size() && i < 80; ++i) {
    char32_t c = t[i];
    bool keep = is_letter_or_digit(c) || c == ' ' || c == '-' || c == '_' || c == '.';
    mapped.push_back(keep ? c : U'-');
  }
  std::size_t mb = 0, me = mapped.size();
  // Trimming dots also means that ".", ".." or a hidden name can't come out.
  auto trimmed = [](char32_t c) { return c == ' ' || c == '-' || c == '.'; };
  while (mb < me && trimmed(mapped[mb]))
    ++mb;
  while (me > mb && trimmed(mapped[me - 1]))
    --me;
  if (mb == me) return "project";
  std::string out;
  for (std::size_t i = mb; i < me; ++i)
    store::append_utf8(out, mapped[i]);
  return out;
}

std::string unique_temp_suffix() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("{}-{}", static_cast<long long>(::getpid()), ns < 0 ? 0 : ns);
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t loc = unicode_locale();
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    std::size_t at = i;
    auto c = store::next_code_point(text, i);
    if (!c) {
      std::size_t bad = static_cast<std::size_t>(-store::utf8_step(text, at));
      out.append(text.substr(at, bad));
      i = at + bad;
      continue;
    }
    // Without the locale a character beyond ASCII stays as it is. The lower-case form may take
    // fewer or more bytes, so offsets into the input don't hold for the result.
    char32_t lower = *c;
    if (loc != static_cast<locale_t>(0))
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(*c), loc));
    store::append_utf8(out, lower);
  }
  return out;
}

}  // namespace larkspur::archive
