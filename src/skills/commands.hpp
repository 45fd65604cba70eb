#pragma once
// The skill commands of the front end: the local configuration and the answers to its notices,
// a local skill's text, and a skill's proposal to the organisation.

#include "ipc/command_table.hpp"
#include "skills/org_fetch.hpp"
#include "store/places.hpp"
#include "store/state_file.hpp"
#include "tools/blocking_pool.hpp"

namespace larkspur::skills {

struct SkillServices {
  store::Places places;
  HubClientSource hub;  // for proposals
  tools::BlockingPool* pool = &tools::blocking_pool();
  store::LockOptions lock = {};
};

void register_commands(ipc::CommandTable& table, SkillServices services);

}  // namespace larkspur::skills
