// The agent's act that ends in an approval: it acts in an outside app through a hosted tool and
// then asks the user's yes before sending anything.
#include "devhub/state.hpp"

namespace larkspur::devhub {

// Asked to "approve", the agent drafts a mail in Gmail (a hosted app action) and ends its reply
// with an approval card for sending it.
AgentAct approval_act() {
  return {
      "approval card",
      [](std::string_view message) { return message.find("approve") != std::string_view::npos; },
      [](AgentTurn& agent) {
        agent.event({{"type", "tool_start"},
                     {"call_id", "app-draft"},
                     {"tool", "app-action"},
                     {"inputs", {{"app", "Gmail"}, {"question", "Draft the weekly update"}}},
                     {"label", "Gmail"},
                     {"summary", "Draft the weekly update"}});
        if (!agent.hub().pause(agent.turn(), milliseconds(100))) return false;
        agent.event({{"type", "tool_end"},
                     {"call_id", "app-draft"},
                     {"tool", "app-action"},
                     {"ok", true},
                     {"kickoff_id", nullptr},
                     {"duration_s", 0.4},
                     {"raw_result_id", nullptr},
                     {"output", "Draft saved"},
                     {"error", ""}});
        if (!agent.say("I drafted the weekly update. Shall I send it?\n\n")) return false;
        agent.event({{"type", "approval"},
                     {"kind", "email.send"},
                     {"text", "I drafted the weekly update. Shall I send it?"},
                     {"title", "Send the weekly update"},
                     {"app", "Gmail"},
                     {"account", "dev@devhub.test"},
                     {"fields", Json::array({{{"name", "To"}, {"value", "team@devhub.test"}},
                                             {{"name", "Subject"}, {"value", "Weekly update"}}})},
                     {"body", "Hello team,\n\nthe release went out on **Tuesday**."}});
        return !agent.stopped();
      }};
}

}  // namespace larkspur::devhub
