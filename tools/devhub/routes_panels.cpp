// What the settings panes, the Activity panel and the organisation map read and change: signed-in
// devices, memory, assistants, the activity record with its cursor, schedules, Stop all, the
// schedules notices and the organisation's map. A small fixed organisation, kept in memory.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <set>

#include "devhub/state.hpp"

namespace larkspur::devhub {

namespace {

// Serves the panels from one PanelData, created when the routes are added and shared by the
// handlers through a shared_ptr. Handlers change it in place under its own mutex, so a deleted
// device, a new assistant or a stop shows in later reads until the process ends. The activity
// route also asks the hub for its newest chat, taking hub.m and releasing it before the panel
// mutex. The organization map and the automation details are built anew for each request and keep
// no state.
constexpr std::size_t kActivityPage = 10;

// Every field is guarded by m, which is separate from hub.m. The activity and schedules start
// empty here and are filled by add_panel_routes before any handler can see them.
struct PanelData {
  std::mutex m;
  Json devices = Json::array({
      {{"id", "d-1"},
       {"label", "this computer"},
       {"current", true},
       {"last_used_at", "2026-01-01T00:00:00Z"},
       {"created_at", "2026-01-01T00:00:00Z"}},
      {{"id", "d/2"},
       {"label", "Old laptop"},
       {"current", false},
       {"last_used_at", nullptr},
       {"created_at", "2025-11-20T08:00:00Z"}},
  });
  Json memory = Json::array({
      {{"id", "m-1"},
       {"content", "Works on the Acme account"},
       {"created_at", "2026-01-02T09:00:00Z"}},
      {{"id", "m-2"},
       {"content", "Prefers tables over prose"},
       {"created_at", "2026-01-03T09:00:00Z"}},
  });
  std::vector<Json> assistants;
  // Only ever goes up, so the id of a deleted assistant is not given out again: after as-1 is
  // deleted, the next one is as-2.
  int next_assistant = 1;
  Json activity = Json::array();
  // The records that came from a chat: they name the chat last given a turn, when there is one.
  std::set<std::string> from_chat = {"act-100"};
  Json schedules = Json::array();
  // "user" and "org" each hold an object while that scope is stopped and null otherwise. "stopped"
  // has to be true exactly when at least one of them is not null; the two handlers that change
  // them keep it so.
  Json stop = {{"stopped", false}, {"user", nullptr}, {"org", nullptr}, {"org_admin", true}};
  Json notices = Json::array({
      {{"id", 3}, {"text", "Weekly digest failed twice: its mailbox needs signing in again"}},
  });
  // The highest notice id acknowledged so far. At 0 the notice with id 3 is still shown.
  std::int64_t notices_seen = 0;
};

// Formats in UTC, as the trailing Z says. gmtime_r fills the caller's own struct, so handlers on
// several threads don't share a buffer. A four-digit year needs 20 characters and the terminator,
// which fits in 32; 0 gives "1970-01-01T00:00:00Z".
std::string iso_time(std::time_t t) {
  char buf[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::time_t now_s() {
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// 25 records, newest first, across the categories; one failed. The chat the first came from is
// filled in as it is read (PanelData::from_chat).
Json activity_records() {
  static const char* const categories[] = {"write",     "send",     "run",     "deploy", "schedule",
                                           "workspace", "approval", "refusal", "stop"};
  Json items = Json::array();
  const std::time_t now = now_s();
  for (int i = 0; i < 25; ++i) {
    // The 9 has to match the length of the list above. Over 25 records the first seven categories
    // come up three times, "refusal" and "stop" twice.
    const std::string category = categories[i % 9];
    // Ids count down as records get older, ten minutes apart: i = 0 is act-100 from ten minutes
    // ago, i = 1 is act-99, the failed one, and i = 24 is act-76 with category "approval".
    // PanelData::from_chat names act-100, so the numbering must keep that id.
    Json item = {{"id", "act-" + std::to_string(100 - i)},
                 {"title", "Record " + std::to_string(i + 1) + " (" + category + ")"},
                 {"at", iso_time(now - 600 * (i + 1))},
                 {"category", category},
                 {"ok", i != 1},
                 {"detail", i == 1 ? Json{{"error", "the mail bounced"}} : Json::object()}};
    items.push_back(std::move(item));
  }
  return items;
}

// The times are worked out once, when the routes are added, and don't move on afterwards: the next
// runs lie a day and half an hour after that moment. One schedule is paused, so there is something
// to resume.
Json schedule_records() {
  const std::time_t now = now_s();
  return Json::array({
      {{"id", "sch-1"},
       {"automation", "Weekly digest"},
       {"when", "Mondays at 9:00"},
       {"paused", {{"reason", "failing"}, {"said", "it failed twice in a row"}}},
       {"next_run_at", iso_time(now + 86400)},
       {"last_run", {{"status", "failed"}, {"error", "the mailbox needs signing in again"}}}},
      {{"id", "sch-2"},
       {"automation", "Invoice sync"},
       {"when", "every hour"},
       {"paused", nullptr},
       {"next_run_at", iso_time(now + 1800)},
       {"last_run", {{"status", "ok"}, {"error", nullptr}}}},
  });
}

// The organisation's map: a few automations running, one failed, and their people and tools.
Json org_map(int automations) {
  const std::time_t now = now_s();
  Json list = Json::array();
  for (int i = 0; i < automations; ++i) {
    Json a = {{"uuid", "auto-" + std::to_string(i + 1)},
              {"name", "Automation " + std::to_string(i + 1)},
              {"online", i % 11 != 10},
              {"status", i % 11 == 10 ? "Paused by an admin" : "Online"}};
    // The first test that fits decides the run, so i = 10, which meets all three, is running. For
    // the first five automations this gives running, finished, no run, failed, finished. One that
    // meets no test has no "run" key at all.
    if (i % 5 == 0) {
      a["run"] = {{"state", "running"}, {"started_at", iso_time(now - 90 - i)}};
    } else if (i % 7 == 3) {
      a["run"] = {{"state", "failed"},
                  {"started_at", iso_time(now - 7200)},
                  {"finished_at", iso_time(now - 7000)}};
    } else if (i % 3 == 1) {
      a["run"] = {{"state", "finished"},
                  {"started_at", iso_time(now - 4000 - i)},
                  {"finished_at", iso_time(now - 3600 - i)}};
    }
    list.push_back(std::move(a));
  }
  // The size checks matter because operator[] on a non-const array adds missing elements, so an
  // empty map would otherwise gain an entry.
  if (automations > 0) list[0]["name"] = "Weekly digest";
  if (automations > 1) list[1]["name"] = "Invoice sync";
  return {{"automations", list},
          {"agents", Json::array({{{"name", "Writer"}, {"role", "writer"}},
                                  {{"name", "Checker"}, {"role", "reviewer"}},
                                  {{"name", "Planner"}, {"role", "Planner"}}})},
          {"apps", Json::array({{{"slug", "gmail"}, {"name", "Gmail"}},
                                {{"slug", "google_sheets"}, {"name", "Google Sheets"}},
                                {{"slug", "slack"}, {"name", "Slack"}}})},
          {"tools", Json::array({{{"handle", "mail.send"}, {"name", "Send mail"}},
                                 {{"handle", "sheet.read"}, {"name", "Read a sheet"}}})},
          {"notes", Json::array()},
          {"at", static_cast<double>(now)}};
}

// Answers for any uuid, without checking that the map holds it. "auto-1" gets the name it has in
// the map; any other uuid is returned as the name.
Json automation_detail(const std::string& uuid) {
  const std::time_t now = now_s();
  return {{"name", uuid == "auto-1" ? "Weekly digest" : uuid},
          {"status", "Online"},
          {"live", {{"agent", "writer"}, {"task", "draft"}, {"tool", "Send mail"}}},
          {"graph",
           Json::array(
               {{{"role", "writer"},
                 {"tasks",
                  Json::array(
                      {{{"name", "draft"},
                        {"tools", Json::array({{{"name", "Read a sheet"}, {"app", "Google Sheets"}},
                                               {{"name", "Send mail"}, {"app", "Gmail"}}})}}})}},
                {{"role", "reviewer"},
                 {"tasks", Json::array({{{"name", "check"}, {"tools", Json::array()}}})}}})},
          {"inputs", Json::array({"week", "recipients"})},
          {"runs", Json::array({{{"id", "run-2"},
                                 {"state", "running"},
                                 {"started_at", iso_time(now - 90)},
                                 {"error", nullptr}},
                                {{"id", "run-1"},
                                 {"state", "failed"},
                                 {"started_at", iso_time(now - 86400)},
                                 {"error", "quota reached"}}})},
          {"notes", Json::array()}};
}

// The chat listed first (the one made or given a turn last), without its messages.
std::optional<Session> newest_chat(DevHub::State& hub) {
  // Takes hub.m itself, so a caller must not already hold it. The pointer below refers into
  // hub.sessions and is used only while this lock lasts.
  std::lock_guard lock(hub.m);
  const std::pair<const std::string, Session>* newest = nullptr;
  for (const auto& entry : hub.sessions) {
    // The comparison is strict, so of two chats with the same updated_at the first in map order
    // stays.
    if (!newest || entry.second.updated_at > newest->second.updated_at) newest = &entry;
  }
  if (!newest) return std::nullopt;
  Session out;
  out.id = newest->first;
  out.title = newest->second.title;
  return out;
}

// Bad JSON and anything but an object, such as an array, become an empty object. Handlers can then
// look up keys without a check of their own, and a bad body acts like one with no fields.
Json body_of(const httplib::Request& req) {
  Json body = Json::parse(req.body, nullptr, false);
  return body.is_object() ? body : Json::object();
}

// A missing key, a null and a value of another type all give an empty string, so no caller has to
// handle a type error.
std::string text_of(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// An assistant as the Hub keeps it, from a create or update body.
void apply_assistant(Json& a, const Json& body) {
  // Only these keys are taken over, so a body cannot change "id" or "editable". A key left out
  // keeps its present value, which makes the same function fit for updates; a key given as null
  // does set null.
  for (const char* key : {"name", "emoji", "description", "instructions", "starters", "tier",
                          "apps", "note_ids", "scope"}) {
    if (body.contains(key)) a[key] = body[key];
  }
}

}  // namespace

void add_panel_routes(DevHub::State& hub) {
  auto& s = hub.server;
  // Each handler captures this pointer by value, so the data lives as long as the handlers do,
  // beyond the end of this function.
  auto data = std::make_shared<PanelData>();
  data->activity = activity_records();
  data->schedules = schedule_records();
  // Copied now, so a later change to the option does not reach the map route.
  const int automations = hub.options.map_automations;

  // Signed-in devices and memory.
  s.Get("/auth/devices", hub.logged([data](auto&, auto& res) {
    std::lock_guard lock(data->m);
    send_json(res, data->devices);
  }));
  s.Delete(R"(/auth/devices/(.+))", hub.logged([data](auto& req, auto& res) {
    std::lock_guard lock(data->m);
    // The route captures with (.+), so an id with a slash in it, such as "d/2", fits. The false
    // argument leaves a plus sign as it is instead of turning it into a space.
    const std::string id = httplib::detail::decode_url(req.matches[1], false);
    auto& list = data->devices;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)["id"] == id) {
        if ((*it)["current"] == true) return send_detail(res, 409, "this is the current device");
        // Erasing invalidates the loop's iterators, so the handler has to return right after it.
        list.erase(it);
        res.status = 204;
        return;
      }
    }
    send_detail(res, 404, "no such device");
  }));
  s.Get("/memory", hub.logged([data](auto&, auto& res) {
    std::lock_guard lock(data->m);
    send_json(res, data->memory);
  }));
  s.Delete(R"(/memory/(.+))", hub.logged([data](auto& req, auto& res) {
    std::lock_guard lock(data->m);
    const std::string id = httplib::detail::decode_url(req.matches[1], false);
    auto& list = data->memory;
    const auto before = list.size();
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const Json& m) { return m["id"] == id; }),
        list.end());
    // An unchanged size means that no entry had this id.
    if (list.size() == before) return send_detail(res, 404, "no such memory");
    res.status = 204;
  }));

  // Assistants.
  s.Get("/assistants", hub.logged([data](auto&, auto& res) {
    std::lock_guard lock(data->m);
    send_json(res, {{"assistants", data->assistants}, {"admin", false}});
  }));
  s.Post("/assistants", hub.logged([data](auto& req, auto& res) {
    const Json body = body_of(req);
    // Both checks come before the id is drawn below, so a refused body uses up no number. A name
    // that is not a string counts as empty.
    if (text_of(body, "name").empty())
      return send_detail(res, 422, "invalid_assistant: a name is needed");
    if (text_of(body, "instructions").find("sk-") != std::string::npos)
      return send_detail(res, 422, "invalid_assistant: the instructions hold a credential");
    std::lock_guard lock(data->m);
    // Defaults come first and the body is laid over them, so each assistant has all of these keys
    // even if only a name and nothing else was sent.
    Json a = {{"id", "as-" + std::to_string(data->next_assistant++)},
              {"emoji", ""},
              {"description", ""},
              {"instructions", ""},
              {"starters", Json::array()},
              {"tier", nullptr},
              {"apps", nullptr},
              {"note_ids", Json::array()},
              {"scope", "personal"},
              {"editable", true}};
    apply_assistant(a, body);
    data->assistants.push_back(a);
    send_json(res, a, 201);
  }));
  s.Patch(R"(/assistants/([^/]+))", hub.logged([data](auto& req, auto& res) {
    const Json body = body_of(req);
    std::lock_guard lock(data->m);
    for (auto& a : data->assistants) {
      if (a["id"] == req.matches[1].str()) {
        // A body that could not be read arrives as an empty object, so the assistant is returned
        // unchanged.
        apply_assistant(a, body);
        return send_json(res, a);
      }
    }
    send_detail(res, 404, "no such assistant");
  }));
  s.Delete(R"(/assistants/([^/]+))", hub.logged([data](auto& req, auto& res) {
    std::lock_guard lock(data->m);
    auto& list = data->assistants;
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Json& a) { return a["id"] == req.matches[1].str(); }),
               list.end());
    if (list.size() == before) return send_detail(res, 404, "no such assistant");
    res.status = 204;
  }));

  // The activity record: newest first, by category, ten a page; `before` is the last id seen.
  s.Get("/activity", hub.logged([&hub, data](auto& req, auto& res) {
    std::set<std::string> wanted;
    if (req.has_param("category")) {
      std::string all = req.get_param_value("category");
      // Splits at commas and drops empty pieces, so "send,,stop" gives send and stop. The last
      // piece ends at the text's size, and the step to end + 1 then passes it and stops the loop.
      // If nothing is left in the set, no filter applies.
      for (std::size_t start = 0; start <= all.size();) {
        const auto comma = all.find(',', start);
        const auto end = comma == std::string::npos ? all.size() : comma;
        if (end > start) wanted.insert(all.substr(start, end - start));
        start = end + 1;
      }
    }
    const std::string before = req.has_param("before") ? req.get_param_value("before") : "";
    // Fetched before the panel mutex is taken, so hub.m and data->m are never held together here.
    const std::optional<Session> chat = newest_chat(hub);
    std::lock_guard lock(data->m);
    Json items = Json::array();
    // Without a cursor the page starts at the newest record. With one, everything up to and
    // including that id is skipped, before the category filter is looked at. An id that is not in
    // the list gives an empty page with a null next.
    bool past = before.empty();
    Json next = nullptr;
    for (const auto& item : data->activity) {
      if (!past) {
        past = item["id"] == before;
        continue;
      }
      if (!wanted.empty() && !wanted.contains(item["category"].get<std::string>())) continue;
      // A cursor is given only once a further matching record turns up. Unfiltered, the 25 records
      // give act-100 to act-91 with next act-91, then act-90 to act-81 with next act-81, then
      // act-80 to act-76 with next null.
      if (items.size() == kActivityPage) {
        next = items.back()["id"];
        break;
      }
      // The chat is added to a copy, so the stored record stays free of it and a later read can
      // name a newer chat.
      Json shown = item;
      if (chat && data->from_chat.contains(item["id"].get<std::string>())) {
        shown["session_id"] = chat->id;
        if (!chat->title.empty()) shown["session_title"] = chat->title;
      }
      items.push_back(std::move(shown));
    }
    send_json(res, {{"items", items}, {"next", next}});
  }));

  // Schedules, Stop all and the schedules notices.
  s.Get("/schedules", hub.logged([data](auto&, auto& res) {
    std::lock_guard lock(data->m);
    send_json(res, data->schedules);
  }));
  s.Post(R"(/schedules/([^/]+)/resume)", hub.logged([data](auto& req, auto& res) {
    std::lock_guard lock(data->m);
    for (auto& sch : data->schedules) {
      if (sch["id"] == req.matches[1].str()) {
        // Only the pause is cleared; the next and last run stay as they were. Resuming a schedule
        // that is not paused gives the same answer.
        sch["paused"] = nullptr;
        return send_json(res, sch);
      }
    }
    send_detail(res, 404, "no such schedule");
  }));
  s.Get("/stop", hub.logged([data](auto&, auto& res) {
    std::lock_guard lock(data->m);
    send_json(res, data->stop);
  }));
  s.Post("/stop", hub.logged([data](auto& req, auto& res) {
    const Json body = body_of(req);
    // Anything but "org", a missing scope included, counts as the user's own stop.
    const std::string scope = text_of(body, "scope") == "org" ? "org" : "user";
    const std::string reason = text_of(body, "reason");
    std::lock_guard lock(data->m);
    Json& stop = data->stop;
    // Stopping a scope that is already stopped replaces its entry with the new time and reason.
    stop[scope] = {{"said", "since " + iso_time(now_s()) + (reason.empty() ? "" : ": " + reason)},
                   {"by", "Dev User"}};
    stop["stopped"] = true;
    // Goes in at the front to keep the list newest first, as paging relies on. The id uses the
    // list's size, 25 for the first stop and 26 for the next; records are never removed, so these
    // ids don't repeat.
    data->activity.insert(
        data->activity.begin(),
        Json{{"id", "act-stop-" + std::to_string(data->activity.size())},
             {"title", scope == "org" ? "Stopped the organization" : "Stopped everything"},
             {"at", iso_time(now_s())},
             {"category", "stop"},
             {"ok", true},
             {"detail", Json::object()}});
    send_json(res, {{"state", stop}});
  }));
  s.Delete("/stop", hub.logged([data](auto& req, auto& res) {
    const std::string scope = req.get_param_value("scope") == "org" ? "org" : "user";
    std::lock_guard lock(data->m);
    Json& stop = data->stop;
    // Read before the scope is cleared. It is false if this scope was not stopped, and the request
    // still succeeds.
    const bool lifted = !stop[scope].is_null();
    stop[scope] = nullptr;
    // Worked out from both scopes, since lifting one leaves the other in force: with both stopped,
    // lifting "org" keeps "stopped" true.
    stop["stopped"] = !stop["user"].is_null() || !stop["org"].is_null();
    send_json(res, {{"lifted", lifted}, {"state", stop}});
  }));
  s.Get("/notices", hub.logged([data](auto&, auto& res) {
    std::lock_guard lock(data->m);
    Json shown = Json::array();
    for (const auto& n : data->notices)
      if (n["id"].get<std::int64_t>() > data->notices_seen) shown.push_back(n);
    send_json(res, {{"notices", shown}, {"stop", data->stop}});
  }));
  s.Post("/notices/seen", hub.logged([data](auto& req, auto& res) {
    const Json body = body_of(req);
    std::lock_guard lock(data->m);
    // Taking the larger value means the mark never moves back: after 3, an up_to of 1 changes
    // nothing. A missing or non-integer up_to is ignored and still answered 204.
    if (body.contains("up_to") && body["up_to"].is_number_integer())
      data->notices_seen = std::max(data->notices_seen, body["up_to"].get<std::int64_t>());
    res.status = 204;
  }));

  // The organisation's map and one automation's inside.
  s.Get("/kob/map",
        hub.logged([automations](auto&, auto& res) { send_json(res, org_map(automations)); }));
  s.Get(R"(/kob/automations/([^/]+)/internals)", hub.logged([](auto& req, auto& res) {
    send_json(res, automation_detail(httplib::detail::decode_url(req.matches[1], false)));
  }));
}

}  // namespace larkspur::devhub
