#pragma once
// The reader of a turn's server-sent event stream: framing into events, the event-id cursor,
// the drop rule for resumed requests, the turn id, and the end of a turn.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/client.hpp"
#include "ipc/command_table.hpp"

namespace larkspur::hub {

// An unfinished line, or the data of an unfinished event, may not grow past this.
inline constexpr std::size_t kMaxStreamPendingBytes = std::size_t{16} << 20;

// The page's engine reads a script's literal recursively (with an 8 MiB stack it refused objects
// nested about 2,900 deep, with 1 MiB about 600), and a literal it refuses costs every message of
// its script. An event nested deeper than this goes to the page as text it parses (its JSON
// parser keeps no stack per level).
inline constexpr std::size_t kMaxLiteralEventDepth = 64;
// An event nested deeper than this is not forwarded at all: the front end reads values with
// recursive code of its own (JSON.stringify of a tool's inputs, which the engine refuses past
// about 32,000 levels), and this keeps far below what that takes. No turn event comes near either
// bound.
inline constexpr std::size_t kMaxForwardedEventDepth = 1000;

struct StreamEvent {
  std::string data;
  std::optional<std::string> id;
  std::optional<std::string> event;
};

// One event as the reader hands it over: its parts stay valid until the handler returns.
struct StreamEventView {
  std::string_view data;
  std::optional<std::string_view> id;
  std::optional<std::string_view> event;
};

// Takes one event; false stops the reading of the piece it came in.
using StreamEventHandler = std::function<bool(const StreamEventView&)>;

struct StreamCursor;

// The framing state of one response. Discarded with its response: nothing half-read carries
// over to the next.
class TurnStreamReader {
 public:
  explicit TurnStreamReader(std::size_t max_pending = kMaxStreamPendingBytes)
      : max_pending_(max_pending) {}

  // Hands each event that `bytes` completes to `on_event`, in stream order, building nothing
  // per event. Fails with a stream error when a line or an event passes the bound; the reader is
  // then unusable (the response is abandoned). After a handler's false the reader is unusable
  // too.
  std::expected<void, ClientError> read(std::string_view bytes, const StreamEventHandler& on_event);

  // The same, the events collected.
  std::expected<std::vector<StreamEvent>, ClientError> split_stream_lines(std::string_view bytes);

 private:
  friend std::expected<bool, ClientError> read_turn_piece(TurnStreamReader&, StreamCursor&,
                                                          std::string_view, ipc::TextBatch&);
  enum class Line { next, overflow, stop };
  // read() for any handler: the follower's own is called directly, not through a function
  // object, once per event.
  template <class Handler>
  std::expected<void, ClientError> read_each(std::string_view bytes, Handler& on_event);
  template <class Handler>
  std::expected<void, ClientError> read_lines(std::string_view bytes, Handler& on_event);
  // `in_piece`: the line lies in the piece being read, which outlives this call of read().
  // `ascii`: the line holds no byte above 0x7F (so it needs no UTF-8 check).
  template <class Handler>
  Line handle_line(std::string_view line, bool in_piece, bool ascii, Handler& on_event);
  // The events a Hub sends nearly all look alike: an id line, one data line and the blank line
  // that ends them, in the piece. Such an event, at `p`, is handed over at once; the answer is
  // where it ends (`stop` set when the handler said so), or null for anything else, which is
  // then read line by line.
  template <class Handler>
  const char* read_whole_event(const char* p, const char* end, Handler& on_event, bool& stop);
  // At the end of a piece: what the unfinished event holds of it is copied into its own room.
  void keep_unfinished_event();

  std::size_t max_pending_;
  std::string pending_;
  // The event being read: its data lines joined, its id and its name. The strings keep their
  // room from one event to the next.
  std::string data_;
  bool has_data_ = false;
  // An event's one data line, and its id, are read where they lie in the piece, while the piece
  // lasts; they are copied into `data_` and `id_` only when the event goes on in the next piece
  // (or the data gets a second line).
  std::string_view data_in_piece_;
  bool data_is_in_piece_ = false;
  std::string_view id_in_piece_;
  bool id_is_in_piece_ = false;
  std::string id_, event_;
  bool has_id_ = false, has_event_ = false;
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
void forward_turn_event(ipc::Channel* channel, std::string_view json_text);
// The same for the events of a batch, in order.
void forward_turn_events(ipc::Channel* channel, const ipc::TextBatch& events);

// Handles one event: drops it when undecodable or already delivered, moves the cursor, keeps
// the turn id, and adds its text to `out`, to be forwarded: as its literal, or in the parsed form
// when it has a member named "__proto__" or nests deeper than kMaxLiteralEventDepth, or not at all
// past kMaxForwardedEventDepth (it still counts for the cursor, the turn id and the end). Returns
// true when it was a turn-ending event.
bool handle_stream_event(StreamCursor& state, const StreamEventView& event, ipc::TextBatch& out);

// Reads one piece of a response as the follower does: the events it completes are handled and
// their texts put into `events` (cleared first), to be sent together. True when a turn-ending
// event came (nothing after it is read); fails as TurnStreamReader::read, with `events` holding
// what came before the failure.
std::expected<bool, ClientError> read_turn_piece(TurnStreamReader& reader, StreamCursor& state,
                                                 std::string_view bytes, ipc::TextBatch& events);

// The same for the events of one piece of bytes, in order, forwarded; true when a turn-ending
// event was forwarded (the events after it are not).
bool handle_stream_events(StreamCursor& state, const std::vector<StreamEvent>& events,
                          ipc::Channel* channel);

}  // namespace larkspur::hub
