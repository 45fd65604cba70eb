// The agent's acts with the workspace archives: exporting the folder to the chat as a zip, and
// opening the chat's latest zip as a new folder.
#include "devhub/state.hpp"

namespace larkspur::devhub {

// Asked to export, the agent packs the folder and has it uploaded to the chat.
AgentAct workspace_export_act() {
  return {"workspace export",
          [](std::string_view message) { return message.find("export") != std::string_view::npos; },
          [](AgentTurn& agent) {
            auto exported = agent.call("workspace.export", Json::object());
            std::string file;
            if (exported && exported->value("ok", false))
              file = exported->value("value", Json::object()).value("file_id", "");
            return !agent.stopped() &&
                   agent.say("Exporting the folder: " + AgentTurn::summary(exported) +
                             (file.empty() ? "" : " (" + file + ")") + ".\n\n");
          }};
}

// Asked to import, the agent opens the chat's latest zip as a new folder.
AgentAct workspace_import_act() {
  return {"workspace import",
          [](std::string_view message) { return message.find("import") != std::string_view::npos; },
          [](AgentTurn& agent) {
            std::string file_id;
            {
              auto& hub = agent.hub();
              std::lock_guard lock(hub.m);
              for (const auto& id : hub.sessions[agent.turn().session_id].file_ids)
                if (hub.files[id].name.ends_with(".zip")) file_id = id;
            }
            if (file_id.empty())
              return !agent.stopped() && agent.say("There is no zip in this chat to import.\n\n");
            auto imported = agent.call("workspace.import", Json{{"file_id", file_id}});
            return !agent.stopped() && agent.say("Importing " + file_id + ": " +
                                                 AgentTurn::summary(imported) + ".\n\n");
          }};
}

}  // namespace larkspur::devhub
