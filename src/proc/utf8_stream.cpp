#include "proc/utf8_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "store/json_text.hpp"

namespace larkspur::proc {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Characters that begin in a word of valid UTF-8: the bytes that are not continuation bytes
// (10xxxxxx), found from each byte's two top bits at once.
int starts_in_word(std::uint64_t w) {
  std::uint64_t continuation = w & ~(w << 1) & kHighBits;
  // One bit per byte at bit 0 of each byte; the multiplication sums them into the top byte.
  return 8 - static_cast<int>(((continuation >> 7) * 0x0101010101010101ull) >> 56);
}

bool in(unsigned char b, unsigned char lo, unsigned char hi) {
  return b >= lo && b <= hi;
}

// Decodes whole sequences of `bytes` into `out`; answers how many bytes were used (the rest is
// an incomplete sequence at the very end).
std::size_t decode_complete(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case; copy them in one go.
    std::size_t j = i;
    // Eight bytes at a time while none has its high bit set.
    while (j + 8 <= bytes.size() && (load_word(bytes.data() + j) & kHighBits) == 0)
      j += 8;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80)
      ++j;
    if (j > i) {
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    Utf8Step s = utf8_step(bytes.substr(i));
    if (s.kind == Utf8Step::Kind::incomplete) return i;
    if (s.kind == Utf8Step::Kind::scalar) {
      out.append(bytes.substr(i, s.length));
    } else {
      out.append(kReplacement);
    }
    i += s.length;
  }
  return i;
}

// The bytes at the end of `bytes` that begin a character without finishing it (valid so far),
// which wait for the next chunk; 0 when there are none.
std::size_t unfinished_tail(std::string_view bytes);

}  // namespace

Utf8Step utf8_step(std::string_view bytes) {
  auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {Utf8Step::Kind::scalar, 1};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (in(b0, 0xC2, 0xDF)) {
    need = 2;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {Utf8Step::Kind::invalid, 1};
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (k >= bytes.size()) return {Utf8Step::Kind::incomplete, k};
    auto b = static_cast<unsigned char>(bytes[k]);
    bool ok = k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
    if (!ok) return {Utf8Step::Kind::invalid, k};
  }
  return {Utf8Step::Kind::scalar, need};
}

namespace {

std::size_t unfinished_tail(std::string_view bytes) {
  // The last character's first byte lies at most three bytes before the end.
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (b < 0xC0) return 0;
    const Utf8Step s = utf8_step(bytes.substr(n - back));
    return s.kind == Utf8Step::Kind::incomplete ? back : 0;
  }
  return 0;
}

}  // namespace

void append_lossy(std::string_view bytes, std::string& out) {
  std::size_t used = decode_complete(bytes, out);
  if (used < bytes.size()) out.append(kReplacement);
}

#if defined(__SSE2__)
namespace {

// Continuation bytes (10xxxxxx) are, as signed bytes, exactly those below -64.
__m128i continuation_bytes(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_cmpgt_epi8(_mm_set1_epi8(-64), x);
}

}  // namespace
#endif

std::size_t utf8_length(std::string_view text) {
  std::size_t i = 0, n = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time; each byte's counter holds at most 255 before it is summed.
  std::size_t continuation = 0;
  while (text.size() - i >= 16) {
    const std::size_t blocks = std::min<std::size_t>((text.size() - i) / 16, 255);
    __m128i counts = _mm_setzero_si128();
    for (std::size_t b = 0; b < blocks; ++b, i += 16)
      counts = _mm_sub_epi8(counts, continuation_bytes(text.data() + i));
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    continuation += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                    static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  n = i - continuation;
#endif
  for (; i + 8 <= text.size(); i += 8)
    n += static_cast<std::size_t>(starts_in_word(load_word(text.data() + i)));
  for (; i < text.size(); ++i)
    n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return n;
}

std::size_t utf8_offset(std::string_view text, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= text.size(); i += 16) {
    // The block's continuation bytes counted in two halves (no popcount instruction assumed).
    const __m128i ones = _mm_and_si128(continuation_bytes(text.data() + i), _mm_set1_epi8(1));
    const __m128i sums = _mm_sad_epu8(ones, _mm_setzero_si128());
    const auto starts = 16 - static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) -
                        static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    if (starts > n) break;  // character n begins inside this block
    n -= starts;
  }
#endif
  for (; i + 8 <= text.size(); i += 8) {
    auto starts = static_cast<std::size_t>(starts_in_word(load_word(text.data() + i)));
    if (starts > n) break;  // character n begins inside this word
    n -= starts;
  }
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == 0) return i;
      --n;
    }
  }
  return text.size();
}

void Utf8Decoder::decode(std::string_view bytes, std::string& out) {
  out.clear();
  // Complete the pending sequence first, then decode the chunk in place.
  while (pending_size_ > 0 && !bytes.empty()) {
    pending_[pending_size_++] = bytes.front();
    bytes.remove_prefix(1);
    Utf8Step s = utf8_step({pending_, pending_size_});
    if (s.kind == Utf8Step::Kind::incomplete) continue;
    if (s.kind == Utf8Step::Kind::scalar) {
      out.append(pending_, s.length);
      pending_size_ = 0;
    } else {
      // The bad prefix becomes one replacement; bytes after it are decoded afresh.
      out.append(kReplacement);
      std::string_view rest(pending_ + s.length, pending_size_ - s.length);
      std::string tail(rest);
      pending_size_ = 0;
      std::size_t used = decode_complete(tail, out);
      for (std::size_t k = used; k < tail.size(); ++k)
        pending_[pending_size_++] = tail[k];
    }
  }
  // Nearly every chunk is valid text, perhaps ending inside a character: one check many bytes
  // at a time, one append. Only a chunk with bad bytes takes the careful path.
  const std::size_t whole = bytes.size() - unfinished_tail(bytes);
  std::size_t used = whole;
  if (store::is_valid_utf8_fast(bytes.substr(0, whole))) {
    out.append(bytes.substr(0, whole));
  } else {
    used = decode_complete(bytes, out);
  }
  for (std::size_t k = used; k < bytes.size(); ++k)
    pending_[pending_size_++] = bytes[k];
}

void Utf8Decoder::finish(std::string& out) {
  out.clear();
  if (pending_size_ > 0) append_lossy({pending_, pending_size_}, out);
  pending_size_ = 0;
}

}  // namespace larkspur::proc

namespace larkspur::proc {
namespace {

// The code point at the front of valid UTF-8 text, and its length in bytes.
std::pair<char32_t, std::size_t> code_point(std::string_view t) {
  auto b0 = static_cast<unsigned char>(t[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  if (n > t.size()) return {0xFFFD, t.size()};
  char32_t c = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k)
    c = (c << 6) | (static_cast<unsigned char>(t[k]) & 0x3F);
  return {c, n};
}

// Byte length of the white-space character ending at `end`, or 0.
std::size_t white_space_before(std::string_view t, std::size_t end) {
  std::size_t start = end;
  while (start > 0) {
    --start;
    if ((static_cast<unsigned char>(t[start]) & 0xC0) != 0x80) break;
  }
  auto [c, n] = code_point(t.substr(start, end - start));
  return (n == end - start && is_white_space(c)) ? n : 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto [c, n] = code_point(text);
    if (!is_white_space(c)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t n = white_space_before(text, text.size());
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string_view first_word(std::string_view text) {
  text = trim_white_space(text);
  std::size_t i = 0;
  while (i < text.size()) {
    auto [c, n] = code_point(text.substr(i));
    if (is_white_space(c)) break;
    i += n;
  }
  return text.substr(0, i);
}

}  // namespace larkspur::proc
