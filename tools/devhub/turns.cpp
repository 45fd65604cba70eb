// Turns: the frames a turn's agent writes, the streams that read them (with the fault switches
// that cut, silence or flood them), and the answers to client calls.
#include <cstdio>

#include "devhub/state.hpp"
#include "store/path_text.hpp"
#include "store/utf8.hpp"

namespace larkspur::devhub {

namespace {

constexpr milliseconds kProviderTick{10};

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

// Writes the turn's frames to one response as the agent appends them, with the plan's faults.
// False ends the connection.
bool write_frames(DevHub::State& hub, Turn& turn, const DevHub::State::StreamPlan& plan,
                  httplib::DataSink& sink) {
  std::size_t index = plan.start;
  int sent = 0;
  auto last_write = Clock::now();
  if (plan.huge_line > 0) {
    std::string line = "data: " + std::string(plan.huge_line, 'x') + "\n\n";
    if (!sink.write(line.data(), line.size())) return false;
  }
  for (;;) {
    if (hub.stopping.load() || !sink.is_writable()) return false;
    std::optional<Turn::Frame> frame;
    bool done = false;
    {
      std::unique_lock lock(turn.m);
      turn.cv.wait_for(lock, kProviderTick, [&] {
        return index < turn.frames.size() || turn.done || hub.stopping.load();
      });
      if (index < turn.frames.size()) {
        frame = turn.frames[index++];
      } else {
        done = turn.done;
      }
    }
    if (frame) {
      if (plan.after && (!frame->id || *frame->id <= *plan.after)) continue;
      if (sent == plan.silent_after) {
        while (!hub.stopping.load() && sink.is_writable()) {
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
    if (Clock::now() - last_write >= hub.options.ping_interval) {
      static constexpr std::string_view kPing = ": ping\n\n";
      if (!sink.write(kPing.data(), kPing.size())) return false;
      last_write = Clock::now();
    }
  }
}

}  // namespace

void DevHub::State::emit(Turn& turn, const Json& data, const std::string& id) {
  {
    std::lock_guard lock(turn.m);
    if (data.is_object() && data.value("type", "") == "client_call") {
      turn.asked.insert(data.value("call_id", ""));
    }
    append_event(turn, data, id);
  }
  turn.cv.notify_all();
}

void DevHub::State::emit_raw(Turn& turn, std::string raw) {
  {
    std::lock_guard lock(turn.m);
    turn.frames.push_back({std::nullopt, std::move(raw)});
  }
  turn.cv.notify_all();
}

bool DevHub::State::pause(Turn& turn, milliseconds d) {
  std::unique_lock lock(turn.m);
  turn.cv.wait_for(lock, d, [&] { return turn.stop_asked || stopping.load(); });
  return !turn.stop_asked && !stopping.load();
}

std::optional<Json> DevHub::State::await_answer(Turn& turn, const std::string& call_id) {
  std::unique_lock lock(turn.m);
  const bool got = turn.cv.wait_for(lock, options.answer_wait, [&] {
    return turn.answers.count(call_id) || turn.stop_asked || stopping.load();
  });
  if (!got || !turn.answers.count(call_id)) return std::nullopt;
  return turn.answers[call_id];
}

void DevHub::State::finish(Turn& turn) {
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

void DevHub::State::run_script(const std::shared_ptr<Turn>& turn,
                               const std::vector<ScriptStep>& steps) {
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

DevHub::State::StreamPlan DevHub::State::plan_stream(bool resumed, std::uint64_t after) {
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

void DevHub::State::serve_stream(httplib::Response& res, std::shared_ptr<Turn> turn,
                                 StreamPlan plan) {
  res.set_header("Cache-Control", "no-store");
  auto self = this;
  res.set_chunked_content_provider(
      "text/event-stream", [self, turn, plan](std::size_t, httplib::DataSink& sink) {
        // The server calls this outside its handlers' catch: a throw here would end the program.
        try {
          return write_frames(*self, *turn, plan, sink);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "larkspur-devhub: stream of turn %s failed: %s\n", turn->id.c_str(),
                       e.what());
        } catch (...) {
          std::fprintf(stderr, "larkspur-devhub: stream of turn %s failed\n", turn->id.c_str());
        }
        return false;
      });
}

std::shared_ptr<Turn> DevHub::State::start_turn(const std::string& session_id, const Json& body) {
  // Read before anything changes: a body it can't read fails the request, not a turn left running.
  const std::string text = body.is_object() ? body.value("text", "") : "";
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
    session.updated_at = std::chrono::system_clock::now();
    session.messages.push_back(Json{{"role", "user"}, {"content", text}});
    // Cut inside a character, the title is no JSON text and the chat list can't be answered.
    if (session.title.empty()) session.title = store::first_bytes(text, 40);
  }
  std::lock_guard lock(m);
  agents.emplace_back([this, turn, steps = std::move(steps), text] {
    try {
      if (steps.empty()) {
        run_agent(turn, text);
      } else {
        run_script(turn, steps);
      }
    } catch (const std::exception& e) {
      fail_turn(*turn, e.what());
    } catch (...) {
      fail_turn(*turn, "unknown error");
    }
  });
  return turn;
}

void DevHub::State::fail_turn(Turn& turn, std::string_view reason) noexcept {
  try {
    const std::string why = store::lossy_utf8(reason);
    std::fprintf(stderr, "larkspur-devhub: turn %s failed: %s\n", turn.id.c_str(), why.c_str());
    emit(turn, Json{{"type", "error"},
                    {"session_id", turn.session_id},
                    {"message", "the stand-in Hub failed: " + why},
                    {"retryable", false}});
  } catch (...) {
    // Even the error event could not be written: the stream ends without it.
  }
  finish(turn);
}

std::string DevHub::State::take_answer(const std::string& session_id, const Json& record) {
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

}  // namespace larkspur::devhub
