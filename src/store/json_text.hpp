#pragma once
// JSON text written straight from bytes, the same as the JSON library's compact output, for the
// hot paths that would otherwise build a value only to write it out again.

#include <exception>
#include <string>
#include <string_view>

namespace larkspur::store {

// Appends `text` (valid UTF-8) as a JSON string, quotes included, in one pass: the two-letter
// escapes for quote, backslash, \b \f \n \r \t, "\u00xx" (lower-case hex) for the other control
// characters, every other byte as it stands.
void append_json_string(std::string_view text, std::string& out);

// The same as a string literal of a script the page runs: the JSON text but for NUL, written as
// the script's "\0" ("\x00" before a digit) in place of six bytes. Binary output is mostly NULs.
void append_script_string(std::string_view text, std::string& out);

// The JSON parser's own message of one of its exceptions, without the library's
// "[json.exception.parse_error.101] " prefix.
std::string json_parser_message(const std::exception& e);

// Strict UTF-8 (the same answer as is_valid_utf8), checked many bytes at a time.
bool is_valid_utf8_fast(std::string_view bytes);

}  // namespace larkspur::store
