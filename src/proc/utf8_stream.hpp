#pragma once
// UTF-8 decoding of child output: byte chunks in, valid text out, with U+FFFD for bad bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace larkspur::proc {

// One step of decoding at the front of `bytes`.
struct Utf8Step {
  enum class Kind { scalar, invalid, incomplete };
  Kind kind;
  std::size_t length;  // bytes consumed; for `incomplete`, the bytes present (all valid so far)
};

// Classifies the sequence at the front of a non-empty `bytes`. An invalid sequence consumes its
// longest valid prefix (at least one byte), so each bad run becomes exactly one U+FFFD.
Utf8Step utf8_step(std::string_view bytes);

// Appends `bytes` to `out` with every invalid sequence (and an incomplete one at the end)
// replaced by U+FFFD.
void append_lossy(std::string_view bytes, std::string& out);

// Characters (Unicode scalar values) of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Byte offset of character `n` of valid UTF-8 text; text.size() when it holds fewer.
std::size_t utf8_offset(std::string_view text, std::size_t n);

// Decodes a byte stream that arrives in arbitrary chunks: a character split between two chunks
// comes out whole with the second one.
class Utf8Decoder {
 public:
  // Decodes `bytes` after what is pending into `out` (cleared first); an incomplete sequence at
  // the end stays pending.
  void decode(std::string_view bytes, std::string& out);
  // At the end of the stream: what is still pending, as replacement characters.
  void finish(std::string& out);

 private:
  char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

}  // namespace larkspur::proc

namespace larkspur::proc {

// Whether a code point is Unicode white space.
bool is_white_space(char32_t c);

// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// The first run of non-white-space characters of `text` (valid UTF-8), after any leading white
// space; empty when there is none.
std::string_view first_word(std::string_view text);

}  // namespace larkspur::proc
