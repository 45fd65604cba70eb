#pragma once
// DEPLOY.md, the deployment guide an export writes as its last entry when the folder has none of
// its own: how to run the folder with Docker compose (or what kind of project it is), the
// compose services, the environment variables to fill in, the agent projects and how they are
// deployed, and what the zip leaves out. Made from the packed list and a few of the folder's
// files (the top-level compose files, the .env examples and the pyproject.toml files), each read
// once and at most 262144 bytes of it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/folder_walk.hpp"

namespace larkspur::archive {

namespace fs = std::filesystem;

// At most the first 262144 bytes of folder/rel; empty when it can't be opened or the bytes
// read are not UTF-8.
std::string read_folder_text_file(const fs::path& folder, std::string_view rel);

// compose.yml, compose.yaml, docker-compose.yml, docker-compose.yaml (ASCII case ignored).
bool is_compose_file_name(std::string_view rel);
// .env.dist, .env.sample, .env.example, .env.template (ASCII case ignored).
bool is_env_example_name(std::string_view rel);

// The keys at the first indentation under the top-level "services:" line.
std::vector<std::string> compose_services(std::string_view text);
// Every name after "${", once, in the order of first mention.
std::vector<std::string> compose_variable_names(std::string_view text);
// The NAME of each "NAME=" line ("export " allowed), in line order.
std::vector<std::string> parse_env_example_names(std::string_view text);

bool is_velmor_project(const fs::path& folder, std::string_view rel);
// The folders (".", or the path before the last "/") of the pyproject.toml files that are
// agent projects.
std::vector<std::string> velmor_project_folders(const fs::path& folder,
                                                const std::vector<std::string>& files);

std::string compose_deploy_md(const fs::path& folder, std::string_view name,
                              const std::vector<std::string>& files, const WalkedFiles& left);

}  // namespace larkspur::archive
