#include "hub/follow.hpp"

#include <condition_variable>
#include <mutex>

#include "hub/transport.hpp"

namespace larkspur::hub {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An event of our own, its members in the order the turn events are told in.
std::string event_text(nlohmann::ordered_json event) {
  return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_retried(const ClientError& e) {
  switch (e.kind) {
    case ClientErrorKind::Unreachable:
    case ClientErrorKind::Stream:
      return true;
    case ClientErrorKind::Rejected:
    case ClientErrorKind::Http:
      return e.status == 502 || e.status == 503 || e.status == 504;
    default:
      return false;
  }
}

// One request and the reading of its answer. The error is the pass's failure; `gone` and
// `ended` report the two successful endings.
struct PassOutcome {
  bool ended = false;
  bool gone = false;
  std::optional<ClientError> failure;
};

// Sleeps for `d` unless a stop is requested first; returns false when stopped.
bool pause_for(milliseconds d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, d, [] { return false; });
}

ClientError stopped_error() {
  return ClientError::stream("following the turn was stopped");
}

}  // namespace

milliseconds follow_backoff(const FollowTiming& timing, std::uint32_t attempt) {
  const auto factor = std::int64_t{1} << std::min<std::uint32_t>(attempt, 4);
  return std::min(timing.backoff_unit * factor, timing.backoff_cap);
}

std::expected<void, ClientError> follow_turn(const HubClient& client, FollowRequest request,
                                             ipc::Channel* channel, FollowTiming timing,
                                             std::stop_token stop) {
  StreamCursor stream_state;
  stream_state.cursor = request.cursor;
  stream_state.turn_id = request.turn_id;
  bool resumable = request.turn_id.has_value();
  std::uint32_t attempt = 0;
  std::optional<Clock::time_point> first_failure;
  ipc::TextBatch events;

  for (;;) {
    if (stop.stop_requested()) return std::unexpected(stopped_error());

    // Choose and build the request.
    TransportRequest tr;
    tr.stream = true;
    tr.accept = "text/event-stream";
    std::expected<std::string, ClientError> path;
    if (stream_state.turn_id) {
      path = hub_path("/sessions/{}/turns/{}/events", {request.session_id, *stream_state.turn_id});
      if (path) *path += "?after=" + std::to_string(stream_state.cursor);
      tr.method = HubMethod::Get;
      stream_state.resumed_request = true;
    } else if (request.body) {
      path = hub_path("/sessions/{}/turns", {request.session_id});
      tr.method = HubMethod::Post;
      tr.body = request.body->dump(-1, ' ', false, Json::error_handler_t::replace);
      tr.content_type = "application/json";
      stream_state.resumed_request = false;
    } else {
      return std::unexpected(ClientError::refused("no turn to follow"));
    }
    if (!path) return std::unexpected(path.error());
    auto url = build_hub_url(client.base(), *path);
    if (!url) return std::unexpected(url.error());
    tr.url = std::move(*url);

    // Send and read.
    PassOutcome pass;
    TurnStreamReader reader(timing.max_pending_bytes);
    std::optional<Clock::time_point> silence_deadline;
    bool fell_silent = false;
    std::optional<ClientError> read_failure;

    TransportHooks hooks;
    hooks.on_head = [&](long status) {
      if (status >= 200 && status <= 299) {
        resumable = true;
        silence_deadline = Clock::now() + timing.silence;
      }
    };
    hooks.on_body = [&](std::string_view bytes) {
      attempt = 0;
      first_failure.reset();
      // The piece's events go to the page together: one send for them all.
      auto read = read_turn_piece(reader, stream_state, bytes, events);
      // Sent even when the piece then failed: the cursor has passed them.
      forward_turn_events(channel, events);
      if (!read) {
        read_failure = read.error();
        return false;
      }
      if (*read) {
        pass.ended = true;
        return false;
      }
      silence_deadline = Clock::now() + timing.silence;
      return true;
    };
    hooks.check = [&]() -> std::optional<milliseconds> {
      if (stop.stop_requested()) return std::nullopt;
      if (!silence_deadline) return milliseconds(1000);
      const auto now = Clock::now();
      if (now >= *silence_deadline) {
        fell_silent = true;
        return std::nullopt;
      }
      return std::chrono::ceil<milliseconds>(*silence_deadline - now);
    };

    auto result = perform_hub_exchange(client, tr, hooks);
    if (pass.ended) return {};
    if (!result) {
      pass.failure = result.error();
    } else if (stop.stop_requested() && result->end == TransportEnd::aborted) {
      return std::unexpected(stopped_error());
    } else if (auto status_error =
                   check_hub_status(result->status, result->final_url, result->body)) {
      if (status_error->kind == ClientErrorKind::NotFound && stream_state.resumed_request) {
        forward_turn_event(channel, event_text({{"type", "error"},
                                                {"session_id", request.session_id},
                                                {"kind", "gone"},
                                                {"retryable", false},
                                                {"message", kGoneMessage}}));
        return {};
      }
      pass.failure = *status_error;
    } else if (read_failure) {
      pass.failure = *read_failure;
    } else if (fell_silent) {
      pass.failure = ClientError::stream("the stream fell silent");
    } else if (result->end == TransportEnd::failed) {
      pass.failure = ClientError::stream(result->error);
    } else {
      pass.failure = ClientError::stream("the stream closed before the turn's end");
    }

    // Failure and retry.
    const ClientError& failure = *pass.failure;
    if (!resumable || !is_retried(failure)) return std::unexpected(failure);
    const auto now = Clock::now();
    if (!first_failure) first_failure = now;
    const milliseconds backoff = follow_backoff(timing, attempt);
    if (now + backoff - *first_failure > timing.give_up) {
      return std::unexpected(ClientError::stream(std::string(kGaveUpText)));
    }
    ++attempt;
    forward_turn_event(channel, event_text({{"type", "reconnecting"},
                                            {"session_id", request.session_id},
                                            {"attempt", attempt}}));
    if (!pause_for(backoff, stop)) return std::unexpected(stopped_error());
  }
}

}  // namespace larkspur::hub
