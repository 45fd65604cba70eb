#include "devhub/devhub.hpp"

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <httplib.h>

namespace larkspur::devhub {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kProviderTick{10};

std::optional<std::uint64_t> numeric_id(std::string_view id) {
  if (id.starts_with('+')) id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

void send_json(httplib::Response& res, const Json& value, int status = 200) {
  res.status = status;
  res.set_content(value.dump(), "application/json");
}

void send_detail(httplib::Response& res, int status, const std::string& detail) {
  send_json(res, Json{{"detail", detail}}, status);
}

// Takes one use of a counted switch: true when it applies to this use.
bool take(int& times_left, bool enabled) {
  if (!enabled) return false;
  if (times_left == 0) return true;  // every time
  if (times_left < 0) return false;
  if (--times_left == 0) times_left = -1;
  return true;
}

int socket_port(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Ends the connection a request came on without a byte of answer. The server keeps no handle of
// the connection for its handlers, so it is found among the process's descriptors by its two
// ports. The descriptor is pointed at /dev/null rather than closed: the server still owns the
// number and will close it, and its writes of the answer go nowhere instead of raising SIGPIPE.
bool drop_connection(const httplib::Request& req) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_len = sizeof local;
    socklen_t peer_len = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
      continue;
    }
    if (socket_port(local) != req.local_port || socket_port(peer) != req.remote_port) continue;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return false;
    const bool done = dup2(null_fd, fd) == fd;
    close(null_fd);
    return done;
  }
  return false;
}

}  // namespace

std::optional<Faults> Faults::from_json(const Json& j, std::string* error) {
  Faults f;
  if (!j.is_object()) {
    if (error) *error = "faults: expected an object";
    return std::nullopt;
  }
  try {
    auto get_int = [&](const char* key, int& out) {
      if (auto it = j.find(key); it != j.end()) out = it->get<int>();
    };
    get_int("drop_after", f.drop_after);
    get_int("drop_times", f.drop_times);
    get_int("silent_after", f.silent_after);
    get_int("silent_times", f.silent_times);
    get_int("resume_status", f.resume_status);
    get_int("resume_times", f.resume_times);
    get_int("post_status", f.post_status);
    get_int("post_times", f.post_times);
    get_int("huge_line_times", f.huge_line_times);
    get_int("results_status", f.results_status);
    get_int("results_times", f.results_times);
    get_int("results_delay_ms", f.results_delay_ms);
    get_int("results_unreachable", f.results_unreachable);
    if (auto it = j.find("replay_old_ids"); it != j.end()) f.replay_old_ids = it->get<bool>();
    if (auto it = j.find("huge_line"); it != j.end()) f.huge_line = it->get<std::size_t>();
  } catch (const Json::exception& e) {
    if (error) *error = std::string("faults: ") + e.what();
    return std::nullopt;
  }
  return f;
}

Json Faults::to_json() const {
  return Json{{"drop_after", drop_after},
              {"drop_times", drop_times},
              {"silent_after", silent_after},
              {"silent_times", silent_times},
              {"resume_status", resume_status},
              {"resume_times", resume_times},
              {"post_status", post_status},
              {"post_times", post_times},
              {"replay_old_ids", replay_old_ids},
              {"huge_line", huge_line},
              {"huge_line_times", huge_line_times},
              {"results_status", results_status},
              {"results_times", results_times},
              {"results_delay_ms", results_delay_ms},
              {"results_unreachable", results_unreachable}};
}

ScriptStep ScriptStep::event(Json data, std::string id) {
  ScriptStep s;
  s.kind = Kind::event;
  s.data = std::move(data);
  s.id = std::move(id);
  return s;
}
ScriptStep ScriptStep::bytes(std::string raw) {
  ScriptStep s;
  s.kind = Kind::raw;
  s.raw = std::move(raw);
  return s;
}
ScriptStep ScriptStep::wait(milliseconds d) {
  ScriptStep s;
  s.kind = Kind::pause;
  s.pause = d;
  return s;
}
ScriptStep ScriptStep::await_answer(std::string call_id) {
  ScriptStep s;
  s.kind = Kind::await_answer;
  s.call_id = std::move(call_id);
  return s;
}

// One turn: the frames the agent wrote so far, in order. Streams read it; the agent appends.
struct Turn {
  struct Frame {
    std::optional<std::uint64_t> id;
    std::string bytes;
  };
  std::string id;
  std::string session_id;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Frame> frames;
  bool done = false;
  bool stop_asked = false;
  std::map<std::string, Json> answers;  // call id -> answer record
  std::set<std::string> asked;          // call ids sent as client_call
  std::uint64_t next_id = 1;
};

struct Session {
  std::string id;
  std::string title;
  Json messages = Json::array();
  std::vector<std::string> file_ids;
  std::shared_ptr<Turn> running;
};

struct StoredFile {
  std::string id;
  std::string name;
  std::string mime;
  std::string content;
};

struct DevHub::State {
  Options options;
  httplib::Server server;
  std::thread listener;
  int port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex m;  // guards everything below
  Faults faults;
  std::vector<ScriptStep> script;
  std::string script_turn_id;
  std::map<std::string, Session> sessions;
  std::map<std::string, std::shared_ptr<Turn>> turns;  // by turn id
  std::map<std::string, int> login_polls;              // login id -> polls so far
  std::map<std::string, StoredFile> files;
  Json log = Json::array();
  Json answers_log = Json::array();
  std::uint64_t counter = 0;
  std::vector<std::thread> agents;

  std::string next_name(std::string_view prefix) {
    return std::string(prefix) + std::to_string(++counter);
  }

  bool authorized(const httplib::Request& req) const {
    return req.get_header_value("Authorization") == "Bearer " + options.token;
  }

  void record(const httplib::Request& req) {
    Json entry{{"method", req.method},
               {"path", req.target},
               {"has_authorization", req.has_header("Authorization")},
               {"authorized", authorized(req)},
               {"accept", req.get_header_value("Accept")},
               {"content_type", req.get_header_value("Content-Type")}};
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_discarded()) {
      entry["body"] = std::move(body);
    } else if (!req.body.empty()) {
      entry["body_bytes"] = req.body.size();
    }
    std::lock_guard lock(m);
    log.push_back(std::move(entry));
  }

  // ---- the turn's agent ----

  void append_event(Turn& turn, const Json& data, const std::string& id) {
    Turn::Frame frame;
    std::string id_line;
    if (id.empty()) {
      frame.id = turn.next_id++;
      id_line = "id: " + std::to_string(*frame.id) + "\n";
    } else if (id != "-") {
      frame.id = numeric_id(id);
      if (frame.id && *frame.id >= turn.next_id) turn.next_id = *frame.id + 1;
      id_line = "id: " + id + "\n";
    }
    frame.bytes = id_line + "data: " + data.dump() + "\n\n";
    turn.frames.push_back(std::move(frame));
  }

  void emit(Turn& turn, const Json& data, const std::string& id = "") {
    {
      std::lock_guard lock(turn.m);
      if (data.is_object() && data.value("type", "") == "client_call") {
        turn.asked.insert(data.value("call_id", ""));
      }
      append_event(turn, data, id);
    }
    turn.cv.notify_all();
  }

  void emit_raw(Turn& turn, std::string raw) {
    {
      std::lock_guard lock(turn.m);
      turn.frames.push_back({std::nullopt, std::move(raw)});
    }
    turn.cv.notify_all();
  }

  // False when the turn was stopped or the server is going away meanwhile.
  bool pause(Turn& turn, milliseconds d) {
    std::unique_lock lock(turn.m);
    turn.cv.wait_for(lock, d, [&] { return turn.stop_asked || stopping.load(); });
    return !turn.stop_asked && !stopping.load();
  }

  std::optional<Json> await_answer(Turn& turn, const std::string& call_id) {
    std::unique_lock lock(turn.m);
    const bool got = turn.cv.wait_for(lock, options.answer_wait, [&] {
      return turn.answers.count(call_id) || turn.stop_asked || stopping.load();
    });
    if (!got || !turn.answers.count(call_id)) return std::nullopt;
    return turn.answers[call_id];
  }

  void finish(Turn& turn) {
    {
      std::lock_guard lock(turn.m);
      turn.done = true;
    }
    turn.cv.notify_all();
    std::lock_guard lock(m);
    if (auto it = sessions.find(turn.session_id);
        it != sessions.end() && it->second.running.get() == &turn) {
      it->second.running.reset();
    }
  }

  void run_script(const std::shared_ptr<Turn>& turn, const std::vector<ScriptStep>& steps) {
    for (const auto& step : steps) {
      if (stopping.load()) break;
      switch (step.kind) {
        case ScriptStep::Kind::event:
          // A scripted turn_start names the turn that resumes ask for.
          if (step.data.is_object() && step.data.value("type", "") == "turn_start" &&
              step.data.contains("turn_id") && step.data["turn_id"].is_string()) {
            std::lock_guard lock(m);
            turns[step.data["turn_id"].get<std::string>()] = turn;
          }
          emit(*turn, step.data, step.id);
          break;
        case ScriptStep::Kind::raw:
          emit_raw(*turn, step.raw);
          break;
        case ScriptStep::Kind::pause:
          pause(*turn, step.pause);
          break;
        case ScriptStep::Kind::await_answer:
          await_answer(*turn, step.call_id);
          break;
      }
    }
    finish(*turn);
  }

  static std::string answer_summary(const std::optional<Json>& answer) {
    if (!answer) return "no answer came";
    if (answer->value("ok", false)) return "it worked";
    const Json error = answer->value("error", Json::object());
    std::string message = error.is_object() ? error.value("message", "") : "";
    return "it failed" + (message.empty() ? std::string() : ": " + message);
  }

  // The default agent: streams Markdown, asks for client calls, waits for their answers.
  void run_agent(const std::shared_ptr<Turn>& turn, const std::string& text) {
    Turn& t = *turn;
    std::string content;
    const auto say = [&](std::string_view piece) {
      // A few characters per event, as a real model streams.
      for (std::size_t i = 0; i < piece.size(); i += 12) {
        const std::string part(piece.substr(i, 12));
        content += part;
        emit(t, Json{{"type", "token"}, {"session_id", t.session_id}, {"text", part}});
        if (!pause(t, options.token_interval)) return false;
      }
      return true;
    };
    const auto call = [&](const std::string& kind, Json args) -> std::optional<Json> {
      const std::string call_id = next_call_id();
      emit(t, Json{{"type", "client_call"},
                   {"session_id", t.session_id},
                   {"call_id", call_id},
                   {"kind", kind},
                   {"args", std::move(args)}});
      return await_answer(t, call_id);
    };
    const auto done = [&](bool stopped) {
      emit(t, Json{{"type", "message_done"},
                   {"session_id", t.session_id},
                   {"message_id", "m-" + t.id},
                   {"content", content},
                   {"metrics", {{"route", "chat"}, {"total_ms", 1}}},
                   {"file_refs", Json::array()},
                   {"stopped", stopped}});
      std::lock_guard lock(m);
      if (auto it = sessions.find(t.session_id); it != sessions.end()) {
        it->second.messages.push_back(Json{{"role", "assistant"}, {"content", content}});
      }
    };

    emit(t, Json{{"type", "turn_start"},
                 {"session_id", t.session_id},
                 {"turn_id", t.id},
                 {"route", "chat"}});
    emit(t, Json{{"type", "model"},
                 {"session_id", t.session_id},
                 {"tier", "default"},
                 {"reason", "the stand-in Hub always answers with its script"},
                 {"model", "devhub/scripted-agent"}});
    bool ok = say("You said: *" + text + "*.\n\nLet me look at your folder first.\n\n");
    std::optional<Json> listed;
    if (ok) listed = call("fs.list", Json{{"path", ""}, {"depth", 1}});
    ok = ok && !t.stop_asked &&
         say("Listing the folder: " + answer_summary(listed) +
             ".\n\nHere is a small example:\n\n```python\ndef greet(name):\n    return f\"hello, "
             "{name}\"\n```\n\n");
    std::optional<Json> read;
    if (ok) read = call("fs.read", Json{{"path", "README.md"}});
    ok = ok && !t.stop_asked && say("Reading README.md: " + answer_summary(read) + ".\n\n");
    // A file that holds secrets, which the client must refuse to hand over.
    if (ok && text.find("secret") != std::string::npos) {
      auto secret = call("fs.read", Json{{"path", ".env"}});
      ok = !t.stop_asked && say("Reading .env: " + answer_summary(secret) + ".\n\n");
    }
    if (ok && text.find("write") != std::string::npos) {
      auto written = call("fs.write", Json{{"path", "devhub-note.md"},
                                           {"content", "# A note from the stand-in Hub\n"}});
      ok = !t.stop_asked && say("Writing devhub-note.md: " + answer_summary(written) + ".\n\n");
    }
    if (ok) ok = say("That is all for this turn.");
    bool stopped = false;
    {
      std::lock_guard lock(t.m);
      stopped = t.stop_asked;
    }
    if (!stopping.load()) done(stopped);
    finish(t);
  }

  std::string next_call_id() {
    std::lock_guard lock(m);
    return "call-" + std::to_string(++counter);
  }

  // ---- streams ----

  struct StreamPlan {
    std::size_t start = 0;
    std::optional<std::uint64_t> after;  // resumes: only frames above it
    int drop_after = -1;
    int silent_after = -1;
    std::size_t huge_line = 0;
  };

  StreamPlan plan_stream(bool resumed, std::uint64_t after) {
    std::lock_guard lock(m);
    StreamPlan plan;
    if (resumed && !faults.replay_old_ids) plan.after = after;
    if (take(faults.drop_times, faults.drop_after >= 0)) plan.drop_after = faults.drop_after;
    if (take(faults.silent_times, faults.silent_after >= 0)) {
      plan.silent_after = faults.silent_after;
    }
    if (take(faults.huge_line_times, faults.huge_line > 0)) plan.huge_line = faults.huge_line;
    return plan;
  }

  void serve_stream(httplib::Response& res, std::shared_ptr<Turn> turn, StreamPlan plan) {
    res.set_header("Cache-Control", "no-store");
    auto self = this;
    res.set_chunked_content_provider(
        "text/event-stream", [self, turn, plan](std::size_t, httplib::DataSink& sink) {
          std::size_t index = plan.start;
          int sent = 0;
          auto last_write = Clock::now();
          if (plan.huge_line > 0) {
            std::string line = "data: " + std::string(plan.huge_line, 'x') + "\n\n";
            if (!sink.write(line.data(), line.size())) return false;
          }
          for (;;) {
            if (self->stopping.load() || !sink.is_writable()) return false;
            std::optional<Turn::Frame> frame;
            bool done = false;
            {
              std::unique_lock lock(turn->m);
              turn->cv.wait_for(lock, kProviderTick, [&] {
                return index < turn->frames.size() || turn->done || self->stopping.load();
              });
              if (index < turn->frames.size()) {
                frame = turn->frames[index++];
              } else {
                done = turn->done;
              }
            }
            if (frame) {
              if (plan.after && (!frame->id || *frame->id <= *plan.after)) continue;
              if (sent == plan.silent_after) {
                while (!self->stopping.load() && sink.is_writable()) {
                  std::this_thread::sleep_for(kProviderTick);
                }
                return false;
              }
              if (sent == plan.drop_after) {
                // Half an event, then the connection goes without the closing chunk.
                sink.write(frame->bytes.data(), frame->bytes.size() / 2);
                return false;
              }
              if (!sink.write(frame->bytes.data(), frame->bytes.size())) return false;
              ++sent;
              last_write = Clock::now();
              continue;
            }
            if (done) {
              sink.done();
              return true;
            }
            if (Clock::now() - last_write >= self->options.ping_interval) {
              static constexpr std::string_view kPing = ": ping\n\n";
              if (!sink.write(kPing.data(), kPing.size())) return false;
              last_write = Clock::now();
            }
          }
        });
  }

  std::shared_ptr<Turn> start_turn(const std::string& session_id, const Json& body) {
    auto turn = std::make_shared<Turn>();
    turn->session_id = session_id;
    std::vector<ScriptStep> steps;
    {
      std::lock_guard lock(m);
      steps = script;
      turn->id = script_turn_id.empty() ? next_name("turn-") : script_turn_id;
      turns[turn->id] = turn;
      auto& session = sessions[session_id];
      session.id = session_id;
      session.running = turn;
      const std::string text = body.is_object() ? body.value("text", "") : "";
      session.messages.push_back(Json{{"role", "user"}, {"content", text}});
      if (session.title.empty()) session.title = text.substr(0, 40);
    }
    const std::string text = body.is_object() ? body.value("text", "") : "";
    std::lock_guard lock(m);
    agents.emplace_back([this, turn, steps = std::move(steps), text] {
      if (steps.empty()) {
        run_agent(turn, text);
      } else {
        run_script(turn, steps);
      }
    });
    return turn;
  }

  // ---- client results ----

  // Files one answer record; the text is the refusal, empty when taken.
  std::string take_answer(const std::string& session_id, const Json& record) {
    if (!record.is_object() || !record.contains("call_id") || !record["call_id"].is_string()) {
      return "an answer needs a call_id";
    }
    const std::string call_id = record["call_id"];
    std::vector<std::shared_ptr<Turn>> candidates;
    {
      std::lock_guard lock(m);
      for (auto& [id, turn] : turns) {
        if (turn->session_id == session_id) candidates.push_back(turn);
      }
    }
    for (auto& turn : candidates) {
      std::unique_lock lock(turn->m);
      if (!turn->asked.count(call_id)) continue;
      if (turn->answers.count(call_id)) return "already answered";
      turn->answers[call_id] = record;
      lock.unlock();
      turn->cv.notify_all();
      std::lock_guard log_lock(m);
      answers_log.push_back(record);
      return "";
    }
    return "no such call: " + call_id;
  }

  // ---- routes ----

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  Handler logged(Handler h, bool needs_token = true) {
    return
        [this, h = std::move(h), needs_token](const httplib::Request& req, httplib::Response& res) {
          record(req);
          if (needs_token && !authorized(req)) {
            send_detail(res, 401, "the token is not valid");
            return;
          }
          h(req, res);
        };
  }

  void routes() {
    auto& s = server;
    s.Get("/health", logged([](auto&, auto& res) { send_json(res, {{"ok", true}}); }, false));

    // Device sign-in.
    s.Post("/auth/login/start",
           logged(
               [this](auto&, auto& res) {
                 std::string id;
                 {
                   std::lock_guard lock(m);
                   id = next_name("login-");
                   login_polls[id] = 0;
                 }
                 send_json(res, {{"login_id", id},
                                 {"user_code", "DEVH-UB42"},
                                 {"verification_uri", base_url() + "/_devhub/verify"},
                                 {"interval", 1}});
               },
               false));
    s.Post("/auth/login/poll", logged(
                                   [this](auto& req, auto& res) {
                                     Json body = Json::parse(req.body, nullptr, false);
                                     const std::string id = body.is_object() &&
                                                                    body.contains("login_id") &&
                                                                    body["login_id"].is_string()
                                                                ? body["login_id"]
                                                                : "";
                                     std::unique_lock lock(m);
                                     auto it = login_polls.find(id);
                                     if (it == login_polls.end()) {
                                       lock.unlock();
                                       send_json(res, {{"state", "expired"}});
                                       return;
                                     }
                                     const int polls = ++it->second;
                                     lock.unlock();
                                     if (polls < 2 && !options.approve_at_once) {
                                       send_json(res, {{"state", "pending"}});
                                     } else {
                                       send_json(res, {{"state", "ok"},
                                                       {"token", options.token},
                                                       {"email", "dev@devhub.test"}});
                                     }
                                   },
                                   false));
    s.Post("/auth/logout", logged([](auto&, auto& res) { send_json(res, {{"ok", true}}); }));
    s.Post("/auth/refresh", logged([this](auto&, auto& res) {
             send_json(res, {{"token", options.token}});
           }));
    s.Get("/auth/devices", logged([](auto&, auto& res) {
            send_json(res, Json::array({{{"id", "d-1"},
                                         {"label", "this computer"},
                                         {"current", true},
                                         {"last_used_at", "2026-01-01T00:00:00Z"},
                                         {"created_at", "2026-01-01T00:00:00Z"}}}));
          }));

    // Account and settings.
    s.Get("/me", logged([](auto&, auto& res) {
            send_json(res, {{"name", "Dev User"},
                            {"email", "dev@devhub.test"},
                            {"admin", false},
                            {"permission_modes", {"ask", "accept_edits", "workspace"}},
                            {"modes_note", ""},
                            {"token", {{"rotate", false}}}});
          }));
    s.Get("/consent", logged([](auto&, auto& res) {
            send_json(res, {{"accepted", true}, {"version", "1"}, {"text", Json::object()}});
          }));
    s.Post("/consent", logged([](auto&, auto& res) { send_json(res, Json::object()); }));
    s.Get("/policy", logged([](auto&, auto& res) {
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
    s.Get("/notices", logged([](auto&, auto& res) {
            send_json(res, {{"notices", Json::array()}, {"stop", nullptr}});
          }));
    s.Get("/stop", logged([](auto&, auto& res) {
            send_json(res, {{"stopped", false},
                            {"user", {{"said", nullptr}}},
                            {"org", {{"said", nullptr}}},
                            {"org_admin", false}});
          }));
    s.Get("/assistants", logged([](auto&, auto& res) {
            send_json(res, {{"assistants", Json::array()}, {"admin", false}});
          }));
    for (const char* empty_list : {"/previews", "/schedules", "/memory", "/kob/skills",
                                   "/skills/proposals", "/kob/integrations", "/kob/catalog"}) {
      s.Get(empty_list, logged([](auto&, auto& res) { send_json(res, Json::array()); }));
    }
    s.Get("/notes", logged([](auto&, auto& res) { send_json(res, {{"notes", Json::array()}}); }));
    s.Get("/activity", logged([](auto&, auto& res) {
            send_json(res, {{"items", Json::array()}, {"next", nullptr}});
          }));
    s.Get("/kob/account", logged([](auto&, auto& res) {
            send_json(res, {{"state", "unlinked"}, {"org", nullptr}, {"email", nullptr}});
          }));

    // Sessions.
    s.Get("/sessions", logged([this](auto&, auto& res) {
            Json list = Json::array();
            std::lock_guard lock(m);
            for (auto& [id, session] : sessions) {
              list.push_back({{"id", id},
                              {"title", session.title},
                              {"updated_at", "2026-01-01T00:00:00Z"},
                              {"assistant", nullptr}});
            }
            send_json(res, list);
          }));
    s.Post("/sessions", logged([this](auto&, auto& res) {
             std::lock_guard lock(m);
             const std::string id = next_name("s-");
             sessions[id].id = id;
             send_json(res, {{"id", id}});
           }));
    s.Get(R"(/sessions/([^/]+))", logged([this](auto& req, auto& res) {
            std::lock_guard lock(m);
            auto it = sessions.find(req.matches[1]);
            if (it == sessions.end()) return send_detail(res, 404, "no such session");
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
    s.Delete(R"(/sessions/([^/]+))", logged([this](auto& req, auto& res) {
               std::lock_guard lock(m);
               sessions.erase(req.matches[1]);
               res.status = 204;
             }));
    s.Put(R"(/sessions/([^/]+)/(workspace|permissions))",
          logged([](auto&, auto& res) { res.status = 204; }));
    s.Get(R"(/sessions/([^/]+)/files)", logged([this](auto& req, auto& res) {
            Json list = Json::array();
            std::lock_guard lock(m);
            if (auto it = sessions.find(req.matches[1]); it != sessions.end()) {
              for (const auto& id : it->second.file_ids) {
                const auto& f = files[id];
                list.push_back({{"file_id", f.id}, {"name", f.name}, {"kind", "upload"}});
              }
            }
            send_json(res, list);
          }));
    s.Post(R"(/sessions/([^/]+)/stop)", logged([this](auto& req, auto& res) {
             std::shared_ptr<Turn> turn;
             {
               std::lock_guard lock(m);
               if (auto it = sessions.find(req.matches[1]); it != sessions.end()) {
                 turn = it->second.running;
               }
             }
             if (turn) {
               {
                 std::lock_guard lock(turn->m);
                 turn->stop_asked = true;
               }
               turn->cv.notify_all();
             }
             res.status = 204;
           }));

    // Turns.
    s.Post(R"(/sessions/([^/]+)/turns)", logged([this](auto& req, auto& res) {
             {
               std::lock_guard lock(m);
               if (take(faults.post_times, faults.post_status != 0)) {
                 return send_detail(res, faults.post_status, "the stand-in Hub was told to fail");
               }
             }
             Json body = Json::parse(req.body, nullptr, false);
             if (body.is_discarded()) return send_detail(res, 422, "the turn body is not JSON");
             auto turn = start_turn(req.matches[1], body);
             serve_stream(res, turn, plan_stream(false, 0));
           }));
    s.Get(R"(/sessions/([^/]+)/turns/([^/]+)/events)", logged([this](auto& req, auto& res) {
            std::shared_ptr<Turn> turn;
            {
              std::lock_guard lock(m);
              if (take(faults.resume_times, faults.resume_status != 0)) {
                return send_detail(res, faults.resume_status, "the stand-in Hub was told to fail");
              }
              const std::string turn_id = req.matches[2];
              if (auto it = turns.find(turn_id);
                  it != turns.end() && it->second->session_id == req.matches[1].str()) {
                turn = it->second;
              }
            }
            if (!turn) return send_detail(res, 404, "no such turn");
            const auto after = numeric_id(req.get_param_value("after"));
            if (!after) return send_detail(res, 422, "after must be a number");
            serve_stream(res, turn, plan_stream(true, *after));
          }));

    // Client results: one record, or {results: [...]}.
    s.Post(R"(/sessions/([^/]+)/client-results)", logged([this](auto& req, auto& res) {
             int delay = 0;
             int status = 0;
             bool unreachable = false;
             {
               std::lock_guard lock(m);
               delay = faults.results_delay_ms;
               if (faults.results_unreachable > 0) {
                 --faults.results_unreachable;
                 unreachable = true;
               }
               if (take(faults.results_times, faults.results_status != 0)) {
                 status = faults.results_status;
               }
             }
             if (delay > 0) std::this_thread::sleep_for(milliseconds(delay));
             if (unreachable) {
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
                 const std::string refusal = take_answer(session_id, record);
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
             const std::string refusal = take_answer(session_id, body);
             if (!refusal.empty()) return send_detail(res, 409, refusal);
             send_json(res, {{"accepted", true}});
           }));

    // Chat files.
    s.Post("/files", logged([this](auto& req, auto& res) {
             if (!req.has_file("file")) return send_detail(res, 422, "no file part");
             const auto part = req.get_file_value("file");
             const std::string session_id =
                 req.has_file("session_id") ? req.get_file_value("session_id").content : "";
             StoredFile f;
             f.name = part.filename.empty() ? "file" : part.filename;
             f.mime = part.content_type.empty() ? "application/octet-stream" : part.content_type;
             f.content = part.content;
             std::lock_guard lock(m);
             f.id = next_name("file-");
             if (!session_id.empty()) sessions[session_id].file_ids.push_back(f.id);
             const auto chars = f.content.size();
             const std::string id = f.id;
             files[id] = std::move(f);
             send_json(res, {{"file_id", id}, {"chars", chars}});
           }));
    s.Get(R"(/files/([^/]+)/content)", logged([this](auto& req, auto& res) {
            std::lock_guard lock(m);
            auto it = files.find(req.matches[1]);
            if (it == files.end()) return send_detail(res, 404, "no such file");
            res.set_content(it->second.content, it->second.mime.c_str());
          }));

    // The stand-in's own endpoints.
    s.Get("/_devhub/requests", logged(
                                   [this](auto&, auto& res) {
                                     std::lock_guard lock(m);
                                     send_json(res, log);
                                   },
                                   false));
    s.Get("/_devhub/answers", logged(
                                  [this](auto&, auto& res) {
                                    std::lock_guard lock(m);
                                    send_json(res, answers_log);
                                  },
                                  false));
    s.Get("/_devhub/faults", logged(
                                 [this](auto&, auto& res) {
                                   std::lock_guard lock(m);
                                   send_json(res, faults.to_json());
                                 },
                                 false));
    s.Post("/_devhub/faults", logged(
                                  [this](auto& req, auto& res) {
                                    std::string error;
                                    auto parsed = Faults::from_json(
                                        Json::parse(req.body, nullptr, false), &error);
                                    if (!parsed) return send_detail(res, 422, error);
                                    std::lock_guard lock(m);
                                    faults = *parsed;
                                    send_json(res, faults.to_json());
                                  },
                                  false));
    s.Get("/_devhub/verify", logged(
                                 [](auto&, auto& res) {
                                   res.set_content(
                                       "<!doctype html><title>Stand-in Hub</title><p>This "
                                       "sign-in is confirmed by itself.</p>",
                                       "text/html; charset=utf-8");
                                 },
                                 false));
    // Redirects to `to`, for checking what a client sends after a redirect.
    s.Get("/_devhub/redirect", logged(
                                   [](auto& req, auto& res) {
                                     int code = 302;
                                     try {
                                       if (req.has_param("status")) {
                                         code = std::stoi(req.get_param_value("status"));
                                       }
                                     } catch (const std::exception&) {
                                     }
                                     res.status = code;
                                     res.set_header("Location", req.get_param_value("to"));
                                   },
                                   false));

    // Anything else is logged and answered 404.
    const auto unknown = logged(
        [](auto&, auto& res) { send_detail(res, 404, "the stand-in Hub has no such endpoint"); },
        false);
    s.Get(".*", unknown);
    s.Post(".*", unknown);
    s.Put(".*", unknown);
    s.Patch(".*", unknown);
    s.Delete(".*", unknown);
  }

  std::string base_url() const { return "http://" + options.host + ":" + std::to_string(port); }
};

DevHub::DevHub(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->faults = state_->options.faults;
  state_->routes();
  // Streams hold a worker each for as long as they run.
  state_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
}

DevHub::~DevHub() {
  stop();
}

bool DevHub::start() {
  auto& s = *state_;
  if (s.options.port == 0) {
    s.port = s.server.bind_to_any_port(s.options.host);
    if (s.port <= 0) return false;
  } else {
    if (!s.server.bind_to_port(s.options.host, s.options.port)) return false;
    s.port = s.options.port;
  }
  s.listener = std::thread([st = state_] { st->server.listen_after_bind(); });
  // A stop() that came before the accept loop began would be lost, and join would wait forever.
  for (int i = 0; i < 5000 && !s.server.is_running(); ++i) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  return s.server.is_running();
}

void DevHub::stop() {
  auto& s = *state_;
  if (s.stopping.exchange(true)) return;
  {
    std::lock_guard lock(s.m);
    for (auto& [id, turn] : s.turns)
      turn->cv.notify_all();
  }
  s.server.stop();
  if (s.listener.joinable()) s.listener.join();
  std::vector<std::thread> agents;
  {
    std::lock_guard lock(s.m);
    agents.swap(s.agents);
  }
  for (auto& a : agents) {
    if (a.joinable()) a.join();
  }
}

int DevHub::port() const {
  return state_->port;
}
std::string DevHub::base_url() const {
  return state_->base_url();
}
const std::string& DevHub::token() const {
  return state_->options.token;
}

void DevHub::set_faults(const Faults& faults) {
  std::lock_guard lock(state_->m);
  state_->faults = faults;
}

Faults DevHub::faults() const {
  std::lock_guard lock(state_->m);
  return state_->faults;
}

void DevHub::set_script(std::vector<ScriptStep> steps, std::string turn_id) {
  std::lock_guard lock(state_->m);
  state_->script = std::move(steps);
  state_->script_turn_id = std::move(turn_id);
}

Json DevHub::requests() const {
  std::lock_guard lock(state_->m);
  return state_->log;
}

void DevHub::clear_requests() {
  std::lock_guard lock(state_->m);
  state_->log = Json::array();
}

Json DevHub::answers() const {
  std::lock_guard lock(state_->m);
  return state_->answers_log;
}

}  // namespace larkspur::devhub
