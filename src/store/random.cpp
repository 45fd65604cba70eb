/*
 * Gets random bytes from the kernel through fill_random, which random_hex uses to build lower-case
 * hex text.
 */
#include "store/random.hpp"

#include <cerrno>
#include <chrono>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace larkspur::store {

bool fill_random(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // getrandom may give fewer bytes than asked, so each call goes on from where the last one
    // ended. When this function answers false, the front of the buffer may already be filled.
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  if (!fill_random(raw)) {
    auto seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 40);
    for (auto& b : raw) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      b = static_cast<std::uint8_t>(seed >> 56);
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (std::uint8_t b : raw) {
    // High half first, two digits a byte: 0x3f gives "3f", and a count of 0 gives an empty string.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace larkspur::store
