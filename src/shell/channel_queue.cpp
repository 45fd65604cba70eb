#include "shell/channel_queue.hpp"

#include <algorithm>
#include <charconv>

namespace larkspur::shell {

std::string safe_dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ChannelQueue::push(std::uint64_t generation, std::int64_t channel,
                        const nlohmann::json& message) {
  return push_text(generation, channel, safe_dump(message));
}

namespace {

constexpr std::size_t kSpareBytes = std::size_t{4} << 20;

}  // namespace

bool ChannelQueue::push_text(std::uint64_t generation, std::int64_t channel,
                             std::string_view text) {
  char id[24];
  const auto [id_end, ec] = std::to_chars(id, id + sizeof id, channel);
  const std::string_view id_text(id, static_cast<std::size_t>(id_end - id));
  std::lock_guard lock(mutex_);
  const bool was_empty = entries_.empty();
  buffer_ += ",[";
  buffer_ += id_text;
  buffer_ += ',';
  buffer_ += text;
  buffer_ += ']';
  entries_.push_back({generation, buffer_.size()});
  return was_empty;
}

std::vector<std::string> ChannelQueue::take_scripts(std::uint64_t generation,
                                                    std::size_t max_bytes) {
  std::string pieces;
  std::vector<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    pieces.swap(buffer_);
    buffer_.swap(spare_);
    taken.swap(entries_);
  }
  // A plain call with a JSON argument: the page's engine runs such a script several times faster
  // than the same call behind a guard ("a&&a.f(...)", "a?.f(...)"), which it compiles in full.
  // The hooks are there whenever a channel of the page shown now is: the page made them first.
  static constexpr std::string_view head = "window.__larkspurShell.channel([";
  std::vector<std::string> scripts;
  std::string script;
  std::size_t begin = 0;
  for (const auto& e : taken) {
    const std::string_view piece(pieces.data() + begin, e.end - begin);
    begin = e.end;
    if (e.generation != generation) continue;
    if (script.empty()) {
      script.reserve(std::min(pieces.size() - (piece.data() - pieces.data()), max_bytes) +
                     piece.size() + head.size() + 2);
      script = head;
      script += piece.substr(1);  // the first without its comma
    } else {
      script += piece;
    }
    if (script.size() >= max_bytes) {
      script += "])";
      scripts.push_back(std::move(script));
      script.clear();
    }
  }
  if (!script.empty()) {
    script += "])";
    scripts.push_back(std::move(script));
  }
  // The emptied buffer is kept for the next messages unless it grew large.
  if (pieces.capacity() <= kSpareBytes) {
    pieces.clear();
    std::lock_guard lock(mutex_);
    if (spare_.capacity() < pieces.capacity()) spare_.swap(pieces);
  }
  return scripts;
}

std::string event_script(std::string_view event, const nlohmann::json& payload) {
  return "window.__larkspurShell&&window.__larkspurShell.event(" +
         safe_dump(nlohmann::json(std::string(event))) + "," + safe_dump(payload) + ")";
}

}  // namespace larkspur::shell
