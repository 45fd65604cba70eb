#pragma once
// The program's one source of unpredictable bytes: the kernel's random pool.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace larkspur::store {

// Fills `out` from the kernel's pool (getrandom, which waits only until the pool is first
// seeded at boot); false when the kernel refuses, with `out` left unspecified.
bool fill_random(std::span<std::uint8_t> out);

// `bytes` random bytes as lower-case hexadecimal (twice as many digits). Where the pool refuses,
// the digits come from the clock and the process id: unique enough for a name, never a secret.
std::string random_hex(std::size_t bytes);

}  // namespace larkspur::store
