// The agent's acts with docker compose.
#include "devhub/state.hpp"

namespace larkspur::devhub {

// Asked about docker, the agent starts the folder's compose project.
AgentAct docker_up_act() {
  return {"docker up",
          [](std::string_view message) { return message.find("docker") != std::string_view::npos; },
          [](AgentTurn& agent) {
            auto up = agent.call("cmd.run", Json{{"command", "docker compose up -d"}});
            return !agent.stopped() &&
                   agent.say("Starting the compose project: " + AgentTurn::summary(up) + ".\n\n");
          }};
}

}  // namespace larkspur::devhub
