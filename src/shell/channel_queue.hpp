#pragma once
// Channel messages waiting for the main loop. Senders on any thread append; the main loop takes
// everything at once, once per turn, as a few scripts of many messages each (one evaluation per
// message tops out near forty thousand a second; batches reach several hundred thousand).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/command_table.hpp"

namespace larkspur::shell {

class ChannelQueue {
 public:
  // Scripts are cut once they reach `script_bytes` (a message is never split). Once more than
  // `backlog_bytes` wait, a sender on another thread than the main one waits until the main
  // thread takes them, at most `sender_wait`: a page slower than its senders then paces them
  // instead of letting memory grow. A wait that runs out lets every sender through until the
  // next take, so a main thread that is busy costs each sender one wait at most.
  explicit ChannelQueue(std::size_t script_bytes = 256 * 1024,
                        std::size_t backlog_bytes = std::size_t{4} << 20,
                        std::chrono::milliseconds sender_wait = std::chrono::milliseconds(200))
      : script_bytes_(script_bytes), backlog_bytes_(backlog_bytes), sender_wait_(sender_wait) {}

  // Any thread. Serializes the message now; returns true when the caller must schedule a flush:
  // the queue was empty and no delivery is running in the page (its end looks at the queue).
  bool push(std::uint64_t generation, std::int64_t channel, const nlohmann::json& message);
  // The same for the text of one valid JSON value, delivered as it stands.
  bool push_text(std::uint64_t generation, std::int64_t channel, std::string_view json_text);
  // The same for a message that `write` appends, as the text of one valid JSON value (or a
  // script's literal of one), to the string it is given (the script itself, under the queue's
  // lock). It must not send to a channel itself.
  bool push_written(std::uint64_t generation, std::int64_t channel,
                    const std::function<void(std::string&)>& write);
  // The messages of `batch`, in order, as one push: one lock and one flush for them all. A message
  // of the parsed form reaches the page as a string it parses (see `ipc::TextForm`).
  bool push_batch(std::uint64_t generation, std::int64_t channel, const ipc::TextBatch& batch);

  // Main thread. Takes every queued message of `generation` (older ones are dropped: their page
  // is gone) as scripts calling `window.__larkspurShell.channel`, in the order the messages were
  // sent.
  std::vector<std::string> take_scripts(std::uint64_t generation);
  // The same for a delivery whose end the page reports: until end_delivery, senders ask for no
  // flush (the end will see what they queued).
  std::vector<std::string> take_delivery(std::uint64_t generation);
  // Main thread: the page has run the last delivery (or never will). True when messages wait.
  bool end_delivery();
  // Main thread: scripts the page has been handed (the engine keeps its own copy), kept for the
  // room they hold.
  void give_back(std::vector<std::string> scripts);

 private:
  // A script being filled, or filled: its call's head, then its messages ("[channel,text]",
  // comma-separated); take_scripts closes it.
  struct Script {
    std::uint64_t generation;
    std::string text;
  };
  std::vector<std::string> take(std::uint64_t generation, bool delivery);
  // Under the lock: the script the next message of `generation` goes into.
  std::string& open_script(std::uint64_t generation);
  // Appends one message to the open script of `generation` under the lock: `write(script, first)`
  // writes it, `first` saying it opens the script (so no comma before it); a throw leaves nothing.
  template <class Write>
  bool write_into_script(std::uint64_t generation, Write&& write);
  // Under the lock, after a message was queued: past the backlog, a sender on another thread than
  // the taker's waits for the next take.
  void wait_for_room(std::unique_lock<std::mutex>& lock);

  std::size_t script_bytes_;
  std::size_t backlog_bytes_;
  std::chrono::milliseconds sender_wait_;
  std::mutex mutex_;
  std::condition_variable taken_;
  std::vector<Script> scripts_;
  std::size_t queued_bytes_ = 0;
  // The thread that takes the scripts (unknown before the first take): it never waits.
  std::thread::id taker_;
  // A sender's wait ran out since the last take.
  bool waits_ran_out_ = false;
  std::vector<std::string> spare_;  // emptied scripts kept for their room
  bool delivering_ = false;
};

// The script that delivers an event to the page.
std::string event_script(std::string_view event, const nlohmann::json& payload);

// Compact JSON that never throws: text that is not UTF-8 is replaced, not refused.
std::string safe_dump(const nlohmann::json& value);

}  // namespace larkspur::shell
