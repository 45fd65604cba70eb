// The agent's acts that the panels show: a reply with a chart and a table, and a background
// command.
#include "devhub/state.hpp"
#include "store/path_text.hpp"

namespace larkspur::devhub {

namespace {

void card(AgentTurn& agent, const std::string& id, const std::string& component,
          const std::string& status, Json props) {
  agent.event(Json{{"type", "ui"},
                   {"ui_id", id},
                   {"component", component},
                   {"status", status},
                   {"props", std::move(props)},
                   {"reason", ""}});
}

}  // namespace

// Asked for a chart, the agent draws one (first as a placeholder) and a table of the same numbers.
AgentAct cards_act() {
  return {
      "chart and table",
      [](std::string_view message) { return message.find("chart") != std::string_view::npos; },
      [](AgentTurn& agent) {
        if (!agent.say("Here are the quarter's numbers.\n\n")) return false;
        card(agent, "ui-chart", "chart", "drawing", Json::object());
        card(agent, "ui-table", "table", "drawing", Json::object());
        if (!agent.hub().pause(agent.turn(), milliseconds(150))) return false;
        card(agent, "ui-chart", "chart", "ready",
             {{"kind", "bar"},
              {"title", "Revenue by quarter"},
              {"unit", "€ k"},
              {"labels", {"Q1", "Q2", "Q3", "Q4"}},
              {"series",
               Json::array({{{"name", "2025"}, {"values", {120, 135.5, 160, 172}}},
                            {{"name", "2026"}, {"values", {140, 151, nullptr, 190.25}}}})}});
        card(agent, "ui-table", "table", "ready",
             {{"title", "Revenue (€ k)"},
              {"columns", {"Quarter", "2025", "2026"}},
              {"rows", Json::array({Json::array({"Q1", 120, 140}), Json::array({"Q2", 135.5, 151}),
                                    Json::array({"Q3", 160, nullptr}),
                                    Json::array({"Q4", 172, 190.25})})}});
        return !agent.stopped();
      }};
}

// Asked to run something in the background, the agent starts a long command in the folder.
AgentAct background_act() {
  return {
      "background command",
      [](std::string_view message) { return message.find("background") != std::string_view::npos; },
      [](AgentTurn& agent) {
        auto started = agent.call(
            "cmd.start",
            Json{{"command", "echo devhub-background-started; exec sleep 600"}, {"wait_s", 1}});
        // The command's first output, as the agent reads it from the answer.
        std::string printed;
        if (started && started->contains("value") && (*started)["value"].is_object())
          printed = (*started)["value"].value("output", "");
        while (!printed.empty() && (printed.back() == '\n' || printed.back() == ' '))
          printed.pop_back();
        return !agent.stopped() &&
               agent.say(
                   "Starting the background command: " + AgentTurn::summary(started) +
                   (printed.empty() ? "" : "; it printed " + store::first_bytes(printed, 200)) +
                   ".\n\n");
      }};
}

}  // namespace larkspur::devhub
