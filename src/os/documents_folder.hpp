#pragma once
// The user's documents folder as the desktop names it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspur::os {

namespace fs = std::filesystem;

using EnvGet = std::function<std::optional<std::string>(std::string_view)>;

// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default <home>/.config), with
// "$HOME" expanded; a missing, unreadable or relative entry, or one that names the home folder
// itself (the desktop's way of turning the folder off), gives <home>/Documents.
fs::path documents_folder(const EnvGet& env, const fs::path& home);

// The value of XDG_DOCUMENTS_DIR in the text of a user-dirs.dirs file, expanded against `home`;
// nullopt when the file does not set it to "$HOME/..." or an absolute path.
std::optional<fs::path> parse_documents_entry(std::string_view text, const fs::path& home);

}  // namespace larkspur::os
