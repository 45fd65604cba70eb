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

#include "archive/limits.hpp"
#include "tools/call_outcome.hpp"

namespace larkspur::skills {

namespace fs = std::filesystem;

// ratio 100, 400 entries, 20 MiB in all, 5 MiB a file.
archive::ExtractLimits package_limits();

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
    const fs::path& archive, const fs::path& destination, const archive::ExtractLimits& limits)>;

// The archive area's tar.gz extraction.
std::expected<void, tools::CallOutcome> unpack_tar_gz(const fs::path& archive,
                                                      const fs::path& destination,
                                                      const archive::ExtractLimits& limits);

// Checks the bytes against the served digest, unpacks them beside a pin, and keeps at most two
// other copies of the skill. The stored folder, or the refusal or failure.
std::expected<fs::path, tools::CallOutcome> cache_org_skill_package(
    const fs::path& home, std::string_view org, std::string_view handle, std::string_view version,
    std::string_view served_digest, std::string_view package,
    const PackageUnpacker& unpack = unpack_tar_gz);

// Which of a skill folder's copies a prune removes: all but the first `keep` of `candidates`
// (newest first) once `just_stored` is left out. Candidates come as names with write times.
struct CacheCopy {
  std::string name;
  std::int64_t written = 0;
};
std::vector<std::string> copies_to_prune(std::vector<CacheCopy> candidates,
                                         std::string_view just_stored, std::size_t keep = 2);

}  // namespace larkspur::skills
