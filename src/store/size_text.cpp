/*
 * Converts a size text to bytes by peeling the suffix off an upper-cased copy from the right, then
 * reading what is left as digits; the environment lookup falls back whenever that yields nothing.
 */
#include "store/size_text.hpp"

#include <string>

#include "store/utf8.hpp"

namespace larkspur::store {
namespace {

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && space(s.back()))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::uint64_t> parse_size_text(std::string_view text) {
  std::string t(trim_ascii(text));
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  std::string_view s = t;
  // "IB" has to be tried first, since it also ends in "B" and would leave a stray "I".
  if (s.ends_with("IB"))
    s.remove_suffix(2);
  else if (s.ends_with("B"))
    s.remove_suffix(1);
  std::uint64_t mult = 1;
  if (!s.empty()) {
    switch (s.back()) {
      case 'K':
        mult = 1ull << 10;
        break;
      case 'M':
        mult = 1ull << 20;
        break;
      case 'G':
        mult = 1ull << 30;
        break;
      case 'T':
        mult = 1ull << 40;
        break;
      default:
        break;
    }
    if (mult != 1) s.remove_suffix(1);
  }
  // Allows a gap before the unit: "512 MiB" is now "512" with `mult` 1048576, giving 536870912.
  s = trim_ascii(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying: 1844674407370955161 may still take a 5, but a 6 would wrap.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // The product must fit too: "16777215T" passes, "16777216T" doesn't.
  if (value == 0 || value > UINT64_MAX / mult) return std::nullopt;
  return value * mult;
}

std::uint64_t env_u64_or(std::string_view name, std::uint64_t fallback, const EnvLookup& env) {
  auto value = env(name);
  if (!value || !is_valid_utf8(*value)) return fallback;
  return parse_size_text(*value).value_or(fallback);
}

}  // namespace larkspur::store
