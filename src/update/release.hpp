#pragma once
// What the Hub says of its latest release, and whether it is newer than the running program.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace larkspur::update {

using Json = nlohmann::json;

using Version = std::array<std::uint64_t, 3>;  // major, minor, patch

// "1.2.3" (white space at both ends ignored): exactly three parts of decimal digits, no sign, no
// leading zero unless the part is "0", each within 64 bits. nullopt for anything else.
std::optional<Version> parse_version(std::string_view text);

// The operating system and processor names the Hub files this program's packages under.
inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";

// The release answer's keys for this system: the download path below "/downloads/" and whether
// the Hub serves an update manifest this program's updater can install.
inline constexpr std::string_view kDownloadPathPointer = "/linux/path";
inline constexpr std::string_view kUpdaterKey = "linux_updater";

// The UpdateInfo of a release answer ({current, version, notes, download_url, installable} in
// that order), or nullopt when the release is not newer than `current` or either version can't
// be read. `installable` is false here.
std::optional<nlohmann::ordered_json> build_update_info(const Json& release, std::string_view base,
                                                        std::string_view current);

// "{base}/updates/{{target}}/{{arch}}/{{current_version}}", the base without trailing "/".
std::string update_endpoint(std::string_view base);

// The endpoint with its variables filled in for this program.
std::string fill_endpoint(std::string_view endpoint, std::string_view current);

}  // namespace larkspur::update
