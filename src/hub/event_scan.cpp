#include "hub/event_scan.hpp"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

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

// The contents of a string between its quotes, as they stand.
struct Raw {
  std::string_view text;
  bool escaped = false;
};

unsigned hex4(const char* p) {
  return hex_value(p[0]) << 12 | hex_value(p[1]) << 8 | hex_value(p[2]) << 4 | hex_value(p[3]);
}

// The value of a string already checked by the scanner.
std::string decode(const Raw& raw) {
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

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<EventHead> run();

 private:
  enum class Member { none, type, turn_id };

  void skip_white() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
      ++p_;
  }
  bool string(Raw* out);
  bool escape();
  bool number();
  bool literal(std::string_view word);

  const char* p_;
  const char* end_;
};

bool Scanner::escape() {
  // p_ is past the backslash.
  if (p_ >= end_) return false;
  const char e = *p_++;
  switch (e) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  if (end_ - p_ < 4 || !is_hex(p_[0]) || !is_hex(p_[1]) || !is_hex(p_[2]) || !is_hex(p_[3]))
    return false;
  const unsigned c = hex4(p_);
  p_ += 4;
  if (c >= 0xDC00 && c <= 0xDFFF) return false;
  if (c < 0xD800 || c > 0xDBFF) return true;
  // A high surrogate: its low half must follow at once.
  if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u' || !is_hex(p_[2]) || !is_hex(p_[3]) ||
      !is_hex(p_[4]) || !is_hex(p_[5]))
    return false;
  const unsigned low = hex4(p_ + 2);
  if (low < 0xDC00 || low > 0xDFFF) return false;
  p_ += 6;
  return true;
}

bool Scanner::string(Raw* out) {
  // p_ is at the opening quote.
  const char* start = ++p_;
  bool escaped = false;
  for (;;) {
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      // Below the first special byte the test is exact: step straight to it.
      if (const std::uint64_t special = special_bytes(w)) {
        p_ += std::countr_zero(special) / 8;
        break;
      }
      p_ += 8;
    }
    if (p_ >= end_) return false;
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') break;
    if (c == '\\') {
      ++p_;
      escaped = true;
      if (!escape()) return false;
    } else if (c < 0x20) {
      return false;
    } else if (c >= 0x80) {
      const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
      const int step = store::utf8_step(rest, 0);
      if (step < 0) return false;
      p_ += step;
    } else {
      ++p_;
    }
  }
  if (out) *out = {std::string_view(start, static_cast<std::size_t>(p_ - start)), escaped};
  ++p_;
  return true;
}

bool Scanner::number() {
  const char* start = p_;
  if (*p_ == '-') ++p_;
  if (p_ >= end_) return false;
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && is_digit(*p_))
      ++p_;
  } else {
    return false;
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ >= end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_))
      ++p_;
  }
  bool exponent = false;
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    exponent = true;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_))
      ++p_;
  }
  return finite_number(std::string_view(start, static_cast<std::size_t>(p_ - start)), exponent);
}

bool Scanner::literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() ||
      std::memcmp(p_, word.data(), word.size()) != 0)
    return false;
  p_ += word.size();
  return true;
}

std::optional<EventHead> Scanner::run() {
  if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
    if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB ||
        static_cast<unsigned char>(p_[2]) != 0xBF)
      return std::nullopt;
    p_ += 3;
  }

  std::optional<Raw> type, turn_id;
  OpenContainers open;
  Member member = Member::none;

  skip_white();
  const bool is_object = p_ < end_ && *p_ == '{';
  for (;;) {
    // A value.
    if (p_ >= end_) return std::nullopt;
    const char c = *p_;
    if (member != Member::none) {
      // A member of the outermost object: the last one of each name counts.
      auto& slot = member == Member::type ? type : turn_id;
      slot.reset();
      if (c == '"') {
        Raw raw;
        if (!string(&raw)) return std::nullopt;
        slot = raw;
        goto after_value;
      }
      member = Member::none;
    }
    switch (c) {
      case '{':
        ++p_;
        skip_white();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          goto after_value;
        }
        open.push_back('{');
        goto member_name;
      case '[':
        ++p_;
        skip_white();
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          goto after_value;
        }
        open.push_back('[');
        continue;
      case '"':
        if (!string(nullptr)) return std::nullopt;
        goto after_value;
      case 't':
        if (!literal("true")) return std::nullopt;
        goto after_value;
      case 'f':
        if (!literal("false")) return std::nullopt;
        goto after_value;
      case 'n':
        if (!literal("null")) return std::nullopt;
        goto after_value;
      default:
        if (c != '-' && !is_digit(c)) return std::nullopt;
        if (!number()) return std::nullopt;
        goto after_value;
    }

  member_name:
    // At a member's name, white space skipped.
    {
      if (p_ >= end_ || *p_ != '"') return std::nullopt;
      Raw name;
      if (!string(&name)) return std::nullopt;
      skip_white();
      if (p_ >= end_ || *p_ != ':') return std::nullopt;
      ++p_;
      skip_white();
      member = Member::none;
      if (open.size() == 1 && is_object) {
        std::string decoded;
        std::string_view key = name.text;
        if (name.escaped) key = decoded = decode(name);
        if (key == "type") member = Member::type;
        if (key == "turn_id") member = Member::turn_id;
      }
      continue;
    }

  after_value:
    member = Member::none;
    for (;;) {
      skip_white();
      if (open.empty()) {
        // The parser reads a NUL byte where a token may begin as the end of the text.
        if (p_ < end_ && *p_ != '\0') return std::nullopt;
        std::optional<EventHead> head(std::in_place);
        head->is_object = is_object;
        if (type) head->type = decode(*type);
        if (turn_id) head->turn_id = decode(*turn_id);
        return head;
      }
      if (p_ >= end_) return std::nullopt;
      const char close = open.back() == '{' ? '}' : ']';
      if (*p_ == close) {
        ++p_;
        open.pop_back();
        continue;
      }
      if (*p_ != ',') return std::nullopt;
      ++p_;
      skip_white();
      break;
    }
    if (open.back() == '{') goto member_name;
  }
}

}  // namespace

std::optional<EventHead> scan_event_head(std::string_view text) {
  return Scanner(text).run();
}

}  // namespace larkspur::hub
