/*
 * Reads UTF-8 as characters without ever failing on damaged input. Decoding, counting, cutting,
 * trimming and splitting share one walk, for_each_char, which hands each character to a callback
 * with its byte offset and length. Callers use those offsets to slice the original bytes, so a cut
 * never lands inside a valid sequence. A damaged byte travels as a value above the Unicode range,
 * which encode_chars turns back into that byte.
 */
#include "policy/unicode_text.hpp"

#include "store/utf8.hpp"

namespace larkspur::policy {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when the byte there starts none.
std::size_t sequence_at(std::string_view s, std::size_t i, char32_t& out) {
  // The cast matters: where char is signed, bytes from 0x80 up would be negative and fail the
  // range tests.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // i must lie inside the text; a sequence running past the end is rejected here, before its later
  // bytes are read.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min is the smallest value that needs this many bytes, so overlong forms fail: C0 80 decodes to
  // 0, below 0x80. Surrogates and values past 0x10FFFF fail too, and out is left unset.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

template <class F>
void for_each_char(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    std::size_t n = sequence_at(s, i, c);
    if (n == 0) {
      // Only one byte is consumed, so the walk picks up again at the very next byte. A cut-off E2
      // 82 gives two characters, 0x1100E2 and 0x110082.
      c = 0x110000 + static_cast<unsigned char>(s[i]);
      n = 1;
    }
    f(c, i, n);
    i += n;
  }
}

}  // namespace

std::u32string decode_chars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c, std::size_t, std::size_t) { out.push_back(c); });
  return out;
}

std::string encode_chars(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) {
    if (c >= 0x110000) {
      out.push_back(static_cast<char>(c - 0x110000));
    } else {
      store::append_utf8(out, c);
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// begin is fixed at the first non-space character and end moves past each later one: "  a b "
// gives 2 and 5, hence "a b". The result is a view into text, so text must outlive it.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  bool any = false;
  for_each_char(text, [&](char32_t c, std::size_t at, std::size_t n) {
    if (is_unicode_space(c)) return;
    if (!any) begin = at;
    any = true;
    end = at + n;
  });
  if (!any) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for_each_char(text, [&](char32_t, std::size_t, std::size_t) { ++n; });
  return n;
}

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  std::size_t seen = 0;
  for_each_char(text, [&](char32_t, std::size_t at, std::size_t len) {
    // end is a byte offset: two characters of "héllo" end at byte 3. With n at 0 it never moves
    // and the result is empty.
    if (seen++ < n) end = at + len;
  });
  return std::string(text.substr(0, end));
}

std::vector<std::string> split_unicode_space(std::string_view text) {
  std::vector<std::string> out;
  // npos means that no piece is open, which is how runs of spaces yield no empty pieces. A piece
  // still open at the end of the text is added after the walk.
  std::size_t start = std::string_view::npos;
  for_each_char(text, [&](char32_t c, std::size_t at, std::size_t) {
    if (is_unicode_space(c)) {
      if (start != std::string_view::npos) out.emplace_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  });
  if (start != std::string_view::npos) out.emplace_back(text.substr(start));
  return out;
}

}  // namespace larkspur::policy
