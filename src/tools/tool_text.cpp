/*
 * Measures, cuts, splits and repairs UTF-8 text for the tools, counting characters rather than
 * bytes. The counting functions share one trick: a byte of the form 10xxxxxx continues a
 * character, so skipping those bytes counts characters without decoding. They therefore expect
 * valid UTF-8, which lossy_utf8_view can supply first. Several functions return views into their
 * input, so that input must outlive the result.
 */
#include "tools/tool_text.hpp"

#include <cstdint>
#include <cstdio>
#include <fmt/format.h>

namespace larkspur::tools {
namespace {

std::size_t text_json_len(std::string_view s) {
  std::size_t n = 2;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    switch (c) {
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '"':
      case '\\':
        n += 2;
        break;
      default:
        n += c < 0x20 ? 6 : 1;
    }
  }
  return n;
}

using store::utf8_step;

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the valid sequence of `len` bytes at `p`.
char32_t decode_at(const unsigned char* p, int len) {
  if (len == 1) return p[0];
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three.
  // For é, bytes C3 A9, this gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  char32_t c = p[0] & (0x7F >> len);
  for (int k = 1; k < len; ++k)
    c = (c << 6) | (p[k] & 0x3F);
  return c;
}

}  // namespace

std::size_t json_text_len(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return 4;
    case Json::value_t::boolean:
      return v.get<bool>() ? 4 : 5;
    case Json::value_t::string:
      return text_json_len(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& item : v)
        n += json_text_len(item);
      // Separators stand only between items, each two characters wide: [1, true] is 2 + 1 + 4 + 2
      // = 9.
      if (v.size() > 1) n += 2 * (v.size() - 1);
      return n;
    }
    case Json::value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, item] : v.items())
        n += text_json_len(key) + 2 + json_text_len(item);
      if (v.size() > 1) n += 2 * (v.size() - 1);
      return n;
    }
    default:
      return v.dump().size();
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The test comes at the first byte of the next character, so a cut never splits one: two
    // characters of "aéb" are three bytes.
    if (seen == n) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string cut_text(std::string_view text, std::size_t n) {
  std::string_view kept = take_chars(text, n);
  if (kept.size() == text.size()) return std::string(text);
  std::size_t left = char_count(text.substr(kept.size()));
  return fmt::format("{}… [cut: {} more characters]", kept, left);
}

std::vector<std::string_view> collect_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view lossy_utf8_view(std::string_view bytes, std::string& storage) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Plain ASCII runs dominate source files; skip them eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t w;
      __builtin_memcpy(&w, bytes.data() + i, 8);
      // A set top bit in any of the eight bytes means non-ASCII, and the block is left to the
      // stepwise check. After one valid step the outer loop tries whole blocks again.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    int step = utf8_step(bytes, i);
    if (step < 0) {
      // The result now points into storage, so the caller has to keep storage alive and unchanged
      // while using the view.
      storage = lossy_utf8(bytes);
      return storage;
    }
    i += step;
  }
  return bytes;
}

std::string_view trim_white(std::string_view text) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t b = 0, e = text.size();
  while (b < e) {
    int step = utf8_step(text, b);
    if (step < 0 || !is_white(decode_at(p + b, step))) break;
    b += step;
  }
  // Walks back from the end to the first byte of the last character. The sequence must end exactly
  // at e; stray continuation bytes fail that test and stop the trimming.
  while (e > b) {
    std::size_t s = e - 1;
    while (s > b && (p[s] & 0xC0) == 0x80)
      --s;
    int step = utf8_step(text, s);
    if (step < 0 || s + step != e || !is_white(decode_at(p + s, step))) break;
    e = s;
  }
  return text.substr(b, e - b);
}

}  // namespace larkspur::tools
