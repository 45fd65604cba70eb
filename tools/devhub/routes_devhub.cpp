// The stand-in's own endpoints: what it received, its fault switches, pages for the sign-in and
// redirects.
#include "devhub/state.hpp"

namespace larkspur::devhub {

// Lets a test look into the running hub and steer it. The read routes report the request log, the
// answers log, the turns and the fault switches, and one POST replaces those switches for the
// handlers that consult them, such as the upload route. Shared state is read under hub.m, while
// each turn's own fields are guarded by that turn's mutex. The sign-in page and the redirect touch
// no hub state.
void add_devhub_routes(DevHub::State& hub) {
  auto& s = hub.server;
  // The stand-in's own endpoints.
  s.Get("/_devhub/requests", hub.logged(
                                 [&hub](auto&, auto& res) {
                                   std::lock_guard lock(hub.m);
                                   send_json(res, hub.log);
                                 },
                                 false));
  s.Get("/_devhub/answers", hub.logged(
                                [&hub](auto&, auto& res) {
                                  std::lock_guard lock(hub.m);
                                  send_json(res, hub.answers_log);
                                },
                                false));
  // Every turn: whether it ended or was asked to stop, and the client calls it still waits on (none
  // once it ended).
  s.Get("/_devhub/turns", hub.logged(
                              [&hub](auto&, auto& res) {
                                // The shared pointers are copied under hub.m and the turns are
                                // read afterwards, so hub.m is never held while waiting for a
                                // turn's own mutex. The copies also keep each turn alive until the
                                // answer is built.
                                std::vector<std::shared_ptr<Turn>> turns;
                                {
                                  std::lock_guard lock(hub.m);
                                  for (const auto& [id, turn] : hub.turns)
                                    turns.push_back(turn);
                                }
                                Json all = Json::array();
                                for (const auto& turn : turns) {
                                  std::lock_guard lock(turn->m);
                                  Json due = Json::array();
                                  for (const auto& call : turn->asked) {
                                    // A call is due when it was asked and has no answer yet: with
                                    // c1 and c2 asked and only c1 answered, due holds c2. A turn
                                    // that is done lists nothing, even if some of its calls were
                                    // never answered.
                                    if (!turn->done && !turn->answers.count(call))
                                      due.push_back(call);
                                  }
                                  all.push_back(Json{{"turn_id", turn->id},
                                                     {"session_id", turn->session_id},
                                                     {"done", turn->done},
                                                     {"stop_asked", turn->stop_asked},
                                                     {"due", std::move(due)}});
                                }
                                send_json(res, all);
                              },
                              false));
  s.Get("/_devhub/faults", hub.logged(
                               [&hub](auto&, auto& res) {
                                 std::lock_guard lock(hub.m);
                                 send_json(res, hub.faults.to_json());
                               },
                               false));
  s.Post("/_devhub/faults", hub.logged(
                                [&hub](auto& req, auto& res) {
                                  std::string error;
                                  // Bad JSON reaches from_json as a discarded value rather than as
                                  // an exception. If parsing yields nothing, the answer is 422
                                  // with the reason and the switches in force stay as they were.
                                  auto parsed = Faults::from_json(
                                      Json::parse(req.body, nullptr, false), &error);
                                  if (!parsed) return send_detail(res, 422, error);
                                  std::lock_guard lock(hub.m);
                                  // The whole set is replaced in one assignment under the lock, so
                                  // no handler that takes hub.m sees a mix of old and new
                                  // switches.
                                  hub.faults = *parsed;
                                  send_json(res, hub.faults.to_json());
                                },
                                false));
  s.Get("/_devhub/verify", hub.logged(
                               [](auto&, auto& res) {
                                 res.set_content(
                                     "<!doctype html><title>Stand-in Hub</title><p>This "
                                     "sign-in is confirmed by itself.</p>",
                                     "text/html; charset=utf-8");
                               },
                               false));
  // Redirects to `to`, for checking what a client sends after a redirect.
  s.Get("/_devhub/redirect", hub.logged(
                                 [](auto& req, auto& res) {
                                   int code = 302;
                                   try {
                                     if (req.has_param("status")) {
                                       // stoi throws on text without a leading number and on a
                                       // number too large for an int. Both end in the empty catch,
                                       // which leaves the default 302; "307" gives 307.
                                       code = std::stoi(req.get_param_value("status"));
                                     }
                                   } catch (const std::exception&) {
                                   }
                                   res.status = code;
                                   res.set_header("Location", req.get_param_value("to"));
                                 },
                                 false));
}

}  // namespace larkspur::devhub
