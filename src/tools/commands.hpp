#pragma once
// The agent-tool commands: client_call, the chat's change log (changes_list, changes_diff,
// changes_undo) and the instruction files (workspace_instructions,
// workspace_nested_instructions). Their file work runs on the blocking pool.

#include "ipc/command_table.hpp"
#include "tools/client_calls.hpp"
#include "tools/file_reads.hpp"

namespace larkspur::tools {

// `services.tools` is the table client_call runs allowed calls with; without one, a table of the
// file tools is made.
void register_commands(ipc::CommandTable& table, ClientCallServices services);

// A table with the file tools: fs.list, fs.read, fs.search, fs.write, fs.edit, fs.delete;
// fs.read lists archives through `archives` when given.
void register_file_tools(ToolTable& table, ArchiveReader archives = {});

}  // namespace larkspur::tools
