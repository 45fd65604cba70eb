#include "shell/channel_queue.hpp"

namespace larkspur::shell {

std::string safe_dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ChannelQueue::push(std::uint64_t generation, std::int64_t channel,
                        const nlohmann::json& message) {
  return push_text(generation, channel, safe_dump(message));
}

bool ChannelQueue::push_text(std::uint64_t generation, std::int64_t channel, std::string text) {
  std::lock_guard lock(mutex_);
  const bool was_empty = entries_.empty();
  entries_.push_back({generation, channel, std::move(text)});
  return was_empty;
}

std::vector<std::string> ChannelQueue::take_scripts(std::uint64_t generation,
                                                    std::size_t max_bytes) {
  std::vector<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(entries_);
  }
  // A plain call with a JSON argument: the page's engine runs such a script several times faster
  // than the same call behind a guard ("a&&a.f(...)", "a?.f(...)"), which it compiles in full.
  // The hooks are there whenever a channel of the page shown now is: the page made them first.
  static constexpr std::string_view head = "window.__larkspurShell.channel([";
  std::vector<std::string> scripts;
  std::string script;
  for (const auto& e : taken) {
    if (e.generation != generation) continue;
    if (script.empty()) {
      script = head;
    } else {
      script += ',';
    }
    script += '[';
    script += std::to_string(e.channel);
    script += ',';
    script += e.text;
    script += ']';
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
  return scripts;
}

std::string event_script(std::string_view event, const nlohmann::json& payload) {
  return "window.__larkspurShell&&window.__larkspurShell.event(" +
         safe_dump(nlohmann::json(std::string(event))) + "," + safe_dump(payload) + ")";
}

}  // namespace larkspur::shell
