#pragma once
// settings.json in the application configuration folder: which Hub the program talks to.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspur::signin {

namespace fs = std::filesystem;

// The hosted Hub, proposed whenever no address is known yet.
inline constexpr std::string_view kDefaultHubUrl = "https://hub.velmor.ai";

inline constexpr std::string_view kSettingsFileName = "settings.json";

struct Settings {
  std::string hub_url;  // as the user gave it, trailing "/" included

  bool operator==(const Settings&) const = default;
};

// Built-in addresses of Hubs that have moved, and where they went.
struct HubUrlMigration {
  std::string_view retired;
  std::string_view replacement;
};
inline constexpr std::array<HubUrlMigration, 2> kHubUrlMigrations{{
    {"http://10.42.0.8:8470", kDefaultHubUrl},
    {"http://larkspur-hub.tail5c2e1.ts.net:8470", kDefaultHubUrl},
}};

// The address to use for a stored one: a retired address (compared byte for byte after its
// trailing "/" are dropped) becomes its replacement; anything else stays exactly as stored.
std::string migrate_hub_url(std::string_view stored);

// A settings.json text as a Settings: a JSON object holding "hub_url" once as a string (other
// keys skipped), or an array of exactly that one string. nullopt for anything else.
std::optional<Settings> parse_settings_text(std::string_view text);

// The file's bytes: {"hub_url": ...} pretty with two spaces, no final line break.
std::string settings_file_text(const Settings& settings);

// folder/settings.json, its address migrated. Never fails: a missing, unreadable, non-UTF-8 or
// malformed file gives nullopt. The file itself is never changed here.
std::optional<Settings> load_settings_file(const fs::path& folder);

// Writes folder/settings.json (creating the folder) through a temporary file and a rename. A
// file already there that doesn't parse is first moved aside as
// "settings.json.unreadable-{unix seconds}" so nothing the user wrote is lost. A folder that
// can't be made or a file that can't be written fails with the system's error text alone ("No
// space left on device"); a file that can't be moved aside, with "{path}: {system error}".
std::expected<void, std::string> save_settings_file(const fs::path& folder,
                                                    const Settings& settings);

}  // namespace larkspur::signin
