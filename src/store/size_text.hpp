#pragma once
// Sizes given as text in environment settings ("4G", "512 MiB", "100000").

#include <cstdint>
#include <optional>
#include <string_view>

#include "store/home.hpp"

namespace larkspur::store {

// Decimal digits with an optional "+", then an optional K, M, G or T and an optional B or iB
// (ASCII case ignored, white space around allowed). None for 0, an overflow or anything else.
std::optional<std::uint64_t> parse_size_text(std::string_view text);

// The variable read as a size text; unset, unreadable or 0 gives `fallback`.
std::uint64_t env_u64_or(std::string_view name, std::uint64_t fallback,
                         const EnvLookup& env = process_env());

}  // namespace larkspur::store
