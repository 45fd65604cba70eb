#include "devhub/devhub.hpp"

#include "devhub/state.hpp"

namespace larkspur::devhub {

// Starts from the defaults, not from the faults in force: {"drop_after": 3} gives drop_after 3 and
// drop_times 1, with the other switches off. Unknown keys are ignored. A value of the wrong type
// throws inside get, and the whole object is then refused. The error pointer may be null.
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
    get_int("upload_cut_times", f.upload_cut_times);
    if (auto it = j.find("upload_chunk"); it != j.end()) f.upload_chunk = it->get<std::uint64_t>();
    if (auto it = j.find("zip_uploads_whole"); it != j.end()) f.zip_uploads_whole = it->get<bool>();
    get_int("upload_pause_ms", f.upload_pause_ms);
    if (auto it = j.find("replay_old_ids"); it != j.end()) f.replay_old_ids = it->get<bool>();
    if (auto it = j.find("huge_line"); it != j.end()) f.huge_line = it->get<std::size_t>();
  } catch (const Json::exception& e) {
    if (error) *error = std::string("faults: ") + e.what();
    return std::nullopt;
  }
  return f;
}

// Writes the same keys that from_json reads, so the result can be passed back unchanged. A new
// switch needs a line in both.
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
              {"results_unreachable", results_unreachable},
              {"upload_chunk", upload_chunk},
              {"upload_cut_times", upload_cut_times},
              {"zip_uploads_whole", zip_uploads_whole},
              {"upload_pause_ms", upload_pause_ms}};
}

// Like the three factories after it, sets the kind and the fields that kind uses, and leaves the
// rest at their defaults.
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

DevHub::DevHub(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  // The live faults are a copy, so set_faults leaves the options as they were given.
  state_->faults = state_->options.faults;
  state_->routes();
  // Streams hold a worker each for as long as they run.
  state_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
}

// A thread that is still joinable when destroyed ends the process, so the threads must be joined
// first. After an explicit stop() this call returns at once.
DevHub::~DevHub() {
  stop();
}

bool DevHub::start() {
  auto& s = *state_;
  if (s.options.port == 0) {
    // Binding happens on the caller's thread, so a failure can be returned and the port is known
    // before anything is served.
    s.port = s.server.bind_to_any_port(s.options.host);
    if (s.port <= 0) return false;
  } else {
    if (!s.server.bind_to_port(s.options.host, s.options.port)) return false;
    s.port = s.options.port;
  }
  // The lambda keeps its own shared pointer, so the State lives at least as long as the accept
  // loop.
  s.listener = std::thread([st = state_] { st->server.listen_after_bind(); });
  // A stop() that came before the accept loop began would be lost, and join would wait forever.
  for (int i = 0; i < 5000 && !s.server.is_running(); ++i) {
    // Polls for about five seconds, 5000 times 1 ms, before giving up.
    std::this_thread::sleep_for(milliseconds(1));
  }
  return s.server.is_running();
}

void DevHub::stop() {
  auto& s = *state_;
  // Only the first caller shuts down. The flag is set before the turns are woken, so a woken wait
  // can already see it.
  if (s.stopping.exchange(true)) return;
  {
    std::lock_guard lock(s.m);
    for (auto& [id, turn] : s.turns)
      turn->cv.notify_all();
  }
  // The server stops before the join because listen_after_bind returns only then. The agents are
  // collected after it, when no request handler is left running.
  s.server.stop();
  if (s.listener.joinable()) s.listener.join();
  std::vector<std::thread> agents;
  {
    std::lock_guard lock(s.m);
    // The threads are moved out under the lock but joined without it: an agent may need m to
    // finish, and joining with m held would deadlock.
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
// The reference points into the State, so it must not outlive the hub.
const std::string& DevHub::token() const {
  return state_->options.token;
}

// Replaces the whole set. To change one switch, take faults(), alter the copy and pass it back.
void DevHub::set_faults(const Faults& faults) {
  std::lock_guard lock(state_->m);
  state_->faults = faults;
}

Faults DevHub::faults() const {
  std::lock_guard lock(state_->m);
  return state_->faults;
}

// Steps and turn id change under one lock, so they can't be seen mismatched by a reader holding m.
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
  // An empty array, not null, so requests() still returns a list.
  state_->log = Json::array();
}

Json DevHub::answers() const {
  std::lock_guard lock(state_->m);
  return state_->answers_log;
}

Json DevHub::proposals() const {
  std::lock_guard lock(state_->m);
  return state_->proposals;
}

void DevHub::set_me(Json extra) {
  std::lock_guard lock(state_->m);
  // Replaces the members of an earlier call instead of adding to them.
  state_->me_extra = std::move(extra);
}

std::string DevHub::add_file(const std::string& session_id, std::string name, std::string mime,
                             std::string content) {
  std::lock_guard lock(state_->m);
  // store_file is called with m already held, as the agent's acts also do. The empty first field
  // is the id, which store_file settles and returns.
  return state_->store_file(session_id,
                            StoredFile{"", std::move(name), std::move(mime), std::move(content)});
}

}  // namespace larkspur::devhub
