#include "shell/channel_queue.hpp"

#include <charconv>
#include <cstring>

namespace larkspur::shell {

std::string safe_dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// A plain call with a JSON argument: the page's engine runs such a script several times faster
// than the same call behind a guard ("a&&a.f(...)", "a?.f(...)"), which it compiles in full.
// The hooks are there whenever a channel of the page shown now is: the page made them first.
constexpr std::string_view kHead = "window.__larkspurShell.channel([";
constexpr std::string_view kTail = "])";

// Emptied scripts kept for the next messages: enough for the backlog senders may build before
// they wait, none that grew far past the size a script is cut at.
constexpr std::size_t kSpareScripts = 16;

// Copies `n` bytes. Inlined for the small messages a turn's events are, where a call to memcpy
// costs more than the copy; `o` has room for at least 16 bytes more than `n`.
[[gnu::always_inline]] inline char* copy_small(char* o, const char* from, std::size_t n) {
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16)
      __builtin_memcpy(o + i, from + i, 16);
    // The last sixteen bytes, overlapping what was copied before.
    __builtin_memcpy(o + n - 16, from + n - 16, 16);
  } else {
    for (std::size_t i = 0; i < n; ++i)
      o[i] = from[i];
  }
  return o + n;
}

// Appends the pieces ",[channel,text]" of `count` texts (`text(i)` gives each) in one pass: their
// size is known, so the room is made once and each piece is copied whole (a turn's events are
// many small messages, and growing the string for every part of every piece costs more than
// copying them).
template <class Text>
void write_text_pieces(std::string& out, std::string_view channel, std::size_t count, Text&& text,
                       bool first_without_comma = false) {
  constexpr std::size_t kFrame = 4;   // ",[", "," and "]"
  constexpr std::size_t kSlack = 16;  // for copy_small
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i)
    size += kFrame + channel.size() + text(i).size();
  if (first_without_comma && count > 0) --size;
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + size + kSlack, [&](char* buf, std::size_t) {
    char* o = buf + start;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0 || !first_without_comma) *o++ = ',';
      *o++ = '[';
      o = copy_small(o, channel.data(), channel.size());
      *o++ = ',';
      const std::string_view t = text(i);
      o = copy_small(o, t.data(), t.size());
      *o++ = ']';
    }
    return start + size;
  });
}

struct ChannelId {
  explicit ChannelId(std::int64_t channel) {
    const auto [end, ec] = std::to_chars(text, text + sizeof text, channel);
    size = static_cast<std::size_t>(end - text);
  }
  std::string_view view() const { return {text, size}; }
  char text[24];
  std::size_t size;
};

}  // namespace

std::string& ChannelQueue::open_script(std::uint64_t generation) {
  if (scripts_.empty() || scripts_.back().generation != generation ||
      scripts_.back().text.size() >= script_bytes_) {
    std::string text;
    if (!spare_.empty()) {
      text = std::move(spare_.back());
      spare_.pop_back();
    } else {
      text.reserve(script_bytes_ + script_bytes_ / 4);
    }
    text = kHead;
    scripts_.push_back({generation, std::move(text)});
  }
  return scripts_.back().text;
}

template <class Write>
bool ChannelQueue::write_into_script(std::uint64_t generation, Write&& write) {
  std::unique_lock lock(mutex_);
  const bool ask = scripts_.empty() && !delivering_;
  std::string& script = open_script(generation);
  const std::size_t before = script.size();
  const bool first = before == kHead.size();
  try {
    write(script, first);
  } catch (...) {
    // A message that fails while being written leaves nothing queued.
    script.resize(before);
    if (first) scripts_.pop_back();
    throw;
  }
  queued_bytes_ += script.size() - before;
  wait_for_room(lock);
  return ask;
}

void ChannelQueue::wait_for_room(std::unique_lock<std::mutex>& lock) {
  if (queued_bytes_ > backlog_bytes_ && !waits_ran_out_ && taker_ != std::thread::id() &&
      taker_ != std::this_thread::get_id()) {
    // Asked for a flush or not, one is on its way: the queue was not empty.
    if (!taken_.wait_for(lock, sender_wait_,
                         [&] { return queued_bytes_ <= backlog_bytes_ || waits_ran_out_; }))
      waits_ran_out_ = true;
  }
}

bool ChannelQueue::push(std::uint64_t generation, std::int64_t channel,
                        const nlohmann::json& message) {
  return push_text(generation, channel, safe_dump(message));
}

bool ChannelQueue::push_text(std::uint64_t generation, std::int64_t channel,
                             std::string_view text) {
  const ChannelId id(channel);
  return write_into_script(generation, [&](std::string& script, bool first) {
    write_text_pieces(
        script, id.view(), 1, [&](std::size_t) { return text; }, first);
  });
}

bool ChannelQueue::push_written(std::uint64_t generation, std::int64_t channel,
                                const std::function<void(std::string&)>& write) {
  // One message of its own, a command's output chunk mostly: written straight into the script,
  // where a copy of it would cost as much as writing it.
  const ChannelId id(channel);
  return write_into_script(generation, [&](std::string& script, bool first) {
    if (!first) script += ',';
    script += '[';
    script += id.view();
    script += ',';
    write(script);
    script += ']';
  });
}

bool ChannelQueue::push_batch(std::uint64_t generation, std::int64_t channel,
                              const ipc::TextBatch& batch) {
  if (batch.empty()) return false;
  const ChannelId id(channel);
  if (batch.all_literal()) {
    // Sized first and copied whole, straight into the script: one write of the batch's bytes.
    return write_into_script(generation, [&](std::string& script, bool first) {
      write_text_pieces(
          script, id.view(), batch.size(), [&](std::size_t i) { return batch[i]; }, first);
    });
  }
  // A message of the parsed form goes as "[channel,string,1]": the page sees the third member and
  // parses the string. Rare (a turn event the page's engine would refuse as a literal), so it is
  // written plainly; the text is valid UTF-8 JSON, so its string never needs a replacement.
  return write_into_script(generation, [&](std::string& script, bool first) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const bool opens = first && i == 0;
      if (batch.form(i) == ipc::TextForm::literal) {
        write_text_pieces(
            script, id.view(), 1, [&](std::size_t) { return batch[i]; }, opens);
        continue;
      }
      if (!opens) script += ',';
      script += '[';
      script += id.view();
      script += ',';
      script += safe_dump(nlohmann::json(std::string(batch[i])));
      script += ",1]";
    }
  });
}

std::vector<std::string> ChannelQueue::take_scripts(std::uint64_t generation) {
  return take(generation, false);
}

std::vector<std::string> ChannelQueue::take_delivery(std::uint64_t generation) {
  return take(generation, true);
}

bool ChannelQueue::end_delivery() {
  std::lock_guard lock(mutex_);
  delivering_ = false;
  return !scripts_.empty();
}

std::vector<std::string> ChannelQueue::take(std::uint64_t generation, bool delivery) {
  std::vector<Script> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(scripts_);
    queued_bytes_ = 0;
    waits_ran_out_ = false;
    taker_ = std::this_thread::get_id();
    taken_.notify_all();
    if (delivery)
      for (const auto& t : taken)
        if (t.generation == generation) delivering_ = true;
  }
  std::vector<std::string> out;
  std::vector<std::string> void_scripts;
  out.reserve(taken.size());
  for (auto& s : taken) {
    if (s.generation != generation) {
      void_scripts.push_back(std::move(s.text));
      continue;
    }
    s.text += kTail;
    out.push_back(std::move(s.text));
  }
  give_back(std::move(void_scripts));
  return out;
}

void ChannelQueue::give_back(std::vector<std::string> scripts) {
  std::lock_guard lock(mutex_);
  for (auto& s : scripts) {
    if (spare_.size() >= kSpareScripts) break;
    if (s.capacity() > 4 * script_bytes_) continue;
    s.clear();
    spare_.push_back(std::move(s));
  }
}

std::string event_script(std::string_view event, const nlohmann::json& payload) {
  return "window.__larkspurShell&&window.__larkspurShell.event(" +
         safe_dump(nlohmann::json(std::string(event))) + "," + safe_dump(payload) + ")";
}

}  // namespace larkspur::shell
