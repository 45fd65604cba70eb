#pragma once
// The permission commands: read a workspace's mode and rules, change them, and switch a chat to
// Fully free.

#include "ipc/command_table.hpp"
#include "policy/session_memory.hpp"
#include "store/places.hpp"
#include "store/state_file.hpp"

namespace larkspur::policy {

struct PolicyServices {
  store::Places places;
  SessionMemory* memory = &process_session_memory();
  store::LockOptions lock = {};
};

void register_commands(ipc::CommandTable& table, PolicyServices services);

}  // namespace larkspur::policy
