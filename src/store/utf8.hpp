#pragma once
// UTF-8 as every area reads it: one step rule, strict validation, and the lossy form.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace larkspur::store {

// Length of the valid UTF-8 sequence at s[i] (1-4), or the length of its maximal bad prefix
// negated (at least 1), following the Unicode standard's replacement rule. No overlong forms,
// no surrogates, nothing past U+10FFFF.
int utf8_step(std::string_view s, std::size_t i);

// The code point at s[i], moving i past it; nullopt (i unchanged) for an invalid sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i);

// Strict UTF-8.
bool is_valid_utf8(std::string_view s);

// The bytes with every invalid sequence replaced by U+FFFD (one per maximal bad subpart).
std::string lossy_utf8(std::string_view bytes);

// Appends code point `c` (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace larkspur::store
