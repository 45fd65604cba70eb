#pragma once
// The commands of the application core itself.

#include "app/command_table.hpp"

namespace larkspur::app {

// launch_mark.
void register_commands(CommandTable& table);

}  // namespace larkspur::app
