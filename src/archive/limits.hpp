#pragma once
// The limits of one extraction, and the environment settings they come from.

#include <cstdint>
#include <optional>
#include <string_view>

#include "store/home.hpp"
#include "store/size_text.hpp"

namespace larkspur::archive {

inline constexpr std::uint64_t kGiB = 1ull << 30;
inline constexpr std::uint64_t kMiB = 1ull << 20;
inline constexpr std::uint64_t kRatioFloor = kMiB;  // nothing this small is judged by its ratio

struct ExtractLimits {
  // A file (zip) or the whole stream (tar family) may not decompress to more than its compressed
  // size times this once it passes kRatioFloor. None: no ratio guard.
  std::optional<std::uint64_t> ratio;
  std::uint64_t max_entries = 100000;
  std::uint64_t max_total = 4 * kGiB;     // all files together, declared and written
  std::uint64_t max_per_file = 4 * kGiB;  // one file, declared and written
};

// A zip opened as a new project folder: no ratio guard, 100000 entries, 8 GiB, 4 GiB a file.
inline constexpr ExtractLimits kZipImportLimits{std::nullopt, 100000, 8 * kGiB, 4 * kGiB};

using store::env_u64_or;
using store::parse_size_text;

// Ratio 100; LARKSPUR_EXTRACT_MAX_ENTRIES (100000); LARKSPUR_EXTRACT_MAX_BYTES (4 GiB) as both
// the total and the per-file limit. Read anew at every call.
ExtractLimits extract_limits_from_env(const store::EnvLookup& env = store::process_env());

// The largest archive that is listed or extracted: the larger of LARKSPUR_MAX_DOWNLOAD (2 GiB)
// and the extraction byte limit.
std::uint64_t max_download_bytes(const store::EnvLookup& env = store::process_env());

}  // namespace larkspur::archive
