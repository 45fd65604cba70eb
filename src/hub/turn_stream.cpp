#include "hub/turn_stream.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hub/event_scan.hpp"
#include "store/utf8.hpp"

namespace larkspur::hub {
namespace {

// Stream lines are nearly always ASCII; check eight bytes at a time before the full test.
bool is_valid_text(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) return store::is_valid_utf8(s.substr(i));
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) & 0x80) return store::is_valid_utf8(s.substr(i));
  }
  return true;
}

// The next line end at or after `p`, or null. Lines are short: an inline scan sixteen bytes at
// a time beats a call per line.
const char* find_line_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, newline))))
      return p + std::countr_zero(hits);
    p += 16;
  }
#endif
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
}

ClientError overflow_error(std::size_t limit) {
  return ClientError::stream("the stream sent a line or an event longer than " +
                             std::to_string(limit) + " bytes");
}

}  // namespace

std::expected<void, ClientError> TurnStreamReader::read(std::string_view bytes,
                                                        const StreamEventHandler& on_event) {
  auto done = read_lines(bytes, on_event);
  if (data_is_in_piece_) {
    data_.assign(data_in_piece_);
    data_is_in_piece_ = false;
  }
  return done;
}

std::expected<void, ClientError> TurnStreamReader::read_lines(std::string_view bytes,
                                                              const StreamEventHandler& on_event) {
  if (overflowed_) return std::unexpected(overflow_error(max_pending_));

  // Lines that arrive whole in this piece are read straight from it; only the unfinished tail is
  // copied into the pending buffer.
  std::size_t start = 0;
  if (!pending_.empty()) {
    const char* nl = find_line_end(bytes.data(), bytes.data() + bytes.size());
    if (!nl) {
      if (pending_.size() + bytes.size() > max_pending_) {
        overflowed_ = true;
        return std::unexpected(overflow_error(max_pending_));
      }
      pending_.append(bytes);
      return {};
    }
    const auto end = static_cast<std::size_t>(nl - bytes.data());
    pending_.append(bytes.substr(0, end));
    const Line line = handle_line(pending_, false, on_event);
    pending_.clear();
    if (line == Line::overflow) return std::unexpected(overflow_error(max_pending_));
    if (line == Line::stop) return {};
    start = end + 1;
  }
  while (start < bytes.size()) {
    const char* nl = find_line_end(bytes.data() + start, bytes.data() + bytes.size());
    if (!nl) break;
    const auto end = static_cast<std::size_t>(nl - bytes.data());
    const Line line = handle_line(bytes.substr(start, end - start), true, on_event);
    if (line == Line::overflow) return std::unexpected(overflow_error(max_pending_));
    if (line == Line::stop) return {};
    start = end + 1;
  }
  if (start < bytes.size()) {
    if (bytes.size() - start > max_pending_) {
      overflowed_ = true;
      return std::unexpected(overflow_error(max_pending_));
    }
    pending_.assign(bytes.substr(start));
  }
  return {};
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

TurnStreamReader::Line TurnStreamReader::handle_line(std::string_view raw, bool in_piece,
                                                     const StreamEventHandler& on_event) {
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
      if (has_id_) ev.id = id_;
      if (has_event_) ev.event = event_;
      if (!on_event(ev)) result = Line::stop;
      data_.clear();
      has_data_ = data_is_in_piece_ = false;
    }
    has_id_ = has_event_ = false;
    return result;
  }
  if (raw.front() == ':') return Line::next;
  std::string decoded;
  std::string_view view = raw;
  if (!is_valid_text(raw)) {
    decoded = store::lossy_utf8(raw);
    view = decoded;
  }
  std::string_view name = view;
  std::string_view value;
  if (auto colon = view.find(':'); colon != std::string_view::npos) {
    name = view.substr(0, colon);
    value = view.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (name == "data") {
    // Each data line counts with its line end.
    const std::size_t held = data_is_in_piece_ ? data_in_piece_.size() : data_.size();
    const std::size_t counted = (has_data_ ? held + 1 : 0) + value.size() + 1;
    if (counted > max_pending_) {
      overflowed_ = true;
      return Line::overflow;
    }
    if (!has_data_ && in_piece && view.data() == raw.data()) {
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
    id_.assign(value);
    has_id_ = true;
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
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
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
  // The Hub's own text, so the page sees the members in the order the Hub sent them.
  out.add(ev.data);
  return ends;
}

std::expected<bool, ClientError> read_turn_piece(TurnStreamReader& reader, StreamCursor& state,
                                                 std::string_view bytes, ipc::TextBatch& events) {
  events.clear();
  bool ended = false;
  auto read = reader.read(bytes, [&](const StreamEventView& ev) {
    ended = handle_stream_event(state, ev, events);
    return !ended;
  });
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
