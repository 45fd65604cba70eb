#pragma once
// The projects folder, where a chat moved into a new folder gets that folder, and
// projects.json in the configuration folder, which holds the user's choice of it.

#include <dirent.h>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "store/places.hpp"
#include "tools/call_outcome.hpp"

namespace larkspur::workspaces {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxNewFolderNameChars = 80;

struct ProjectsFile {
  std::optional<std::string> projects_dir;
};

// <config>/projects.json.
fs::path projects_file(const fs::path& config_dir);

// The chosen folder text; none for a missing, unreadable or unusable file. Never fails.
std::optional<std::string> read_projects_file(const fs::path& config_dir);

// Creates the folder and replaces projects.json through a temporary file; a file that does not
// read as a projects file is first kept aside as "projects.json.unreadable-<unix seconds>".
std::expected<void, std::string> write_projects_file(const fs::path& config_dir,
                                                     const ProjectsFile& file);

// <home>/Larkspur.
fs::path default_projects_dir(const fs::path& user_home);

// Saves the chosen folder (not created, not tested). Fails with "{dir}: choose a folder" for a
// relative text, "Choose a folder for your projects, not your whole disk or home folder." for
// "/" or the home folder, or the write's error text.
std::expected<fs::path, std::string> set_projects_dir(const fs::path& config_dir,
                                                      std::string_view dir,
                                                      const fs::path& user_home);

// The folder the projects_dir_get command shows; "no home folder" or the config folder's text.
std::expected<std::string, std::string> projects_dir_get(const store::Places& places);
// The projects_dir_set command's body: the folder now chosen, as text.
std::expected<std::string, std::string> projects_dir_set(const store::Places& places,
                                                         std::string_view dir);

// Whether two paths name the same folder: canonical forms (or the paths as given where that
// fails) compared component by component, byte for byte.
bool same_folder(const fs::path& a, const fs::path& b);

// The name between double quotes, with quotation marks, backslashes and control characters
// escaped (\t, \r, \n, \0, \u{..}).
std::string quoted_name(std::string_view name);

// nullopt for a plain new folder's name; else the refusal naming it in quoted form.
std::optional<tools::CallOutcome> check_new_folder_name(std::string_view name);

// Whether an opened listing has no first entry ("." and ".." aside). A failed read counts as
// not empty. Closes the listing in every case.
bool dir_is_empty(DIR* listing);

// The project move's failure texts.
tools::CallOutcome projects_folder_unusable_error(const fs::path& folder, std::error_code error);
tools::CallOutcome folder_create_error(std::string_view name, std::error_code error);
tools::CallOutcome projects_folder_error(std::error_code error);

}  // namespace larkspur::workspaces
