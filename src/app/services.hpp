#pragma once
// What start-up hands to the areas as they register their commands, and the hooks they may set.

#include <functional>
#include <string>
#include <vector>

#include "hub/follow.hpp"
#include "ipc/command_table.hpp"
#include "shell/desktop.hpp"
#include "shell/shell.hpp"
#include "update/pending_update.hpp"

namespace larkspur::app {

struct AppServices {
  shell::Desktop& desktop;
  update::PendingUpdate& pending_update;

  // Runs on the main thread as the event loop ends, before the process exits: ends every
  // background process the agent started. Empty until that area sets it.
  std::function<void()> on_exit;
  // The set-up hook's deep-link steps: links the process began with, then every link handed
  // over later. Empty until the deep-link area sets it.
  std::function<void(shell::Desktop&, std::vector<std::string> links)> on_deep_links;
  // The responder of the workspace page scheme; until set, every request is not found.
  shell::SchemeResponder page_responder;
  // The program's arguments as a restarted program gets them again: without the deep links the
  // process began with (those are handled by now).
  std::vector<std::string> args;
  // Any thread: ends the event loop the ordinary way (the exit hook runs), ending the process.
  std::function<void()> quit;
  // How followed turns time their reconnects; a test build passes short ones.
  hub::FollowTiming follow_timing{};
};

// Every area's commands, into the one table. Areas that need start-up hooks set them here.
void register_all_commands(ipc::CommandTable& table, AppServices& services);

}  // namespace larkspur::app
