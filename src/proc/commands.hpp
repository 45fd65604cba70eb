#pragma once
// The application's own commands over the background processes: the user's list and stop.

#include "ipc/command_table.hpp"
#include "proc/background.hpp"

namespace larkspur::proc {

// background_list {sessionId?} (plain): the list entries, one chat's or all.
// background_stop {id} (async): the stop answer, or the error text. It may wait a few seconds for
// the process to end, so the dispatcher must run it off the main thread.
void register_commands(ipc::CommandTable& table,
                       BackgroundProcesses& processes = background_processes());

}  // namespace larkspur::proc
