/*
 * Hashes bytes with OpenSSL's SHA-256 and spells the digest out through append_lower_hex.
 */
#include "store/digest.hpp"

#include <openssl/sha.h>

namespace larkspur::store {

// Text already in `out` stays in front. The high half of a byte comes first: 0xAF adds 'a', then
// 'f'.
void append_lower_hex(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  std::string out;
  append_lower_hex(out, md);
  return out;
}

}  // namespace larkspur::store
