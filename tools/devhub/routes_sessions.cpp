// Chats, their turns as event streams, and the answers to client calls.
#include <algorithm>
#include <ctime>

#include "devhub/state.hpp"

namespace larkspur::devhub {
namespace {

// "2026-06-15T09:30:00Z", as the Hub writes its times.
std::string utc_text(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  // gmtime_r fills the caller's own tm, so handlers on several threads do not share gmtime's
  // static buffer. The text is 20 characters, well inside buf.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

// Handlers hold hub.m only while they touch the hub's maps and faults. The scopes close before
// start_turn, plan_stream, serve_stream and take_answer are called, because m is not recursive and
// a stream can last long.
void add_session_routes(DevHub::State& hub) {
  auto& s = hub.server;
  // Sessions.
  s.Get("/sessions", hub.logged([&hub](auto&, auto& res) {
    std::lock_guard lock(hub.m);
    // Pointers into the map spare a copy of every chat's messages. They hold only while the lock
    // does, so the list is built before it is released.
    std::vector<const std::pair<const std::string, Session>*> newest;
    for (const auto& entry : hub.sessions)
      newest.push_back(&entry);
    // Chats with equal times keep the map's order, by id. The sort sees the full time; the text
    // sent shows whole seconds.
    std::stable_sort(newest.begin(), newest.end(), [](const auto* a, const auto* b) {
      return a->second.updated_at > b->second.updated_at;
    });
    Json list = Json::array();
    for (const auto* entry : newest) {
      list.push_back({{"id", entry->first},
                      {"title", entry->second.title},
                      {"updated_at", utc_text(entry->second.updated_at)},
                      {"assistant", nullptr}});
    }
    send_json(res, list);
  }));
  s.Post("/sessions", hub.logged([&hub](auto&, auto& res) {
    std::lock_guard lock(hub.m);
    const std::string id = hub.next_name("s-");
    // operator[] makes the session in place, with its time set to now; the key is not known to the
    // new Session, so its id is set by hand.
    hub.sessions[id].id = id;
    send_json(res, {{"id", id}});
  }));
  s.Get(R"(/sessions/([^/]+))", hub.logged([&hub](auto& req, auto& res) {
    std::lock_guard lock(hub.m);
    auto it = hub.sessions.find(req.matches[1]);
    if (it == hub.sessions.end()) return send_detail(res, 404, "no such session");
    // Stays null unless a turn is running. The text is left empty; what the turn wrote is read
    // from its events route.
    Json running = nullptr;
    if (it->second.running) {
      running = {{"turn_id", it->second.running->id}, {"text", ""}};
    }
    send_json(res, {{"messages", it->second.messages},
                    {"tool_runs", Json::array()},
                    {"todos", Json::array()},
                    {"assistant", nullptr},
                    {"workspace", nullptr},
                    {"running", running}});
  }));
  s.Delete(R"(/sessions/([^/]+))", hub.logged([&hub](auto& req, auto& res) {
    std::lock_guard lock(hub.m);
    // An unknown id erases nothing and still gets 204. hub.turns has its own pointers, so a
    // deleted chat's turn is not destroyed by this.
    hub.sessions.erase(req.matches[1]);
    res.status = 204;
  }));
  s.Put(R"(/sessions/([^/]+)/(workspace|permissions))",
        hub.logged([](auto&, auto& res) { res.status = 204; }));
  s.Post(R"(/sessions/([^/]+)/stop)", hub.logged([&hub](auto& req, auto& res) {
    std::shared_ptr<Turn> turn;
    {
      std::lock_guard lock(hub.m);
      if (auto it = hub.sessions.find(req.matches[1]); it != hub.sessions.end()) {
        // The shared pointer keeps the turn alive once hub.m is released, even if the chat is
        // deleted meanwhile.
        turn = it->second.running;
      }
    }
    if (turn) {
      {
        std::lock_guard lock(turn->m);
        // Set under the turn's own mutex, so a waiter that checks the flag under that mutex cannot
        // miss the change between its check and its wait.
        turn->stop_asked = true;
      }
      turn->cv.notify_all();
    }
    // Stopping a chat that is unknown or has no running turn also gets 204.
    res.status = 204;
  }));

  // Turns.
  s.Post(R"(/sessions/([^/]+)/turns)", hub.logged([&hub](auto& req, auto& res) {
    {
      std::lock_guard lock(hub.m);
      // Comes before the body is read, so a request told to fail starts no turn.
      if (take(hub.faults.post_times, hub.faults.post_status != 0)) {
        return send_detail(res, hub.faults.post_status, "the stand-in Hub was told to fail");
      }
    }
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return send_detail(res, 422, "the turn body is not JSON");
    auto turn = hub.start_turn(req.matches[1], body);
    hub.serve_stream(res, turn, hub.plan_stream(false, 0));
  }));
  s.Get(R"(/sessions/([^/]+)/turns/([^/]+)/events)", hub.logged([&hub](auto& req, auto& res) {
    std::shared_ptr<Turn> turn;
    {
      std::lock_guard lock(hub.m);
      if (take(hub.faults.resume_times, hub.faults.resume_status != 0)) {
        return send_detail(res, hub.faults.resume_status, "the stand-in Hub was told to fail");
      }
      const std::string turn_id = req.matches[2];
      // The turn must belong to the chat named in the path; one from another chat gets the same
      // 404 as an unknown id.
      if (auto it = hub.turns.find(turn_id);
          it != hub.turns.end() && it->second->session_id == req.matches[1].str()) {
        turn = it->second;
      }
    }
    if (!turn) return send_detail(res, 404, "no such turn");
    // A missing `after` reads as an empty string, which numeric_id refuses, so it gets 422 rather
    // than a replay from the start. With after=7 the stream takes up above frame 7.
    const auto after = numeric_id(req.get_param_value("after"));
    if (!after) return send_detail(res, 422, "after must be a number");
    hub.serve_stream(res, turn, hub.plan_stream(true, *after));
  }));

  // Client results: one record, or {results: [...]}.
  s.Post(R"(/sessions/([^/]+)/client-results)", hub.logged([&hub](auto& req, auto& res) {
    int delay = 0;
    int status = 0;
    bool unreachable = false;
    {
      std::lock_guard lock(hub.m);
      // The faults are copied out under the lock and acted on after it, so a delayed answer does
      // not hold up the other routes.
      delay = hub.faults.results_delay_ms;
      if (hub.faults.results_unreachable > 0) {
        --hub.faults.results_unreachable;
        unreachable = true;
      }
      // Counted even when the connection is to be dropped: with both faults set, one request uses
      // up one of each, and the drop wins.
      if (take(hub.faults.results_times, hub.faults.results_status != 0)) {
        status = hub.faults.results_status;
      }
    }
    if (delay > 0) std::this_thread::sleep_for(milliseconds(delay));
    if (unreachable) {
      // Once dropped, res is left alone, as nothing written to it can reach the client.
      if (drop_connection(req)) return;
      return send_detail(res, 500, "the stand-in Hub could not drop the connection");
    }
    if (status != 0) return send_detail(res, status, "the stand-in Hub was told to fail");
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return send_detail(res, 422, "expected a JSON object");
    const std::string session_id = req.matches[1];
    if (auto it = body.find("results"); it != body.end()) {
      if (!it->is_array()) return send_detail(res, 422, "results must be a list");
      Json out = Json::array();
      for (const auto& record : *it) {
        // Each record is judged alone, so a refused one does not stop those after it. The request
        // itself gets 200: with two records and the second refused, only the second item carries
        // accepted false, its detail and status 409.
        const std::string refusal = hub.take_answer(session_id, record);
        Json item{{"call_id", record.is_object() ? record.value("call_id", "") : ""},
                  {"accepted", refusal.empty()}};
        if (!refusal.empty()) {
          item["detail"] = refusal;
          item["status"] = 409;
        }
        out.push_back(std::move(item));
      }
      return send_json(res, {{"results", out}});
    }
    const std::string refusal = hub.take_answer(session_id, body);
    // A single record has no list to report in, so its refusal is the answer's own status.
    if (!refusal.empty()) return send_detail(res, 409, refusal);
    send_json(res, {{"accepted", true}});
  }));
}

}  // namespace larkspur::devhub
