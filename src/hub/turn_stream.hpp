#pragma once
// The reader of a turn's server-sent event stream: framing into events, the event-id cursor,
// the drop rule for resumed requests, the turn id, and the end of a turn.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "hub/client.hpp"

namespace larkspur::hub {

// An unfinished line, or the data of an unfinished event, may not grow past this.
inline constexpr std::size_t kMaxStreamPendingBytes = std::size_t{16} << 20;

struct StreamEvent {
  std::string data;
  std::optional<std::string> id;
  std::optional<std::string> event;
};

// The framing state of one response. Discarded with its response: nothing half-read carries
// over to the next.
class TurnStreamReader {
 public:
  explicit TurnStreamReader(std::size_t max_pending = kMaxStreamPendingBytes)
      : max_pending_(max_pending) {}

  // The events that `bytes` complete, in stream order. Fails with a stream error when a line
  // or an event passes the bound; the reader is then unusable (the response is abandoned).
  std::expected<std::vector<StreamEvent>, ClientError> split_stream_lines(std::string_view bytes);

 private:
  // False when the line, or the event it adds to, passes the bound.
  bool handle_line(std::string_view line, std::vector<StreamEvent>& out);

  std::size_t max_pending_;
  std::string pending_;
  std::vector<std::string> data_lines_;
  std::size_t data_bytes_ = 0;
  std::optional<std::string> event_;
  std::optional<std::string> id_;
  bool overflowed_ = false;
};

// An event id as a cursor value: an optional "+" then decimal digits, at most 2^64-1.
std::optional<std::uint64_t> parse_event_id(std::string_view id);

// What the reader needs of one followed turn; it survives reconnects.
struct StreamCursor {
  std::uint64_t cursor = 0;
  std::optional<std::string> turn_id;
  // The response being read answers a request that named a turn id.
  bool resumed_request = false;
};

// Sends one event, the text of a JSON value, as it stands. A send that fails is dropped: the
// turn goes on regardless.
void forward_turn_event(app::Channel* channel, std::string json_text);

// Handles the events of one piece of bytes in order: drops the undecodable and the already
// delivered, moves the cursor, keeps the turn id, forwards the rest. Returns true when a
// turn-ending event was forwarded; the events after it are not.
bool handle_stream_events(StreamCursor& state, std::vector<StreamEvent>& events,
                          app::Channel* channel);

}  // namespace larkspur::hub
