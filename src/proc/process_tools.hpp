#pragma once
// The agent's command tools as the tool runner calls them by name.

#include "proc/background.hpp"
#include "proc/shell_command.hpp"
#include "tools/tool_runner.hpp"

namespace larkspur::proc {

// Registers cmd.run (no extra environment), cmd.start, cmd.output, cmd.stop and cmd.list. The
// background tools use the chat's session id of the call's context.
void register_tools(tools::ToolTable& table,
                    BackgroundProcesses& processes = background_processes(),
                    RunOptions run_options = {});

}  // namespace larkspur::proc
