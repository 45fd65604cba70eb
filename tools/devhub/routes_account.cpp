// Sign-in, the account and its settings, and the lists the front end reads at start.
#include "devhub/state.hpp"

namespace larkspur::devhub {

// Answers a client's sign-in and start-up calls, mostly with fixed data. Sign-in runs over two
// routes: the start route puts a new id with a count of 0 into hub.login_polls, and the poll route
// raises that count until it hands out hub.options.token, the same token the refresh route
// returns. The poll counts and the extra account fields are read and changed under hub.m, which is
// released before the answer is sent.
void add_account_routes(DevHub::State& hub) {
  auto& s = hub.server;
  s.Get("/health", hub.logged([](auto&, auto& res) { send_json(res, {{"ok", true}}); }, false));

  // Device sign-in.
  s.Post("/auth/login/start",
         hub.logged(
             [&hub](auto&, auto& res) {
               std::string id;
               {
                 // The new id and its zero count are stored under one lock. The id is kept outside
                 // the block so that the answer can be built after the lock is gone.
                 std::lock_guard lock(hub.m);
                 id = hub.next_name("login-");
                 hub.login_polls[id] = 0;
               }
               send_json(res, {{"login_id", id},
                               {"user_code", "DEVH-UB42"},
                               {"verification_uri", hub.base_url() + "/_devhub/verify"},
                               {"interval", 1}});
             },
             false));
  s.Post("/auth/login/poll", hub.logged(
                                 [&hub](auto& req, auto& res) {
                                   // The false argument makes bad JSON come back as a discarded
                                   // value instead of an exception. That value is not an object,
                                   // so the id falls back to an empty string and the lookup below
                                   // decides the answer.
                                   Json body = Json::parse(req.body, nullptr, false);
                                   const std::string id = body.is_object() &&
                                                                  body.contains("login_id") &&
                                                                  body["login_id"].is_string()
                                                              ? body["login_id"]
                                                              : "";
                                   std::unique_lock lock(hub.m);
                                   auto it = hub.login_polls.find(id);
                                   if (it == hub.login_polls.end()) {
                                     lock.unlock();
                                     send_json(res, {{"state", "expired"}});
                                     return;
                                   }
                                   // The count is copied because the iterator must not be used
                                   // after the unlock. The first poll makes it 1 and answers
                                   // pending, the second makes it 2 and gets the token; with
                                   // approve_at_once the first poll gets it. The entry stays, so a
                                   // further poll of the same id answers ok again.
                                   const int polls = ++it->second;
                                   lock.unlock();
                                   if (polls < 2 && !hub.options.approve_at_once) {
                                     send_json(res, {{"state", "pending"}});
                                   } else {
                                     send_json(res, {{"state", "ok"},
                                                     {"token", hub.options.token},
                                                     {"email", "dev@devhub.test"}});
                                   }
                                 },
                                 false));
  s.Post("/auth/logout", hub.logged([](auto&, auto& res) { send_json(res, {{"ok", true}}); }));
  s.Post("/auth/refresh", hub.logged([&hub](auto&, auto& res) {
    send_json(res, {{"token", hub.options.token}});
  }));

  // Account and settings.
  s.Get("/me", hub.logged([&hub](auto&, auto& res) {
    Json me{{"name", "Dev User"},
            {"email", "dev@devhub.test"},
            {"admin", false},
            {"permission_modes", {"ask", "accept_edits", "workspace"}},
            {"modes_note", ""},
            {"token", {{"rotate", false}}}};
    {
      std::lock_guard lock(hub.m);
      // Merges at the top level only: a key in me_extra replaces the whole default value, so a
      // "token" object there replaces the default one rather than adding to it.
      me.update(hub.me_extra);
    }
    send_json(res, me);
  }));
  s.Get("/consent", hub.logged([](auto&, auto& res) {
    send_json(res, {{"accepted", true}, {"version", "1"}, {"text", Json::object()}});
  }));
  s.Post("/consent", hub.logged([](auto&, auto& res) { send_json(res, Json::object()); }));
  s.Get("/policy", hub.logged([](auto&, auto& res) {
    send_json(res, {{"policy",
                     {{"max_mode", "workspace"},
                      {"forbid", Json::array()},
                      {"card", Json::array()},
                      {"own_domains", Json::array()},
                      {"external", "card"},
                      {"day_writes", nullptr},
                      {"turn_s", nullptr}}},
                    {"set", false},
                    {"admin", false},
                    {"modes_note", ""}});
  }));
  for (const char* empty_list : {"/skills/proposals", "/kob/integrations"}) {
    s.Get(empty_list, hub.logged([](auto&, auto& res) { send_json(res, Json::array()); }));
  }
  s.Get("/notes", hub.logged([](auto&, auto& res) { send_json(res, {{"notes", Json::array()}}); }));
}

}  // namespace larkspur::devhub
