// App previews: the apps the Hub runs for a chat (GET /previews), each served under /p/{id}/, and
// the agent's act that starts one when the message asks for a "preview".
#include "devhub/state.hpp"

namespace larkspur::devhub {

void add_preview_routes(DevHub::State& hub) {
  auto& s = hub.server;
  s.Get("/previews", hub.logged([&hub](auto&, auto& res) {
    std::lock_guard lock(hub.m);
    send_json(res, hub.previews);
  }));
  // The preview's page itself: a frame loads it, so it takes no token.
  s.Get(R"(/p/([A-Za-z0-9-]+)/)", hub.logged(
                                      [](auto& req, auto& res) {
                                        res.set_content(
                                            "<!doctype html><title>Preview</title><h1>The app of " +
                                                std::string(req.matches[1]) + "</h1>",
                                            "text/html; charset=utf-8");
                                      },
                                      false));
}

// Asked for a preview, the agent starts the chat's app on the Hub and says where it runs.
AgentAct app_preview_act() {
  return {
      "app preview",
      [](std::string_view message) { return message.find("preview") != std::string_view::npos; },
      [](AgentTurn& agent) {
        auto& hub = agent.hub();
        std::string url;
        {
          std::lock_guard lock(hub.m);
          const std::string id = hub.next_name("pv-");
          url = hub.base_url() + "/p/" + id + "/";
          hub.previews.push_back(Json{{"preview_id", id},
                                      {"session_id", agent.turn().session_id},
                                      {"state", "running"},
                                      {"url", url}});
        }
        return agent.say("Your app runs at " + url + ".\n\n");
      }};
}

}  // namespace larkspur::devhub
