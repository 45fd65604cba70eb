#pragma once
// The workspace commands: the workspace registry, the Larkspur folder and the projects folder.

#include "ipc/command_table.hpp"
#include "os/desktop.hpp"
#include "store/places.hpp"
#include "store/state_file.hpp"
#include "workspaces/workspace_edit.hpp"

namespace larkspur::workspaces {

struct WorkspaceServices {
  store::Places places;          // where the folders are resolved from
  os::Desktop desktop;           // opening and revealing (os::system_desktop() in the program)
  RuleSyntax rules;              // the permission policy's rule checks
  store::LockOptions lock = {};  // lock-file waits
};

void register_commands(ipc::CommandTable& table, WorkspaceServices services);

}  // namespace larkspur::workspaces
