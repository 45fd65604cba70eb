#pragma once
// The stand-in Hub's insides, shared by its pieces: the state every route reads, the turns its
// agent writes, and the helpers routes answer with. Not part of the library's interface.
//
// How to add to it: a feature's endpoints go in a file of their own (routes_<feature>.cpp) with
// an add_<feature>_routes(State&) that routes.cpp calls; what the scripted agent does when a
// message asks for it goes in an act (agent_<feature>.cpp) listed in agent.cpp's act table.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "devhub/devhub.hpp"
#include "store/random.hpp"

namespace larkspur::devhub {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An SSE id as the Hub reads it: digits, an optional leading "+", at most 2^64-1.
std::optional<std::uint64_t> numeric_id(std::string_view id);

void send_json(httplib::Response& res, const Json& value, int status = 200);
void send_detail(httplib::Response& res, int status, const std::string& detail);

// Takes one use of a counted switch: true when it applies to this use.
bool take(int& times_left, bool enabled);

// Ends the connection a request came on without a byte of answer.
bool drop_connection(const httplib::Request& req);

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
  // Made, or last given a turn; the chat list is ordered by it, newest first.
  std::chrono::system_clock::time_point updated_at = std::chrono::system_clock::now();
  Json messages = Json::array();
  std::vector<std::string> file_ids;
  std::shared_ptr<Turn> running;
};

struct StoredFile {
  std::string id;
  std::string name;
  std::string mime;
  std::string content;
  std::string kind = "upload";  // or "output": a file a reply saved
};

// A workspace zip being uploaded in chunks.
struct ZipUpload {
  std::string session_id;
  std::string name;
  std::uint64_t size = 0;
  std::string purpose;
  std::string data;     // what arrived so far
  std::string file_id;  // once whole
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
  std::map<std::string, ZipUpload> zip_uploads;  // by upload id
  Json kob;  // the hosted platform's account, catalogue and token (routes_kob.cpp)
  Json log = Json::array();
  Json answers_log = Json::array();
  Json proposals = Json::array();  // skill proposals, each {answer, parts}
  Json me_extra = Json::object();  // merged into /me
  Json previews = Json::array();   // app previews, each {preview_id, session_id, state, url}
  std::uint64_t counter = 0;
  // Part of every id it hands out: a profile keeps change logs and files under chat ids across
  // runs, so a new run's ids must never be an earlier run's.
  const std::string run_tag = store::random_hex(6);
  std::vector<std::thread> agents;

  // Callers hold `m`. "{prefix}{run tag}-{n}".
  std::string next_name(std::string_view prefix);
  // Stores a chat file of the session (none when empty) and gives its id.
  std::string store_file(const std::string& session_id, StoredFile file);
  std::string next_call_id();  // takes `m` itself
  std::string base_url() const;

  bool authorized(const httplib::Request& req) const;
  // Logs a request; `streamed_bytes` is the size of a body the route read itself.
  void record(const httplib::Request& req, std::size_t streamed_bytes = 0);

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Logs the request and, unless `needs_token` is false, refuses it without the token.
  Handler logged(Handler h, bool needs_token = true);
  void routes();  // routes.cpp

  // Turns and their streams (turns.cpp).
  void emit(Turn& turn, const Json& data, const std::string& id = "");
  void emit_raw(Turn& turn, std::string raw);
  // False when the turn was stopped or the server is going away meanwhile.
  bool pause(Turn& turn, milliseconds d);
  std::optional<Json> await_answer(Turn& turn, const std::string& call_id);
  void finish(Turn& turn);
  // Ends a turn whose agent failed: a log line, an error event its stream ends with, and the
  // turn marked done, so the chat no longer counts it as running.
  void fail_turn(Turn& turn, std::string_view reason) noexcept;
  void run_script(const std::shared_ptr<Turn>& turn, const std::vector<ScriptStep>& steps);
  std::shared_ptr<Turn> start_turn(const std::string& session_id, const Json& body);
  struct StreamPlan {
    std::size_t start = 0;
    std::optional<std::uint64_t> after;  // resumes: only frames above it
    int drop_after = -1;
    int silent_after = -1;
    std::size_t huge_line = 0;
  };
  StreamPlan plan_stream(bool resumed, std::uint64_t after);
  void serve_stream(httplib::Response& res, std::shared_ptr<Turn> turn, StreamPlan plan);
  // Files one answer record; the text is the refusal, empty when taken.
  std::string take_answer(const std::string& session_id, const Json& record);

  // The default agent (agent.cpp).
  void run_agent(const std::shared_ptr<Turn>& turn, const std::string& text);
};

// What an act of the scripted agent works with: the turn, and the steps every act takes.
class AgentTurn {
 public:
  AgentTurn(DevHub::State& hub, Turn& turn) : hub_(hub), turn_(turn) {}

  DevHub::State& hub() { return hub_; }
  Turn& turn() { return turn_; }
  const std::string& content() const { return content_; }

  // Streams `text` a few characters per event, as a real model does. False once stopped.
  bool say(std::string_view text);
  // Asks the desktop for a client call and waits for its answer (nullopt: none came).
  std::optional<Json> call(const std::string& kind, Json args);
  // Sends an event of the turn with the session id filled in.
  void event(Json data);
  // Saves a chat file of the turn: stored on the Hub, told as file_saved, and listed in the
  // reply's file_refs.
  void save_file(std::string name, std::string mime, std::string content);
  const Json& file_refs() const { return file_refs_; }
  bool stopped();

  // "it worked", "it failed: ...", or "no answer came".
  static std::string summary(const std::optional<Json>& answer);

 private:
  DevHub::State& hub_;
  Turn& turn_;
  std::string content_;
  Json file_refs_ = Json::array();
};

// Something the agent does when the user's message asks for it, after its usual look at the
// folder. `play` returns false when the turn was stopped.
struct AgentAct {
  std::string_view name;
  bool (*wants)(std::string_view message);
  bool (*play)(AgentTurn& turn);
};

// Acts of the file tools (agent_files.cpp).
AgentAct secret_read_act();
AgentAct file_write_act();
// Acts of the downloads and the .env keys (agent_downloads.cpp).
AgentAct chat_file_save_act();
AgentAct squad_keys_act();
// Acts of chat files and links (agent_chat_files.cpp).
AgentAct saved_files_act();
AgentAct local_links_act();

// Acts of the git tools (agent_git.cpp).
AgentAct git_commit_act();
AgentAct git_push_act();

// Acts the panels show (agent_panels.cpp).
AgentAct cards_act();
AgentAct background_act();

// The connect card (routes_kob.cpp).
AgentAct connect_card_act();
// An app action ending in an approval card (agent_approvals.cpp).
AgentAct approval_act();

// Acts of the browser and of docker compose (agent_browser.cpp, agent_docker.cpp).
AgentAct browser_fetch_act();
AgentAct docker_up_act();

// Routes by feature (routes_*.cpp).
void add_account_routes(DevHub::State& hub);
void add_session_routes(DevHub::State& hub);
void add_file_routes(DevHub::State& hub);
void add_devhub_routes(DevHub::State& hub);
void add_panel_routes(DevHub::State& hub);  // routes_panels.cpp
void add_release_routes(DevHub::State& hub);
void add_workspace_zip_routes(DevHub::State& hub);

// Acts of the archive calls (agent_archives.cpp).
AgentAct workspace_export_act();
AgentAct workspace_import_act();
void add_kob_routes(DevHub::State& hub);
void add_skill_routes(DevHub::State& hub);

// App previews and the act that starts one (routes_previews.cpp).
void add_preview_routes(DevHub::State& hub);
AgentAct app_preview_act();

}  // namespace larkspur::devhub
