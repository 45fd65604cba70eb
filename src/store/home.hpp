#pragma once
// Where the program's folders lie: the user's home, the log folder, the configuration and cache
// folders, and the program's own home folder (the one holding settings.json, AGENTS.md, skills/).

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspur::store {

namespace fs = std::filesystem;

// The application identifier: the folder name under the configuration and cache bases.
inline constexpr std::string_view kAppIdentifier = "ai.velmor.larkspur";

// Gives an environment variable's value; unset (or not valid UTF-8) is nullopt.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment as an EnvLookup.
EnvLookup process_env();

// The home folder from the password database for the current user, or nullopt.
std::optional<std::string> password_home();

// The user's home folder: HOME when set and not empty, else the password database entry.
std::optional<fs::path> home_dir(const EnvLookup& env = process_env(),
                                 const std::optional<std::string>& profile = password_home());

// The log folder: $XDG_STATE_HOME/Larkspur/Logs, else <home>/.local/state/Larkspur/Logs.
// nullopt when neither gives a base. Creates nothing.
std::optional<fs::path> log_dir(const EnvLookup& env = process_env(),
                                const std::optional<std::string>& profile = password_home());

// $XDG_CONFIG_HOME/ai.velmor.larkspur (default ~/.config/...). Fails with a text when no base
// folder can be found. Resolved afresh on each call; creates nothing.
std::expected<fs::path, std::string> app_config_dir(
    const EnvLookup& env = process_env(),
    const std::optional<std::string>& profile = password_home());

// $XDG_CACHE_HOME/ai.velmor.larkspur (default ~/.cache/...), like app_config_dir.
std::expected<fs::path, std::string> app_cache_dir(
    const EnvLookup& env = process_env(),
    const std::optional<std::string>& profile = password_home());

// The program's home folder and where it came from. Exactly one of home and error is set.
struct Home {
  std::optional<std::string> home;
  std::optional<std::string> from;     // "LARKSPUR_HOME", "HOME" or "profile_folder"
  std::optional<std::string> warning;  // "larkspur_home_not_absolute"
  std::optional<std::string> error;    // "no_home"

  bool operator==(const Home&) const = default;
};

// Resolution of the program's home folder from any environment and profile folder:
// LARKSPUR_HOME (absolute, taken as the folder itself), else HOME + "/.larkspur", else the
// profile folder + "/.larkspur".
Home resolve_home(const EnvLookup& env, const std::optional<std::string>& profile_folder);

// resolve_home for the running process. Never fails: see Home::error.
Home app_home_dir();

// For each name in order, folder/name when that path exists (its metadata can be read).
std::vector<fs::path> existing_paths_under(const fs::path& folder,
                                           const std::vector<std::string>& names);

}  // namespace larkspur::store
