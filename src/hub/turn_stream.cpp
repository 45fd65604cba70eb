#include "hub/turn_stream.hpp"

#include <cstring>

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

ClientError overflow_error(std::size_t limit) {
  return ClientError::stream("the stream sent a line or an event longer than " +
                             std::to_string(limit) + " bytes");
}

}  // namespace

std::expected<std::vector<StreamEvent>, ClientError> TurnStreamReader::split_stream_lines(
    std::string_view bytes) {
  std::vector<StreamEvent> out;
  out.reserve(bytes.size() / 64);
  if (overflowed_) return std::unexpected(overflow_error(max_pending_));

  // Lines that arrive whole in this piece are cut straight from it; only the unfinished tail is
  // copied into the pending buffer.
  std::size_t start = 0;
  if (!pending_.empty()) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    if (!nl) {
      if (pending_.size() + bytes.size() > max_pending_) {
        overflowed_ = true;
        return std::unexpected(overflow_error(max_pending_));
      }
      pending_.append(bytes);
      return out;
    }
    const std::size_t end = static_cast<const char*>(nl) - bytes.data();
    pending_.append(bytes.substr(0, end));
    const bool fits = handle_line(pending_, out);
    pending_.clear();
    if (!fits) return std::unexpected(overflow_error(max_pending_));
    start = end + 1;
  }
  while (start < bytes.size()) {
    const void* nl = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    if (!nl) break;
    const std::size_t end = static_cast<const char*>(nl) - bytes.data();
    if (!handle_line(bytes.substr(start, end - start), out)) {
      return std::unexpected(overflow_error(max_pending_));
    }
    start = end + 1;
  }
  if (start < bytes.size()) {
    if (bytes.size() - start > max_pending_) {
      overflowed_ = true;
      return std::unexpected(overflow_error(max_pending_));
    }
    pending_.assign(bytes.substr(start));
  }
  return out;
}

bool TurnStreamReader::handle_line(std::string_view raw, std::vector<StreamEvent>& out) {
  if (raw.size() > max_pending_) {
    overflowed_ = true;
    return false;
  }
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  if (raw.empty()) {
    if (!data_lines_.empty()) {
      StreamEvent ev;
      if (data_lines_.size() == 1) {
        ev.data = std::move(data_lines_.front());
      } else {
        ev.data.reserve(data_bytes_ + data_lines_.size());
        for (std::size_t i = 0; i < data_lines_.size(); ++i) {
          if (i) ev.data.push_back('\n');
          ev.data += data_lines_[i];
        }
      }
      ev.id = std::move(id_);
      ev.event = std::move(event_);
      out.push_back(std::move(ev));
      data_lines_.clear();
      data_bytes_ = 0;
    }
    id_.reset();
    event_.reset();
    return true;
  }
  if (raw.front() == ':') return true;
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
    data_bytes_ += value.size() + 1;
    if (data_bytes_ > max_pending_) {
      overflowed_ = true;
      return false;
    }
    data_lines_.emplace_back(value);
  } else if (name == "id") {
    id_ = std::string(value);
  } else if (name == "event") {
    event_ = std::string(value);
  }
  return true;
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

void forward_turn_event(app::Channel* channel, std::string json_text) {
  if (!channel) return;
  try {
    channel->send_text(std::move(json_text));
  } catch (...) {
    // The page may be gone; the turn is followed to its end all the same.
  }
}

bool handle_stream_events(StreamCursor& state, std::vector<StreamEvent>& events,
                          app::Channel* channel) {
  for (auto& ev : events) {
    auto head = scan_event_head(ev.data);
    if (!head) continue;
    if (ev.id && !ev.id->empty()) {
      if (auto id = parse_event_id(*ev.id)) {
        if (state.resumed_request && *id <= state.cursor) continue;
        if (*id > state.cursor) state.cursor = *id;
      }
    }
    bool ends = false;
    if (head->type) {
      const std::string& t = *head->type;
      if (t == "turn_start" && head->turn_id) state.turn_id = std::move(*head->turn_id);
      ends = t == "error" || t == "message_done";
    }
    // The Hub's own text, so the page sees the members in the order the Hub sent them.
    forward_turn_event(channel, std::move(ev.data));
    if (ends) return true;
  }
  return false;
}

}  // namespace larkspur::hub
