#include "hub/turn_stream.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hub/event_scan.hpp"
#include "store/json_text.hpp"
#include "store/utf8.hpp"

namespace larkspur::hub {
namespace {

// The next line end at or after `p`, or null, and whether the bytes before it are all ASCII
// (such a line needs no UTF-8 check). Lines are short: an inline scan sixteen bytes at a time
// beats a call per line.
struct LineEnd {
  const char* at;
  bool ascii;
};

LineEnd find_line_end(const char* p, const char* end) {
  bool ascii = true;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  __m128i seen = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, newline)))) {
      // Only the bytes before the line end count; the high bit of a byte marks non-ASCII.
      const unsigned before = (hits & (0u - hits)) - 1;
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(seen)) |
                        (static_cast<unsigned>(_mm_movemask_epi8(x)) & before);
      return {p + std::countr_zero(hits), high == 0};
    }
    seen = _mm_or_si128(seen, x);
    p += 16;
  }
  ascii = _mm_movemask_epi8(seen) == 0;
#endif
  for (; p < end; ++p) {
    if (*p == '\n') return {p, ascii};
    ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
  }
  return {nullptr, ascii};
}

ClientError overflow_error(std::size_t limit) {
  return ClientError::stream("the stream sent a line or an event longer than " +
                             std::to_string(limit) + " bytes");
}

}  // namespace

std::expected<void, ClientError> TurnStreamReader::read(std::string_view bytes,
                                                        const StreamEventHandler& on_event) {
  return read_each(bytes, on_event);
}

template <class Handler>
std::expected<void, ClientError> TurnStreamReader::read_each(std::string_view bytes,
                                                             Handler& on_event) {
  auto done = read_lines(bytes, on_event);
  keep_unfinished_event();
  return done;
}

void TurnStreamReader::keep_unfinished_event() {
  if (data_is_in_piece_) {
    data_.assign(data_in_piece_);
    data_is_in_piece_ = false;
  }
  if (id_is_in_piece_) {
    id_.assign(id_in_piece_);
    id_is_in_piece_ = false;
  }
}

template <class Handler>
std::expected<void, ClientError> TurnStreamReader::read_lines(std::string_view bytes,
                                                              Handler& on_event) {
  if (overflowed_) return std::unexpected(overflow_error(max_pending_));

  // Lines that arrive whole in this piece are read straight from it; only the unfinished tail is
  // copied into the pending buffer.
  const char* const end = bytes.data() + bytes.size();
  const char* p = bytes.data();
  if (!pending_.empty()) {
    const LineEnd nl = find_line_end(p, end);
    if (!nl.at) {
      if (pending_.size() + bytes.size() > max_pending_) {
        overflowed_ = true;
        return std::unexpected(overflow_error(max_pending_));
      }
      pending_.append(bytes);
      return {};
    }
    pending_.append(p, static_cast<std::size_t>(nl.at - p));
    const Line line = handle_line(pending_, false, false, on_event);
    pending_.clear();
    if (line == Line::overflow) return std::unexpected(overflow_error(max_pending_));
    if (line == Line::stop) return {};
    p = nl.at + 1;
  }
  while (p < end) {
    bool stop = false;
    if (const char* next = read_whole_event(p, end, on_event, stop)) {
      if (stop) return {};
      p = next;
      continue;
    }
    const LineEnd nl = find_line_end(p, end);
    if (!nl.at) break;
    const Line line = handle_line(std::string_view(p, static_cast<std::size_t>(nl.at - p)), true,
                                  nl.ascii, on_event);
    if (line == Line::overflow) return std::unexpected(overflow_error(max_pending_));
    if (line == Line::stop) return {};
    p = nl.at + 1;
  }
  if (p < end) {
    if (static_cast<std::size_t>(end - p) > max_pending_) {
      overflowed_ = true;
      return std::unexpected(overflow_error(max_pending_));
    }
    pending_.assign(p, static_cast<std::size_t>(end - p));
  }
  return {};
}

template <class Handler>
const char* TurnStreamReader::read_whole_event(const char* p, const char* end, Handler& on_event,
                                               bool& stop) {
  if (has_data_ || has_id_ || has_event_) return nullptr;
  // What line by line would read, as handle_line reads it; any line it reads otherwise (a
  // carriage return, bytes that are not ASCII in the id, a line past the bound) is left to it.
  // Built where it is handed over: a copy of its optional parts, just written byte by byte, would
  // be read back wider than it was written, which stalls every event.
  StreamEventView ev{{}, std::nullopt, std::nullopt};
  if (end - p >= 3 && std::memcmp(p, "id:", 3) == 0) {
    const LineEnd nl = find_line_end(p, end);
    if (!nl.at || !nl.ascii) return nullptr;
    std::string_view value(p + 3, static_cast<std::size_t>(nl.at - p - 3));
    if (value.size() + 3 > max_pending_ || value.ends_with('\r')) return nullptr;
    if (value.starts_with(' ')) value.remove_prefix(1);
    ev.id.emplace(value);
    p = nl.at + 1;
  }
  if (end - p < 5 || std::memcmp(p, "data:", 5) != 0) return nullptr;
  const LineEnd nl = find_line_end(p, end);
  // The blank line that ends the event follows at once.
  if (!nl.at || end - nl.at < 2 || nl.at[1] != '\n') return nullptr;
  const std::string_view line(p, static_cast<std::size_t>(nl.at - p));
  if (line.size() > max_pending_ || line.ends_with('\r')) return nullptr;
  if (!nl.ascii && !store::is_valid_utf8_fast(line)) return nullptr;
  std::string_view data = line.substr(5);
  if (data.starts_with(' ')) data.remove_prefix(1);
  if (data.size() + 1 > max_pending_) return nullptr;
  ev.data = data;
  stop = !on_event(ev);
  return nl.at + 2;
}

std::expected<std::vector<StreamEvent>, ClientError> TurnStreamReader::split_stream_lines(
    std::string_view bytes) {
  std::vector<StreamEvent> out;
  auto done = read(bytes, [&](const StreamEventView& e) {
    StreamEvent ev;
    ev.data = e.data;
    if (e.id) ev.id = std::string(*e.id);
    if (e.event) ev.event = std::string(*e.event);
    out.push_back(std::move(ev));
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

template <class Handler>
TurnStreamReader::Line TurnStreamReader::handle_line(std::string_view raw, bool in_piece,
                                                     bool ascii, Handler& on_event) {
  if (raw.size() > max_pending_) {
    overflowed_ = true;
    return Line::overflow;
  }
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  if (raw.empty()) {
    Line result = Line::next;
    if (has_data_) {
      StreamEventView ev{data_is_in_piece_ ? data_in_piece_ : std::string_view(data_), std::nullopt,
                         std::nullopt};
      if (has_id_) ev.id = id_is_in_piece_ ? id_in_piece_ : std::string_view(id_);
      if (has_event_) ev.event = event_;
      if (!on_event(ev)) result = Line::stop;
      data_.clear();
      has_data_ = data_is_in_piece_ = false;
    }
    has_id_ = has_event_ = id_is_in_piece_ = false;
    return result;
  }
  if (raw.front() == ':') return Line::next;
  std::string decoded;
  std::string_view view = raw;
  if (!ascii && !store::is_valid_utf8_fast(raw)) {
    decoded = store::lossy_utf8(raw);
    view = decoded;
  }
  // Views into the piece may be kept past this line; views into `decoded` may not.
  const bool kept_in_piece = in_piece && view.data() == raw.data();
  std::string_view name = view;
  std::string_view value;
  // The two fields every event has are told by their first bytes; any other line by its colon.
  if (view.starts_with("data:")) {
    name = view.substr(0, 4);
    value = view.substr(5);
  } else if (view.starts_with("id:")) {
    name = view.substr(0, 2);
    value = view.substr(3);
  } else if (auto colon = view.find(':'); colon != std::string_view::npos) {
    name = view.substr(0, colon);
    value = view.substr(colon + 1);
  }
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (name == "data") {
    // Each data line counts with its line end.
    const std::size_t held = data_is_in_piece_ ? data_in_piece_.size() : data_.size();
    const std::size_t counted = (has_data_ ? held + 1 : 0) + value.size() + 1;
    if (counted > max_pending_) {
      overflowed_ = true;
      return Line::overflow;
    }
    if (!has_data_ && kept_in_piece) {
      data_in_piece_ = value;
      data_is_in_piece_ = has_data_ = true;
      return Line::next;
    }
    if (data_is_in_piece_) {
      data_.assign(data_in_piece_);
      data_is_in_piece_ = false;
    }
    if (has_data_) data_ += '\n';
    data_ += value;
    has_data_ = true;
  } else if (name == "id") {
    has_id_ = true;
    if (kept_in_piece) {
      id_in_piece_ = value;
      id_is_in_piece_ = true;
    } else {
      id_.assign(value);
      id_is_in_piece_ = false;
    }
  } else if (name == "event") {
    event_.assign(value);
    has_event_ = true;
  }
  return Line::next;
}

std::optional<std::uint64_t> parse_event_id(std::string_view id) {
  if (id.starts_with('+')) id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // Nineteen digits always fit; only a longer id can pass 2^64-1.
  constexpr std::size_t kAlwaysFits = 19;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(id[i]) - '0');
    if (digit > 9) return std::nullopt;
    if (i < kAlwaysFits) {
      value = value * 10 + digit;
    } else if (__builtin_mul_overflow(value, 10u, &value) ||
               __builtin_add_overflow(value, digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

void forward_turn_event(ipc::Channel* channel, std::string_view json_text) {
  if (!channel) return;
  try {
    channel->send_text(json_text);
  } catch (...) {
    // The page may be gone; the turn is followed to its end all the same.
  }
}

void forward_turn_events(ipc::Channel* channel, const ipc::TextBatch& events) {
  if (!channel || events.empty()) return;
  try {
    channel->send_batch(events);
  } catch (...) {
    // As for one event.
  }
}

namespace {

// An event the page's engine would refuse or read otherwise as its literal. Out of line: the
// follower's path for every other event stays as short as it was.
[[gnu::noinline, gnu::cold]] void add_unlike_a_literal(const EventHead& head, std::string_view text,
                                                       ipc::TextBatch& out) {
  if (head.depth > kMaxForwardedEventDepth) return;
  // The page's JSON parser takes no byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  out.add(text, ipc::TextForm::parsed);
}

}  // namespace

bool handle_stream_event(StreamCursor& state, const StreamEventView& ev, ipc::TextBatch& out) {
  auto head = scan_event_head(ev.data);
  if (!head) return false;
  if (ev.id && !ev.id->empty()) {
    if (auto id = parse_event_id(*ev.id)) {
      if (state.resumed_request && *id <= state.cursor) return false;
      if (*id > state.cursor) state.cursor = *id;
    }
  }
  bool ends = false;
  if (head->type) {
    std::string decoded;
    std::string_view t = head->type->text;
    if (head->type->escaped) t = decoded = head->type->value();
    if (t == "turn_start" && head->turn_id) state.turn_id = head->turn_id->value();
    ends = t == "error" || t == "message_done";
  }
  if (head->has_proto_key || head->depth > kMaxLiteralEventDepth) [[unlikely]] {
    add_unlike_a_literal(*head, ev.data, out);
    return ends;
  }
  // The Hub's own text, so the page sees the members in the order the Hub sent them.
  out.add(ev.data);
  return ends;
}

std::expected<bool, ClientError> read_turn_piece(TurnStreamReader& reader, StreamCursor& state,
                                                 std::string_view bytes, ipc::TextBatch& events) {
  events.clear();
  bool ended = false;
  auto on_event = [&](const StreamEventView& ev) {
    ended = handle_stream_event(state, ev, events);
    return !ended;
  };
  auto read = reader.read_each(bytes, on_event);
  if (!read) return std::unexpected(read.error());
  return ended;
}

bool handle_stream_events(StreamCursor& state, const std::vector<StreamEvent>& events,
                          ipc::Channel* channel) {
  ipc::TextBatch out;
  bool ended = false;
  for (const auto& e : events) {
    StreamEventView ev{e.data, std::nullopt, std::nullopt};
    if (e.id) ev.id = *e.id;
    if (e.event) ev.event = *e.event;
    if (handle_stream_event(state, ev, out)) {
      ended = true;
      break;
    }
  }
  forward_turn_events(channel, out);
  return ended;
}

}  // namespace larkspur::hub
