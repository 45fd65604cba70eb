// The agent's acts with the file tools.
#include "devhub/state.hpp"

namespace larkspur::devhub {

// Asked for the secret settings, the agent tries to read .env, which the desktop must refuse.
AgentAct secret_read_act() {
  return {"secret read",
          [](std::string_view message) { return message.find("secret") != std::string_view::npos; },
          [](AgentTurn& agent) {
            auto secret = agent.call("fs.read", Json{{"path", ".env"}});
            return !agent.stopped() &&
                   agent.say("Reading .env: " + AgentTurn::summary(secret) + ".\n\n");
          }};
}

// Asked to write, the agent writes a note into the folder.
AgentAct file_write_act() {
  return {"file write",
          [](std::string_view message) { return message.find("write") != std::string_view::npos; },
          [](AgentTurn& agent) {
            auto written = agent.call(
                "fs.write",
                Json{{"path", "devhub-note.md"}, {"content", "# A note from the stand-in Hub\n"}});
            return !agent.stopped() &&
                   agent.say("Writing devhub-note.md: " + AgentTurn::summary(written) + ".\n\n");
          }};
}

}  // namespace larkspur::devhub
