#pragma once
// The turn commands: send_turn posts a new turn and follows it, attach_turn follows a running
// one. Both stream every event to their `onEvent` channel and answer null when the turn is over.

#include <expected>
#include <functional>

#include "hub/client.hpp"
#include "hub/follow.hpp"
#include "ipc/command_table.hpp"

namespace larkspur::hub {

// Makes the Hub client of one command call (the saved address and token); its failure text is
// the command's error.
using HubClientProvider = std::function<std::expected<HubClient, ClientError>()>;

// send_turn and attach_turn, both async. They block their worker until the turn ends.
void register_commands(ipc::CommandTable& table, HubClientProvider provider,
                       FollowTiming timing = {});

}  // namespace larkspur::hub
