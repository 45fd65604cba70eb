#include "store/json_text.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace larkspur::store {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Nonzero when a byte of the word needs an escape: below 0x20, a quote or a backslash. Exact as
// to whether any does (bytes with the high bit set never count).
constexpr std::uint64_t needs_escape(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  return (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)) &
         kHigh;
}

struct Escape {
  char text[6];
  unsigned char size;  // 0: the byte stands as it is
};

constexpr std::array<Escape, 256> make_escapes() {
  std::array<Escape, 256> table{};
  constexpr char hex[] = "0123456789abcdef";
  for (int c = 0; c < 0x20; ++c)
    table[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]}, 6};
  auto two = [&](int c, char e) { table[c] = {{'\\', e}, 2}; };
  two('\b', 'b');
  two('\f', 'f');
  two('\n', 'n');
  two('\r', 'r');
  two('\t', 't');
  two('"', '"');
  two('\\', '\\');
  return table;
}

constexpr std::array<Escape, 256> kEscapes = make_escapes();

// Sixteen NULs escaped: binary output is mostly runs of them.
constexpr std::string_view kSixteenNuls =
    "\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000"
    "\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000";
static_assert(kSixteenNuls.size() == 96);
// The same in a script's own escape, which a digit must not follow (it would read as an octal
// escape): then the last one is written "\x00".
constexpr std::string_view kSixteenScriptNuls = "\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0";
static_assert(kSixteenScriptNuls.size() == 32);

inline bool is_digit_at(const char* p, const char* end) {
  return p < end && *p >= '0' && *p <= '9';
}

// Writes `n` (1, 8 or 16) NULs escaped; `next` is the byte after them. Answers the output's end.
template <bool Script>
inline char* put_nuls(char* o, std::size_t n, const char* next, const char* end) {
  if constexpr (!Script) {
    std::memcpy(o, kSixteenNuls.data(), 6 * n);
    return o + 6 * n;
  } else {
    std::memcpy(o, kSixteenScriptNuls.data(), 2 * n);
    o += 2 * n;
    if (is_digit_at(next, end)) {
      std::memcpy(o - 2, "\\x00", 4);
      o += 2;
    }
    return o;
  }
}

#if defined(__SSE2__)
// Bit i set: byte i of the sixteen at `p` needs an escape.
inline std::uint64_t stops16(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, slash))));
}

// Copies `n` bytes sixteen at a time: it may read and write up to fifteen bytes past them.
inline void copy_over(char* o, const char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
}

inline bool sixteen_nuls(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF;
}

// Blocks of 64 bytes while at least 80 are left: the bytes to escape are found for the whole
// block at once and written one after another, the runs between them copied sixteen bytes at a
// time (reading at most fifteen past the block, which the 80 allow; the room left is at least
// six times the text left, so the writes past a run land in room not yet used). Answers the
// output's end; `p` is moved past what was written.
template <bool Script>
inline char* escape_blocks(const char*& p, const char* end, char* o) {
  while (end - p >= 80) {
    // Runs of NULs (binary output is mostly those) sixteen at a time, with no block looked at.
    if (*p == '\0' && sixteen_nuls(p)) {
      o = put_nuls<Script>(o, 16, p + 16, end);
      p += 16;
      continue;
    }
    const char* const block = p;
    std::uint64_t stops = stops16(block) | stops16(block + 16) << 16 | stops16(block + 32) << 32 |
                          stops16(block + 48) << 48;
    std::size_t done = 0;  // bytes of the block written
    while (stops != 0) {
      const auto at = static_cast<std::size_t>(std::countr_zero(stops));
      copy_over(o, block + done, at - done);
      o += at - done;
      const unsigned char c = static_cast<unsigned char>(block[at]);
      if (c == 0 && sixteen_nuls(block + at)) {
        o = put_nuls<Script>(o, 16, block + at + 16, end);
        done = at + 16;
        stops = done >= 64 ? 0 : stops & (~std::uint64_t{0} << done);
        continue;
      }
      if (Script && c == 0) {
        o = put_nuls<Script>(o, 1, block + at + 1, end);
      } else {
        const Escape& e = kEscapes[c];
        std::memcpy(o, e.text, 6);
        o += e.size;
      }
      done = at + 1;
      stops &= stops - 1;
    }
    if (done < 64) {
      copy_over(o, block + done, 64 - done);
      o += 64 - done;
      done = 64;
    }
    p = block + done;
  }
  return o;
}
#endif

template <bool Script>
void append_string(std::string_view text, std::string& out) {
  // At most six bytes for one: room for all of it first (left unfilled), trimmed at the end.
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + text.size() * 6 + 2, [&](char* buf, std::size_t) {
    char* o = buf + start;
    *o++ = '"';
    const char* p = text.data();
    const char* const end = p + text.size();
#if defined(__SSE2__)
    o = escape_blocks<Script>(p, end, o);
#endif
    // The rest (and the whole of a short text) in the plain way.
    while (p < end) {
      // A run of bytes that stand as they are, sixteen, then eight at a time, each block stored
      // whole before it is looked at: the room left is at least six times the text left.
#if defined(__SSE2__)
      while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
        const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
        const __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
        const auto stops = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, slash))));
        if (stops != 0) {
          const int plain = std::countr_zero(stops);
          p += plain;
          o += plain;
          break;
        }
        p += 16;
        o += 16;
      }
#endif
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (needs_escape(w)) break;
        std::memcpy(o, &w, 8);
        p += 8;
        o += 8;
      }
      while (p < end && kEscapes[static_cast<unsigned char>(*p)].size == 0)
        *o++ = *p++;
      // Then the escapes, as many as follow one another.
      while (p < end) {
        if (*p == '\0') {
          // Sixteen, then eight at a time while they last.
          std::uint64_t w[2];
          if (end - p >= 16) {
            std::memcpy(w, p, 16);
            if ((w[0] | w[1]) == 0) {
              o = put_nuls<Script>(o, 16, p + 16, end);
              p += 16;
              continue;
            }
          }
          if (end - p >= 8) {
            std::memcpy(w, p, 8);
            if (w[0] == 0) {
              o = put_nuls<Script>(o, 8, p + 8, end);
              p += 8;
              continue;
            }
          }
          if constexpr (Script) {
            o = put_nuls<Script>(o, 1, p + 1, end);
            ++p;
            continue;
          }
        }
        const Escape& e = kEscapes[static_cast<unsigned char>(*p)];
        if (e.size == 0) break;
        std::memcpy(o, e.text, 6);
        o += e.size;
        ++p;
      }
    }
    *o++ = '"';
    return static_cast<std::size_t>(o - buf);
  });
}

}  // namespace

void append_json_string(std::string_view text, std::string& out) {
  append_string<false>(text, out);
}

void append_script_string(std::string_view text, std::string& out) {
  append_string<true>(text, out);
}

std::string json_parser_message(const std::exception& e) {
  std::string_view m = e.what();
  if (m.starts_with("[json.exception.")) {
    if (auto close = m.find("] "); close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  return std::string(m);
}

bool is_valid_utf8_fast(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

}  // namespace larkspur::store
