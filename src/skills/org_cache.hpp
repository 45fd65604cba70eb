#pragma once
// Organisation skill packages kept unpacked under <home>/cache/org-skills, one folder per
// organisation, handle, version and package digest, each trusted only beside a pin file naming
// its digest. Reached only by the skill run, which is switched off in this version.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/call_outcome.hpp"

namespace larkspur::skills {

namespace fs = std::filesystem;

// The limits of one extraction: a ratio guard (absent: none), entries, bytes of all files and of
// one file.
struct ExtractLimits {
  std::optional<std::uint64_t> ratio;
  std::uint64_t max_entries = 0;
  std::uint64_t max_total = 0;
  std::uint64_t max_per_file = 0;

  bool operator==(const ExtractLimits&) const = default;
};

// ratio 100, 400 entries, 20 MiB in all, 5 MiB a file.
ExtractLimits package_limits();

// The most bytes a package's decompressed stream may reach: ratio times its size, at least 1 MiB;
// nullopt without a ratio guard (or when the product does not fit).
std::optional<std::uint64_t> decompressed_cap(std::uint64_t package_bytes,
                                              const ExtractLimits& limits);

// Which limit, if any, one more entry of `entry_bytes` breaks after `entries` entries and
// `total_bytes` bytes: "entries", "per_file" or "total".
std::optional<std::string> limit_broken(const ExtractLimits& limits, std::uint64_t entries,
                                        std::uint64_t total_bytes, std::uint64_t entry_bytes);

// ASCII letters, digits, "-", "_", "." and "+" kept, anything else "_"; "_" for a name that ends
// up empty or all dots.
std::string safe_name(std::string_view text);

// <home>/cache/org-skills/<org>/<handle>, both made safe.
fs::path org_skill_folder(const fs::path& home, std::string_view org, std::string_view handle);

// "<version>-<first 12 digits>".
std::string stored_folder_name(std::string_view version, std::string_view digest);

// ".download-{pid}-{pid}-{nanoseconds}".
std::string download_temp_name();

// The served digest, trimmed, equals the package's ignoring ASCII case (an empty one never does).
bool served_digest_matches(std::string_view served, std::string_view actual);

struct CachedOrgSkill {
  fs::path folder;
  std::string sha256;
};

// The stored copy of a version (the one whose path sorts last), or none; every problem reads as
// none.
std::optional<CachedOrgSkill> list_org_skill_cache(const fs::path& home, std::string_view org,
                                                   std::string_view handle,
                                                   std::string_view version);

// Unpacks a tar.gz package into a new folder under the limits, or says why not (the outcome's
// refusal or failure text).
using PackageUnpacker = std::function<std::expected<void, tools::CallOutcome>(
    const fs::path& archive, const fs::path& destination, const ExtractLimits& limits)>;

// Checks the bytes against the served digest, unpacks them beside a pin, and keeps at most two
// other copies of the skill. The stored folder, or the refusal or failure.
std::expected<fs::path, tools::CallOutcome> cache_org_skill_package(
    const fs::path& home, std::string_view org, std::string_view handle, std::string_view version,
    std::string_view served_digest, std::string_view package, const PackageUnpacker& unpack);

// Which of a skill folder's copies a prune removes: all but the first `keep` of `candidates`
// (newest first) once `just_stored` is left out. Candidates come as names with write times.
struct CacheCopy {
  std::string name;
  std::int64_t written = 0;
};
std::vector<std::string> copies_to_prune(std::vector<CacheCopy> candidates,
                                         std::string_view just_stored, std::size_t keep = 2);

}  // namespace larkspur::skills
