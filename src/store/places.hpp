#pragma once
// The environment a command resolves its folders from. Commands take one so that tests (and
// worker processes) can point every folder at a temporary tree without touching the process
// environment.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "store/home.hpp"

namespace larkspur::store {

struct Places {
  EnvLookup env = process_env();
  std::optional<std::string> profile = password_home();

  // app_config_dir of this environment; fails with its text.
  std::expected<fs::path, std::string> config_dir() const { return app_config_dir(env, profile); }
  // The program's home folder (resolve_home of this environment).
  Home home() const { return resolve_home(env, profile); }
  // The user's home folder (home_dir of this environment).
  std::optional<fs::path> user_home() const { return home_dir(env, profile); }
};

}  // namespace larkspur::store
