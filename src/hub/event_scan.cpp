#include "hub/event_scan.hpp"

#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "store/utf8.hpp"

namespace larkspur::hub {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Nonzero when some byte of `w` is below `n` (n <= 128) or equal to `a` or `b`, or has its high
// bit set: a byte a string's plain run must stop at.
constexpr std::uint64_t special_bytes(std::uint64_t w) {
  const std::uint64_t below = (w - kOnes * 0x20) & ~w;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  return (below | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | w) & kHigh;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

unsigned hex4(const char* p) {
  return hex_value(p[0]) << 12 | hex_value(p[1]) << 8 | hex_value(p[2]) << 4 | hex_value(p[3]);
}

}  // namespace

std::string ScannedString::value() const {
  const ScannedString& raw = *this;
  if (!raw.escaped) return std::string(raw.text);
  std::string out;
  out.reserve(raw.text.size());
  const char* p = raw.text.data();
  const char* end = p + raw.text.size();
  while (p < end) {
    if (*p != '\\') {
      out += *p++;
      continue;
    }
    const char e = p[1];
    p += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t c = hex4(p);
        p += 4;
        if (c >= 0xD800 && c <= 0xDBFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (hex4(p + 2) - 0xDC00);
          p += 6;
        }
        store::append_utf8(out, c);
        break;
      }
      default:
        out += e;
        break;  // '"', '\\', '/'
    }
  }
  return out;
}

namespace {

// Whether a number's text holds a finite double, as the parser reads it.
bool finite_number(std::string_view token, bool has_exponent) {
  // Without an exponent, fewer than 309 digits stay below the largest double.
  if (!has_exponent && token.size() <= 300) return true;
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string copy(token);
  return std::isfinite(::strtod_l(copy.c_str(), nullptr, c_locale));
}

// The open containers, innermost last ('{' or '['): held in place up to a depth events rarely
// reach, so reading one costs no allocation.
class OpenContainers {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  char back() const { return size_ <= kInPlace ? in_place_[size_ - 1] : deeper_.back(); }
  void push_back(char c) {
    if (size_ < kInPlace) {
      in_place_[size_] = c;
    } else {
      deeper_.push_back(c);
    }
    ++size_;
  }
  void pop_back() {
    if (size_ > kInPlace) deeper_.pop_back();
    --size_;
  }

 private:
  static constexpr std::size_t kInPlace = 64;
  char in_place_[kInPlace];
  std::vector<char> deeper_;
  std::size_t size_ = 0;
};

bool is_white(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Inlined into the scanner's loops: called between every two tokens, and white space is rare.
[[gnu::always_inline]] inline const char* skip_white(const char* p, const char* end) {
  while (p < end && static_cast<unsigned char>(*p) <= ' ' && is_white(*p))
    ++p;
  return p;
}

#if defined(__SSE2__)
// The bytes of a block of sixteen that may end a string's plain run, one bit each.
[[gnu::always_inline]] inline unsigned stop_bits(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  // The high bit of `x` itself marks the bytes at 0x80 and above.
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, x), _mm_or_si128(quote, slash))));
}
#endif

// The first byte at or after `p` that may end a string's plain run: a quote, a backslash, a
// control byte or one with its high bit set; `end` when there is none. `begin` is where the
// text starts: the last bytes are read in one block that reaches back before `p`.
[[gnu::always_inline]] inline const char* plain_run_end(const char* p, const char* end,
                                                        const char* begin) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    if (const unsigned stops = stop_bits(p)) return p + std::countr_zero(stops);
    p += 16;
  }
  if (p < end && end - begin >= 16) {
    const auto skip = static_cast<unsigned>(16 - (end - p));
    const unsigned stops = stop_bits(end - 16) >> skip;
    return stops != 0 ? p + std::countr_zero(stops) : end;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // Below the first special byte the test is exact: step straight to it.
    if (const std::uint64_t special = special_bytes(w)) return p + std::countr_zero(special) / 8;
    p += 8;
  }
  return p;
}

// Each reader below takes the position where its token begins and answers the position past
// it, or nothing (a null pointer) when the text is not JSON there.

// `p` is past the backslash.
const char* escape(const char* p, const char* end) {
  if (p >= end) return nullptr;
  switch (*p++) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return p;
    case 'u':
      break;
    default:
      return nullptr;
  }
  if (end - p < 4 || !is_hex(p[0]) || !is_hex(p[1]) || !is_hex(p[2]) || !is_hex(p[3]))
    return nullptr;
  const unsigned c = hex4(p);
  p += 4;
  if (c >= 0xDC00 && c <= 0xDFFF) return nullptr;
  if (c < 0xD800 || c > 0xDBFF) return p;
  // A high surrogate: its low half must follow at once.
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !is_hex(p[2]) || !is_hex(p[3]) ||
      !is_hex(p[4]) || !is_hex(p[5]))
    return nullptr;
  const unsigned low = hex4(p + 2);
  if (low < 0xDC00 || low > 0xDFFF) return nullptr;
  return p + 6;
}

// Where a string ends, and whether it holds escapes. Returned in registers: the scanner reads
// strings often, and a struct filled through a pointer costs a stalled load each time.
struct StringEnd {
  // Past the closing quote; null when the text is not a string there.
  const char* p;
  bool escaped;
};

// `p` is at the opening quote. Inlined: most strings of an event are a few bytes long, and a
// call costs more than reading them.
[[gnu::always_inline]] inline StringEnd string(const char* p, const char* end, const char* begin) {
  ++p;
  bool escaped = false;
  for (;;) {
    p = plain_run_end(p, end, begin);
    if (p >= end) return {nullptr, false};
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c == '\\') {
      escaped = true;
      if (!(p = escape(p + 1, end))) return {nullptr, false};
    } else if (c < 0x20) {
      return {nullptr, false};
    } else if (c >= 0x80) {
      const std::string_view rest(p, static_cast<std::size_t>(end - p));
      const int step = store::utf8_step(rest, 0);
      if (step < 0) return {nullptr, false};
      p += step;
    } else {
      ++p;
    }
  }
  return {p + 1, escaped};
}

// A string member of the outermost object, kept as plain values until the end.
struct Slot {
  const char* text = nullptr;
  std::size_t size = 0;
  bool escaped = false;
  bool present = false;

  std::optional<ScannedString> get() const {
    if (!present) return std::nullopt;
    return ScannedString{std::string_view(text, size), escaped};
  }
  // Written into `to` where it lies: a value built aside and copied there would be read back in
  // wider pieces than it was written in, which stalls.
  void put(std::optional<ScannedString>& to) const {
    if (!present) return;
    to.emplace();
    to->text = std::string_view(text, size);
    to->escaped = escaped;
  }
};

const char* number(const char* p, const char* end) {
  const char* start = p;
  if (*p == '-') ++p;
  if (p >= end) return nullptr;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (p < end && is_digit(*p))
      ++p;
  } else {
    return nullptr;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p >= end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p))
      ++p;
  }
  bool exponent = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p))
      ++p;
  }
  if (!finite_number(std::string_view(start, static_cast<std::size_t>(p - start)), exponent))
    return nullptr;
  return p;
}

const char* literal(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() ||
      std::memcmp(p, word.data(), word.size()) != 0)
    return nullptr;
  return p + word.size();
}

// A literal or a number: the end of it, or null where none starts at `p`.
const char* scalar(const char* p, const char* end) {
  switch (*p) {
    case 't':
      return literal(p, end, "true");
    case 'f':
      return literal(p, end, "false");
    case 'n':
      return literal(p, end, "null");
    default:
      return *p == '-' || is_digit(*p) ? number(p, end) : nullptr;
  }
}

bool names(std::string_view key, std::string_view name) {
  return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}

constexpr std::string_view kProto = "__proto__";

// Whether a member's name is "__proto__" once its escapes are decoded: a script's literal gives
// such a name its special meaning however it is written.
bool is_proto_name(const ScannedString& name) {
  if (!name.escaped) return names(name.text, kProto);
  // Each of its nine characters written at most as a six-byte escape.
  if (name.text.size() <= kProto.size() || name.text.size() > 6 * kProto.size()) return false;
  return name.value() == kProto;
}

// The events the Hub sends are flat objects without white space, their values strings,
// numbers and literals: those are read here in one straight pass. Anything else (white space, a
// nested value, a name with escapes, a byte order mark, whatever follows the object, a text that
// is not JSON) is left to scan(): false here means "ask scan()", and an answer put into `head`
// is the one scan() gives.
bool scan_flat_object(std::string_view text, std::optional<EventHead>& head) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p == end || *p != '{') return false;
  ++p;
  Slot type, turn_id;
  bool has_proto_key = false;
  if (p < end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      if (p >= end || *p != '"') return false;
      const StringEnd name = string(p, end, text.data());
      if (!name.p || name.escaped) return false;
      const std::string_view key(p + 1, static_cast<std::size_t>(name.p - p - 2));
      Slot* slot = names(key, "type") ? &type : names(key, "turn_id") ? &turn_id : nullptr;
      if (!slot && names(key, kProto)) has_proto_key = true;
      p = name.p;
      if (p >= end || *p != ':') return false;
      if (++p >= end) return false;
      if (*p == '"') {
        const StringEnd value = string(p, end, text.data());
        if (!value.p) return false;
        if (slot) *slot = {p + 1, static_cast<std::size_t>(value.p - p - 2), value.escaped, true};
        p = value.p;
      } else {
        // The last member of a name counts: one that is not a string hides an earlier one.
        if (slot) slot->present = false;
        p = scalar(p, end);
        if (!p) return false;
      }
      if (p >= end) return false;
      if (*p == ',') {
        ++p;
        continue;
      }
      if (*p != '}') return false;
      ++p;
      break;
    }
  }
  if (p != end) return false;
  head.emplace();
  head->is_object = true;
  type.put(head->type);
  turn_id.put(head->turn_id);
  head->has_proto_key = has_proto_key;
  head->depth = 1;
  return true;
}

std::optional<EventHead> scan(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (end - p >= 1 && static_cast<unsigned char>(*p) == 0xEF) {
    if (end - p < 3 || static_cast<unsigned char>(p[1]) != 0xBB ||
        static_cast<unsigned char>(p[2]) != 0xBF)
      return std::nullopt;
    p += 3;
  }

  enum class Member { none, type, turn_id };
  Slot type, turn_id;
  OpenContainers open;
  Member member = Member::none;
  bool has_proto_key = false;
  std::size_t depth = 0;

  p = skip_white(p, end);
  const bool is_object = p < end && *p == '{';
  for (;;) {
    // A value.
    if (p >= end) return std::nullopt;
    const char c = *p;
    if (member != Member::none) {
      // A member of the outermost object: the last one of each name counts.
      Slot& slot = member == Member::type ? type : turn_id;
      slot.present = false;
      if (c == '"') {
        const StringEnd e = string(p, end, text.data());
        if (!e.p) return std::nullopt;
        slot = {p + 1, static_cast<std::size_t>(e.p - p - 2), e.escaped, true};
        p = e.p;
        goto after_value;
      }
      member = Member::none;
    }
    switch (c) {
      case '{':
        depth = std::max(depth, open.size() + 1);
        p = skip_white(p + 1, end);
        if (p < end && *p == '}') {
          ++p;
          goto after_value;
        }
        open.push_back('{');
        goto member_name;
      case '[':
        depth = std::max(depth, open.size() + 1);
        p = skip_white(p + 1, end);
        if (p < end && *p == ']') {
          ++p;
          goto after_value;
        }
        open.push_back('[');
        continue;
      case '"':
        p = string(p, end, text.data()).p;
        break;
      default:
        p = scalar(p, end);
        break;
    }
    if (!p) return std::nullopt;
    goto after_value;

  member_name:
    // At a member's name, white space skipped.
    {
      if (p >= end || *p != '"') return std::nullopt;
      const StringEnd e = string(p, end, text.data());
      if (!e.p) return std::nullopt;
      const ScannedString name{std::string_view(p + 1, static_cast<std::size_t>(e.p - p - 2)),
                               e.escaped};
      p = skip_white(e.p, end);
      if (p >= end || *p != ':') return std::nullopt;
      p = skip_white(p + 1, end);
      member = Member::none;
      if (is_proto_name(name)) has_proto_key = true;
      if (open.size() == 1 && is_object) {
        std::string decoded;
        std::string_view key = name.text;
        if (name.escaped) key = decoded = name.value();
        if (names(key, "type")) member = Member::type;
        if (names(key, "turn_id")) member = Member::turn_id;
      }
      continue;
    }

  after_value:
    member = Member::none;
    for (;;) {
      p = skip_white(p, end);
      if (open.empty()) {
        if (p < end) return std::nullopt;
        return EventHead{is_object, has_proto_key, static_cast<std::uint32_t>(depth), type.get(),
                         turn_id.get()};
      }
      if (p >= end) return std::nullopt;
      const char close = open.back() == '{' ? '}' : ']';
      if (*p == close) {
        ++p;
        open.pop_back();
        continue;
      }
      if (*p != ',') return std::nullopt;
      p = skip_white(p + 1, end);
      break;
    }
    if (open.back() == '{') goto member_name;
  }
}

}  // namespace

std::optional<EventHead> scan_event_head(std::string_view text) {
  // One value returned, filled where the caller gets it.
  std::optional<EventHead> head;
  if (!scan_flat_object(text, head)) head = scan(text);
  return head;
}

}  // namespace larkspur::hub
