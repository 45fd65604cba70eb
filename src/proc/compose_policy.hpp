#pragma once
// The folder policy of a docker compose project, checked before anything is started: mounts,
// build contexts, env files, secrets and configs stay inside the workspace folder; nothing is
// privileged, shares the host's namespaces, devices or docker socket, or uses networks and
// volumes the project does not own; only known service keys are accepted.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspur::proc {

// The problems of a project's resolved configuration (what `docker compose config --format
// json` prints), in the order found; empty means it may start. `folder` is the canonical
// workspace folder. Never fails: a value of an unexpected shape counts as nothing found.
std::vector<std::string> check_compose_policy(const std::filesystem::path& folder,
                                              const nlohmann::json& document);

// Whether the absolute `path` lies inside the canonical `folder`, after ".." is applied by text
// and the deepest existing part is resolved through its links. Relative paths, climbs above the
// root and unreadable paths are outside.
bool path_inside_folder(const std::filesystem::path& folder, std::string_view path);

}  // namespace larkspur::proc
