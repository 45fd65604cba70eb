#pragma once
// Channel messages waiting for the main loop. Senders on any thread append; the main loop takes
// everything at once, once per turn, as a few scripts of many messages each (one evaluation per
// message tops out near forty thousand a second; batches reach several hundred thousand).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspur::shell {

class ChannelQueue {
 public:
  // Any thread. Serializes the message now; returns true when the queue was empty, meaning the
  // caller must schedule a flush.
  bool push(std::uint64_t generation, std::int64_t channel, const nlohmann::json& message);
  // The same for the text of one valid JSON value, delivered as it stands.
  bool push_text(std::uint64_t generation, std::int64_t channel, std::string_view json_text);

  // Main thread. Takes every queued message of `generation` (older ones are dropped: their page
  // is gone) as scripts calling `window.__larkspurShell.channel`, each at most about `max_bytes`
  // long, in the order the messages were sent.
  std::vector<std::string> take_scripts(std::uint64_t generation,
                                        std::size_t max_bytes = 256 * 1024);

 private:
  // Each message waits as its piece of a script, ",[channel,text]", in one buffer: a send costs
  // one copy and no allocation of its own, and a script is cut from the buffer.
  struct Entry {
    std::uint64_t generation;
    std::size_t end;  // where its piece ends in the buffer
  };
  std::mutex mutex_;
  std::string buffer_;
  std::vector<Entry> entries_;
  std::string spare_;  // an emptied buffer kept for its room
};

// The script that delivers an event to the page.
std::string event_script(std::string_view event, const nlohmann::json& payload);

// Compact JSON that never throws: text that is not UTF-8 is replaced, not refused.
std::string safe_dump(const nlohmann::json& value);

}  // namespace larkspur::shell
