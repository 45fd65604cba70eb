#pragma once
// The permission commands: read a workspace's mode and rules, change them, and switch a chat to
// Fully free.

#include "app/command_table.hpp"
#include "policy/session_memory.hpp"
#include "store/places.hpp"
#include "store/state_file.hpp"

namespace larkspur::policy {

struct PolicyServices {
  store::Places places;
  SessionMemory* memory = &process_session_memory();
  store::LockOptions lock = {};
};

void register_commands(app::CommandTable& table, PolicyServices services);

}  // namespace larkspur::policy
