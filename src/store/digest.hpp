#pragma once
// SHA-256 as lower-case hexadecimal.

#include <span>
#include <string>
#include <string_view>

namespace larkspur::store {

// Appends each byte as two lower-case hexadecimal digits.
void append_lower_hex(std::string& out, std::span<const unsigned char> bytes);

// The SHA-256 digest of the bytes, 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace larkspur::store
