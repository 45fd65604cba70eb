// The hosted platform as the Hub tells of it: the linked platform account and its organizations,
// the app catalogue, the organization's skills, the connections the desktop reports, the action
// token. POST /_devhub/kob sets any of it ({"account", "orgs", "catalog", "skills",
// "verification_uri"}) for a test.
#include "devhub/state.hpp"

namespace larkspur::devhub {

namespace {

// Plays the hosted platform from one JSON object, hub.kob, which add_kob_routes fills with
// defaults and its handlers read and change under hub.m. The account in it moves from linked to
// unlinked or pending and back, and the skills routes answer only while it is linked with an
// organization chosen. That choice also reaches the connect card, which names the organization in
// its props. A test can overwrite any top-level key, so handlers read many fields with a fallback
// value.
Json skill(std::string_view handle, std::string_view description, Json version, bool is_public,
           std::string_view body, Json files) {
  // The text is a front matter block followed by the body, so the handle and description appear
  // both as fields and inside content. For "invoice-check" it starts with a "---" line, then
  // "name: invoice-check". The version is passed as Json so that it can be a string or a number.
  return Json{{"handle", handle},
              {"description", description},
              {"version", std::move(version)},
              {"public", is_public},
              {"content", "---\nname: " + std::string(handle) + "\ndescription: " +
                              std::string(description) + "\n---\n\n" + std::string(body)},
              {"files", std::move(files)}};
}

// The organization's published skills, each with the SKILL.md and the file names of its detail.
Json default_skills() {
  // The versions differ in type on purpose of the data: "3" and "1" are strings, 2 is a number,
  // and the list route passes each on unchanged.
  return Json::array({
      skill("weekly-news-summary", "Writes a weekly news summary about a company", "3", true,
            "# Weekly news summary\n\nCollect the week's news about the company, then write:\n\n"
            "1. **Headlines**: the three that matter most.\n2. **What changed** since last week.\n"
            "3. Sources, one link each.\n",
            Json::array({"SKILL.md", "templates/summary.md"})),
      skill("invoice-check", "Checks supplier invoices against the purchase orders", "1", false,
            "# Invoice check\n\nMatch every invoice line to its order line and list the ones "
            "that differ in `quantity` or `price`.\n",
            Json::array({"SKILL.md", "scripts/match.py", "reference/suppliers.csv"})),
      skill("onboarding_email", "Drafts the welcome e-mail of a new colleague", 2, true,
            "# Onboarding e-mail\n\nA short, warm e-mail: who to ask, the first week's plan, "
            "the tools to sign in to.\n",
            Json::array({"SKILL.md"})),
  });
}

// The account starts linked but with a null org, so the skills routes answer 409 until PUT
// /kob/account/org has chosen one. "Acme" is the one organization that can be chosen by default.
Json default_kob() {
  return Json{
      {"account", {{"state", "linked"}, {"email", "dev@devhub.test"}, {"org", nullptr}}},
      {"orgs", Json::array({{{"uuid", "0a1b-ff"}, {"name", "Acme"}}})},
      {"catalog", Json::array({{{"slug", "gmail"},
                                {"name", "Gmail"},
                                {"description", "Mail"},
                                {"category", "Communication"},
                                {"connected", false},
                                {"tools", 3},
                                {"triggers", 1}},
                               {{"slug", "slack"},
                                {"name", "Slack"},
                                {"description", "Chat"},
                                {"category", "Communication"},
                                {"connected", false},
                                {"tools", 2},
                                {"triggers", 0}}})},
      {"action_token", {{"configured", false}}},
      {"saved_connections", nullptr},
      {"skills", default_skills()},
  };
}

}  // namespace

void add_kob_routes(DevHub::State& hub) {
  auto& s = hub.server;
  {
    std::lock_guard lock(hub.m);
    hub.kob = default_kob();
  }
  // The return type is deduced as a plain value, so callers get a copy and can walk through it
  // after the lock is released. Handlers capture read by value because this local is gone once the
  // function returns; the hub it refers to must outlive them.
  auto read = [&hub](const char* key) {
    std::lock_guard lock(hub.m);
    return hub.kob[key];
  };
  s.Get("/kob/account", hub.logged([&hub](auto&, auto& res) {
    std::unique_lock lock(hub.m);
    // The read counter moves only while the state is pending, as the && stops before it otherwise.
    // After /kob/link has set it to 0, the first read makes it 1 and still answers pending; the
    // second makes it 2 and answers linked, with no organization chosen. get_ref throws if
    // link_reads holds no integer, so it has to be set along with a pending state.
    Json& account = hub.kob["account"];
    if (account.value("state", "") == "pending" &&
        ++hub.kob["link_reads"].get_ref<Json::number_integer_t&>() >= 2)
      account = {{"state", "linked"}, {"email", "dev@devhub.test"}, {"org", nullptr}};
    const Json answer = account;
    lock.unlock();
    send_json(res, answer);
  }));
  // A device sign-in of the platform account: pending at the first read, linked at the next.
  s.Post("/kob/link", hub.logged([&hub](auto&, auto& res) {
    std::unique_lock lock(hub.m);
    // A verification_uri set through POST /_devhub/kob wins over the hub's own page.
    const std::string uri = hub.kob.value("verification_uri", hub.base_url() + "/_devhub/verify");
    hub.kob["account"] = {
        {"state", "pending"}, {"user_code", "KOBD-EV42"}, {"verification_uri", uri}};
    // Starts the count afresh, so a second sign-in is pending at its first read too.
    hub.kob["link_reads"] = 0;
    lock.unlock();
    send_json(res, {{"user_code", "KOBD-EV42"}, {"verification_uri", uri}});
  }));
  s.Get("/kob/orgs", hub.logged([read](auto&, auto& res) { send_json(res, read("orgs")); }));
  s.Put("/kob/account/org", hub.logged([&hub](auto& req, auto& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    std::unique_lock lock(hub.m);
    for (const auto& org : hub.kob["orgs"]) {
      // A body that is not an object, or has no uuid, matches no organization with a string uuid
      // and ends in the 404 below.
      if (body.is_object() && org["uuid"] == body.value("uuid", Json())) {
        // The whole organization is stored, not just its uuid: skills_of_org checks for an object
        // here, and connect_card_act reads its name.
        hub.kob["account"]["org"] = org;
        lock.unlock();
        return send_json(res, org);
      }
    }
    lock.unlock();
    send_detail(res, 404, "not_found: no such organization");
  }));
  s.Delete("/kob/account", hub.logged([&hub](auto&, auto& res) {
    {
      std::lock_guard lock(hub.m);
      // Clearing org along with the state makes the skills routes answer 409 again.
      hub.kob["account"] = {{"state", "unlinked"}, {"org", nullptr}, {"email", nullptr}};
    }
    res.status = 204;
  }));
  s.Get("/kob/catalog", hub.logged([read](auto&, auto& res) { send_json(res, read("catalog")); }));
  s.Get("/kob/catalog/search", hub.logged([read](auto& req, auto& res) {
    const std::string q = req.get_param_value("q");
    Json rows = Json::array();
    // Matching is a case-sensitive substring test on the name: "mail" finds Gmail, "gmail" does
    // not, and an empty q finds every app. The copy returned by read lives until the loop ends.
    for (const auto& app : read("catalog"))
      if (app.value("name", "").find(q) != std::string::npos)
        rows.push_back({{"slug", app["slug"]}, {"matches", Json::array({app["name"]})}});
    send_json(res, rows);
  }));
  // The pattern would also match "search", so this route has to be registered after
  // /kob/catalog/search: the server tries routes in the order they were added. Every known app
  // gets the same single action.
  s.Get(R"(/kob/catalog/([a-z0-9_]+))", hub.logged([read](auto& req, auto& res) {
    for (const auto& app : read("catalog"))
      if (app["slug"] == req.matches[1].str())
        return send_json(res, {{"triggers", Json::array()},
                               {"actions", Json::array({{{"slug", "send"},
                                                         {"name", "Send"},
                                                         {"description", "Sends a message"}}})}});
    send_detail(res, 404, "not_found: no such app");
  }));
  // The skills of the account's organization: the list without the texts, one skill's detail by
  // its handle. Without a chosen organization there is nothing to list.
  auto skills_of_org = [&hub]() -> std::optional<Json> {
    std::lock_guard lock(hub.m);
    const Json& account = hub.kob["account"];
    // A pending account has no org key at all, and operator[] on a const object needs the key to
    // exist, so contains has to come first. The is_object test then rules out the null of an
    // account with no organization chosen.
    if (account.value("state", "") != "linked" || !account.contains("org") ||
        !account["org"].is_object())
      return std::nullopt;
    return hub.kob["skills"];
  };
  s.Get("/kob/skills", hub.logged([skills_of_org](auto&, auto& res) {
    const auto skills = skills_of_org();
    if (!skills) return send_detail(res, 409, "kob_no_org: choose an organization first");
    Json list = Json::array();
    // The fallback values let a test post skills with fields left out. A missing version is shown
    // as null.
    for (const auto& one : *skills)
      list.push_back({{"handle", one.value("handle", "")},
                      {"description", one.value("description", "")},
                      {"version", one.value("version", Json())},
                      {"public", one.value("public", false)}});
    send_json(res, list);
  }));
  s.Get(R"(/kob/skills/(.+))", hub.logged([skills_of_org](auto& req, auto& res) {
    const auto skills = skills_of_org();
    if (!skills) return send_detail(res, 409, "kob_no_org: choose an organization first");
    for (const auto& one : *skills)
      if (one.value("handle", "") == req.matches[1].str())
        return send_json(res, {{"handle", one["handle"]},
                               {"content", one.value("content", "")},
                               {"files", one.value("files", Json::array())}});
    send_detail(res, 404, "not_found: no such skill");
  }));
  s.Put("/kob/connections", hub.logged([&hub](auto& req, auto& res) {
    {
      std::lock_guard lock(hub.m);
      hub.kob["saved_connections"] = Json::parse(req.body, nullptr, false);
    }
    send_json(res, {{"ok", true}});
  }));
  s.Get("/kob/action-token",
        hub.logged([read](auto&, auto& res) { send_json(res, read("action_token")); }));
  s.Put("/kob/action-token", hub.logged([&hub](auto& req, auto& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    const std::string token = body.is_object() ? body.value("token", "") : "";
    // Besides refusing short tokens, this keeps the subtraction below from going under zero.
    if (token.size() < 8) return send_detail(res, 400, "invalid_token");
    std::lock_guard lock(hub.m);
    // Only the last four characters are kept, not the token: "abcd1234" leaves the hint "1234".
    hub.kob["action_token"] = {{"configured", true}, {"hint", token.substr(token.size() - 4)}};
    send_json(res, hub.kob["action_token"]);
  }));
  s.Delete("/kob/action-token", hub.logged([&hub](auto&, auto& res) {
    {
      std::lock_guard lock(hub.m);
      hub.kob["action_token"] = {{"configured", false}};
    }
    res.status = 204;
  }));

  s.Post("/_devhub/kob", hub.logged(
                             [&hub](auto& req, auto& res) {
                               const Json body = Json::parse(req.body, nullptr, false);
                               if (!body.is_object())
                                 return send_detail(res, 400, "expected an object");
                               std::lock_guard lock(hub.m);
                               // Each key given replaces its whole value, and the other keys stay.
                               // Posting {"account": {"state": "linked"}} therefore also drops the
                               // email and org the account had.
                               for (const auto& [k, v] : body.items())
                                 hub.kob[k] = v;
                               // The answer is the full state, so posting an empty object reads it
                               // without a change, including what the desktop saved as
                               // saved_connections.
                               send_json(res, hub.kob);
                             },
                             false));
}

// Asked to "connect gmail", the agent offers a connect card for Gmail, in the account's
// organization.
AgentAct connect_card_act() {
  // Made of a name, a test on the message and the action itself. The test is case-sensitive, so
  // "Connect Gmail" does not trigger it.
  return {"connect card",
          [](std::string_view message) {
            return message.find("connect gmail") != std::string_view::npos;
          },
          [](AgentTurn& agent) {
            Json org = nullptr;
            {
              // The name is copied out in a block of its own, so hub.m is free again before the
              // agent sends its event and text.
              std::lock_guard lock(agent.hub().m);
              const Json& account = agent.hub().kob["account"];
              if (account.contains("org") && account["org"].is_object())
                org = account["org"]["name"];
            }
            Json props = {{"slug", "gmail"}, {"name", "Gmail"}};
            // Without a chosen organization the key is left out rather than sent as null.
            if (!org.is_null()) props["org"] = org;
            agent.event({{"type", "ui"},
                         {"ui_id", "connect-1"},
                         {"component", "connect"},
                         {"status", "ready"},
                         {"props", props}});
            return agent.say("Here is the connect card.\n\n");
          }};
}

}  // namespace larkspur::devhub
