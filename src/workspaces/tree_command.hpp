#pragma once
// workspaces_tree, the front end's browser of a registered workspace's files. It stands apart
// from the store's other commands because the listing is the agent tools' fs.list, and the tools
// stand on the store.

#include "app/command_table.hpp"
#include "store/places.hpp"

namespace larkspur::store {

void register_tree_command(app::CommandTable& table, Places places);

}  // namespace larkspur::store
