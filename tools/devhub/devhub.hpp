#pragma once
// A stand-in Hub on loopback: device sign-in, the REST endpoints the program calls, chat turns
// streamed as server-sent events by a scripted agent that asks for client calls and waits for
// their answers, chat files, and switches that break things on purpose (cut or silent streams,
// error answers on resume, replayed ids, huge lines, slow, failing or unanswered client
// results).
// Every request it receives is logged and readable at GET /_devhub/requests.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspur::devhub {

using Json = nlohmann::json;

// Fault switches. A switch with a `_times` count applies to that many stream responses (or
// posts of client results), then turns itself off; a count of 0 means "every time".
struct Faults {
  int drop_after = -1;  // cut a stream in the middle of the event after this many events
  int drop_times = 1;
  int silent_after = -1;  // fall silent (connection kept open) after this many events
  int silent_times = 1;
  int resume_status = 0;  // answer events requests (resumes) with this status
  int resume_times = 0;
  int post_status = 0;  // answer the post of a turn with this status
  int post_times = 0;
  bool replay_old_ids = false;  // resumes replay the turn from its first event
  std::size_t huge_line = 0;    // start each stream with one data line of this many bytes
  int huge_line_times = 1;
  int results_status = 0;  // answer posts of client results with this status
  int results_times = 1;
  int results_delay_ms = 0;  // hold every post of client results this long first
  // Close the connection of this many following posts of client results without an answer, as a
  // Hub that can't be reached would look to the poster.
  int results_unreachable = 0;
  // Workspace zip uploads: the chunk size announced (0: none, the client's default), chunk
  // requests that keep only the first half of their bytes and answer 503, and an older Hub
  // without resumable uploads.
  std::uint64_t upload_chunk = 0;
  int upload_cut_times = 0;
  bool zip_uploads_whole = false;
  // Chat file uploads are read slowly: a pause of this many ms after every MiB taken in.
  int upload_pause_ms = 0;

  static std::optional<Faults> from_json(const Json& j, std::string* error);
  Json to_json() const;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::string token = "devhub-test-token";
  // The device sign-in is confirmed by itself at the second poll; with this, at the first.
  bool approve_at_once = false;
  std::chrono::milliseconds token_interval{40};  // between streamed pieces of text
  std::chrono::milliseconds ping_interval{std::chrono::seconds(15)};
  std::chrono::milliseconds answer_wait{std::chrono::minutes(5)};  // for a client call
  int map_automations = 14;  // automations on the organisation's map
  Faults faults;
  // The release the Hub offers: release.json (GET /releases/latest), manifest.json (GET
  // /updates/{target}/{arch}/{version}; a "url" beginning "/" gets the stand-in's address in
  // front) and the folder's other files (GET /downloads/NAME). Empty: no release (404).
  std::string release_dir;
};

// One step of a turn script: an event (id "" numbers it, "-" sends it without an id), raw
// bytes, a pause, or a wait for the answer to a client call.
struct ScriptStep {
  enum class Kind { event, raw, pause, await_answer };
  Kind kind = Kind::event;
  Json data;
  std::string id;
  std::string raw;
  std::chrono::milliseconds pause{0};
  std::string call_id;

  static ScriptStep event(Json data, std::string id = "");
  static ScriptStep bytes(std::string raw);
  static ScriptStep wait(std::chrono::milliseconds d);
  static ScriptStep await_answer(std::string call_id);
};

class DevHub {
 public:
  explicit DevHub(Options options = {});
  ~DevHub();
  DevHub(const DevHub&) = delete;
  DevHub& operator=(const DevHub&) = delete;

  // Binds and serves on a thread of its own. False when the address can't be bound.
  bool start();
  void stop();

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"
  const std::string& token() const;

  void set_faults(const Faults& faults);
  Faults faults() const;
  // The script of every following turn until cleared (an empty list restores the agent).
  void set_script(std::vector<ScriptStep> steps, std::string turn_id = "");

  // Every request so far: {method, path, has_authorization, authorized, body}.
  Json requests() const;
  void clear_requests();
  // The client-call answers the Hub took, in arrival order.
  Json answers() const;
  // The skill proposals received, each {answer, parts: [{name, filename, content_type, size,
  // content_hex}]}.
  Json proposals() const;
  // Members merged into every following /me answer.
  void set_me(Json extra);
  // Stores a chat file as an upload of `session_id` (none when empty) and gives its id.
  std::string add_file(const std::string& session_id, std::string name, std::string mime,
                       std::string content);

  // The stand-in's insides (state.hpp), which its routes and its agent share.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace larkspur::devhub
