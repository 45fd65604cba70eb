/*
 * Checks, decodes, repairs and writes UTF-8. utf8_step holds the rules for valid sequences; the
 * validator, the decoder and the lossy copy walk their input by its result, so they agree on what
 * is valid.
 */
#include "store/utf8.hpp"

namespace larkspur::store {

int utf8_step(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> int {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : -1;
  };
  int c = at(i);
  // The caller keeps i below s.size(): past the end at() gives -1, which would count here as a
  // one-byte sequence.
  if (c < 0x80) return 1;
  int need;
  int lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    int b = at(i + k);
    // Only the second byte has a narrowed range. A missing byte reads as -1 and fails too: E2 82
    // at the end of the input gives -2.
    int l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return -k;
  }
  return need + 1;
}

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  int step = utf8_step(s, i);
  if (step < 0) return std::nullopt;
  auto p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  // The mask strips the length bits of the lead byte. For E2 82 AC the step is 3 and the mask
  // 0x0F, so c goes 0x2, 0x82, 0x20AC.
  char32_t c = step == 1 ? p[0] : p[0] & (0x7F >> step);
  for (int k = 1; k < step; ++k)
    c = (c << 6) | (p[k] & 0x3F);
  i += static_cast<std::size_t>(step);
  return c;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    int step = utf8_step(s, i);
    if (step < 0) return false;
    i += static_cast<std::size_t>(step);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int step = utf8_step(bytes, i);
    if (step > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(step)));
      i += static_cast<std::size_t>(step);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-step);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace larkspur::store
