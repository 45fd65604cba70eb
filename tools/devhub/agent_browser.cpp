// The agent's acts with the browser.
#include "devhub/state.hpp"

namespace larkspur::devhub {

// Asked to open a page, the agent reads one with the desktop's browser.
AgentAct browser_fetch_act() {
  return {"browser fetch",
          [](std::string_view message) { return message.find("page") != std::string_view::npos; },
          [](AgentTurn& agent) {
            auto read = agent.call("browser.fetch", Json{{"url", "https://example.com/"}});
            return !agent.stopped() &&
                   agent.say("Opening the page: " + AgentTurn::summary(read) + ".\n\n");
          }};
}

}  // namespace larkspur::devhub
