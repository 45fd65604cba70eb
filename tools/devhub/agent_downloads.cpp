// The agent's acts with downloads and the app's .env keys.
#include "devhub/state.hpp"

namespace larkspur::devhub {

// Asked to save a file, the agent puts a file into the chat and has the desktop save it.
AgentAct chat_file_save_act() {
  return {"chat file save",
          [](std::string_view message) {
            return message.find("save the file") != std::string_view::npos;
          },
          [](AgentTurn& agent) {
            auto& hub = agent.hub();
            std::string id;
            {
              std::lock_guard lock(hub.m);
              id = hub.store_file(
                  agent.turn().session_id,
                  StoredFile{"", "notes.txt", "text/plain", "Notes the agent wrote for you.\n"});
            }
            auto saved = agent.call("fs.save", Json{{"file_id", id}, {"path", "saved/notes.txt"}});
            return !agent.stopped() &&
                   agent.say("Saving notes.txt: " + AgentTurn::summary(saved) + ".\n\n");
          }};
}

// Asked to connect the squad, the agent sets the app's two keys in .env.
AgentAct squad_keys_act() {
  return {"squad keys",
          [](std::string_view message) { return message.find("squad") != std::string_view::npos; },
          [](AgentTurn& agent) {
            auto set = agent.call("env.set", Json{{"values",
                                                   {{"SQUAD_URL", "https://squad.devhub.test"},
                                                    {"SQUAD_TOKEN", "devhub-squad-token-3c1d"}}}});
            return !agent.stopped() &&
                   agent.say("Setting the squad's keys: " + AgentTurn::summary(set) + ".\n\n");
          }};
}

}  // namespace larkspur::devhub
