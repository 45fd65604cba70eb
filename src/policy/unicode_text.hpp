#pragma once
// Character-level views of UTF-8 text: rule patterns and settings values are measured and matched
// in Unicode scalar values, not bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace larkspur::policy {

// The text's characters. A byte that does not start a valid sequence becomes one character of
// its own (outside the Unicode range, so it never equals a real character).
std::u32string decode_chars(std::string_view text);

std::string encode_chars(std::u32string_view chars);

bool is_unicode_space(char32_t c);

// Without white space (Unicode's) at either end.
std::string_view trim_unicode(std::string_view text);

std::size_t char_count(std::string_view text);

// The first n characters; the whole text when it is shorter.
std::string take_chars(std::string_view text, std::size_t n);

// The pieces between runs of white space, none empty.
std::vector<std::string> split_unicode_space(std::string_view text);

}  // namespace larkspur::policy
