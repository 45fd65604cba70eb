#pragma once
// workspaces_tree, the front end's browser of a registered workspace's files. The listing itself is
// the agent tools' fs.list, which stands on this area (through the permission policy), so the
// program hands it in rather than this area reaching up to the tools.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/command_table.hpp"
#include "store/places.hpp"

namespace larkspur::workspaces {

// Lists `path` inside `folder` as fs.list does; blocks the calling worker thread, never the main
// one. Fails with the tool's own text.
using ListFolder = std::function<std::expected<nlohmann::json, std::string>(
    const std::filesystem::path& folder, std::string_view path)>;

void register_tree_command(ipc::CommandTable& table, store::Places places, ListFolder list);

}  // namespace larkspur::workspaces
