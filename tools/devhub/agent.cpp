// The stand-in Hub's default agent: it streams Markdown, looks at the folder through client calls,
// waits for their answers, and then plays the acts the user's message asks for.
#include "devhub/state.hpp"
#include "store/path_text.hpp"

namespace larkspur::devhub {

namespace {

// The acts, in the order they play when one message asks for several.
const std::vector<AgentAct>& acts() {
  // Built on the first call and kept for the whole run. The position in this list decides the
  // playing order, whatever order the words have in the user's message.
  static const std::vector<AgentAct> all = {
      secret_read_act(),
      file_write_act(),
      chat_file_save_act(),
      squad_keys_act(),
      git_commit_act(),
      git_push_act(),
      cards_act(),
      background_act(),
      workspace_export_act(),
      workspace_import_act(),
      connect_card_act(),
      approval_act(),
      browser_fetch_act(),
      docker_up_act(),
      app_preview_act(),
      saved_files_act(),
      local_links_act(),
  };
  return all;
}

}  // namespace

// Streams a text in small tokens and returns false as soon as a pause is cut short. Each part
// joins content_ before its event goes out, so the final message still holds what was already
// sent.
bool AgentTurn::say(std::string_view piece) {
  // Whole characters only: half of one is no JSON text, and a token must be one.
  for (std::size_t i = 0; i < piece.size();) {
    const std::string part = store::first_bytes(piece.substr(i), 12);
    // Advances by the real length of the part, not by 12, because a part can be shorter. For 16
    // ASCII bytes the parts are 12 and 4.
    i += part.size();
    content_ += part;
    event(Json{{"type", "token"}, {"text", part}});
    if (!hub_.pause(turn_, hub_.options.token_interval)) return false;
  }
  return true;
}

// Sends the request under a fresh id and then blocks until the answer with that id arrives. An
// empty result means none came, and callers must allow for it.
std::optional<Json> AgentTurn::call(const std::string& kind, Json args) {
  const std::string call_id = hub_.next_call_id();
  event(Json{
      {"type", "client_call"}, {"call_id", call_id}, {"kind", kind}, {"args", std::move(args)}});
  return hub_.await_answer(turn_, call_id);
}

void AgentTurn::event(Json data) {
  // Stamps the session on a copy of the data, so callers need not add it themselves.
  data["session_id"] = turn_.session_id;
  hub_.emit(turn_, data);
}

bool AgentTurn::stopped() {
  std::lock_guard lock(turn_.m);
  return turn_.stop_asked;
}

// Turns an answer into a phrase for the reply. A missing ok counts as failure, and an error
// without a message gives just "it failed"; with the message "not found" it gives "it failed: not
// found".
std::string AgentTurn::summary(const std::optional<Json>& answer) {
  if (!answer) return "no answer came";
  if (answer->value("ok", false)) return "it worked";
  const Json error = answer->value("error", Json::object());
  std::string message = error.is_object() ? error.value("message", "") : "";
  return "it failed" + (message.empty() ? std::string() : ": " + message);
}

void DevHub::State::run_agent(const std::shared_ptr<Turn>& turn, const std::string& text) {
  Turn& t = *turn;
  AgentTurn agent(*this, t);

  agent.event(Json{{"type", "turn_start"}, {"turn_id", t.id}, {"route", "chat"}});
  agent.event(Json{{"type", "model"},
                   {"tier", "default"},
                   {"reason", "the stand-in Hub always answers with its script"},
                   {"model", "devhub/scripted-agent"}});
  bool ok = agent.say("You said: *" + text + "*.\n\nLet me look at your folder first.\n\n");
  std::optional<Json> listed;
  if (ok) listed = agent.call("fs.list", Json{{"path", ""}, {"depth", 1}});
  // A missing answer doesn't end the turn, it is merely mentioned in the reply. A stop does, and
  // once ok is false the later steps are skipped.
  ok = ok && !agent.stopped() &&
       agent.say("Listing the folder: " + AgentTurn::summary(listed) +
                 ".\n\nHere is a small example:\n\n```python\ndef greet(name):\n    return "
                 "f\"hello, {name}\"\n```\n\n");
  std::optional<Json> read;
  if (ok) read = agent.call("fs.read", Json{{"path", "README.md"}});
  ok = ok && !agent.stopped() &&
       agent.say("Reading README.md: " + AgentTurn::summary(read) + ".\n\n");
  // One message can trigger several acts. The first act that returns false keeps the rest from
  // playing.
  for (const auto& act : acts()) {
    if (ok && act.wants(text)) ok = act.play(agent);
  }
  if (ok) ok = agent.say("That is all for this turn.");
  const bool stopped = agent.stopped();
  // When the Hub itself is shutting down, no closing event is sent and nothing is stored. A turn
  // stopped by the user still gets both, with the text streamed so far.
  if (!stopping.load()) {
    agent.event(Json{{"type", "message_done"},
                     {"message_id", "m-" + t.id},
                     {"content", agent.content()},
                     {"metrics", {{"route", "chat"}, {"total_ms", 1}}},
                     {"file_refs", agent.file_refs()},
                     {"stopped", stopped}});
    std::lock_guard lock(m);
    // The session may have been removed while the turn ran, so it is looked up again under the
    // lock and the message is dropped if it is gone.
    if (auto it = sessions.find(t.session_id); it != sessions.end()) {
      it->second.messages.push_back(Json{
          {"role", "assistant"}, {"content", agent.content()}, {"file_refs", agent.file_refs()}});
    }
  }
  // Reached after a complete, stopped or cut-short turn alike, since nothing above returns early.
  finish(t);
}

}  // namespace larkspur::devhub
