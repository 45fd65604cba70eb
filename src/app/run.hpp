#pragma once
// The process's start-up and its event loop.

#include <functional>
#include <string>
#include <vector>

#include "app/services.hpp"
#include "context/acl.hpp"
#include "ipc/command_table.hpp"

namespace larkspur::app {

struct RunOptions {
  std::vector<std::string> args;  // the command line after the program name
  // Extra commands of a test build, registered after every area's; returns the names to grant
  // to the window "main".
  std::function<std::vector<std::string>(ipc::CommandTable&, AppServices&)> extra_commands;
  // How followed turns time their reconnects (a test build passes short ones).
  hub::FollowTiming follow_timing{};
};

// Starts the program and returns only by ending the process.
[[noreturn]] void run(RunOptions options);

}  // namespace larkspur::app
