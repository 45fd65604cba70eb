#pragma once
// Text measures shared by every tool: the size of a JSON answer as the agent counts it, cutting
// long texts with a visible note, splitting lines, and turning disk bytes into valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/utf8.hpp"

namespace larkspur::tools {

using Json = nlohmann::json;

// The number of characters (Unicode scalar values) of `value` written as JSON with ", " between
// items and ": " after keys. Every result budget is counted with it.
std::size_t json_text_len(const Json& value);

// Unicode scalar values in valid UTF-8 (each byte that is not a continuation byte counts once).
std::size_t char_count(std::string_view text);

// The first `n` characters of `text`; the whole text when it is shorter.
std::string_view take_chars(std::string_view text, std::size_t n);

// The text itself, or its first `n` characters followed by "… [cut: {count} more characters]".
std::string cut_text(std::string_view text, std::size_t n);

// Lines split after each line feed; a carriage return before the line feed goes with it; a
// final line feed adds no empty line; the empty text has no lines.
std::vector<std::string_view> collect_lines(std::string_view text);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal bad subpart).
using store::lossy_utf8;

// `bytes` itself when it is valid UTF-8, else its lossy form kept in `storage`.
std::string_view lossy_utf8_view(std::string_view bytes, std::string& storage);

// `text` without Unicode white space at either end.
std::string_view trim_white(std::string_view text);

}  // namespace larkspur::tools
