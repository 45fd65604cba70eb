#pragma once
// Two pieces of memory that live as long as the process: the chat sessions switched to Fully
// free, and when each approval card was shown, so that an answer counts only for the call its
// card showed, only once, and only for a while. Neither is ever written to disk.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace larkspur::policy {

// Any thread.
class FreeSessions {
 public:
  void set(std::string_view session_id, bool on);
  bool contains(std::string_view session_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> ids_;
};

inline constexpr std::chrono::seconds kCardLifetime{1800};

// Any thread. The clock is monotonic; tests pass their own.
class CardMemory {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit CardMemory(Clock clock = &std::chrono::steady_clock::now,
                      std::chrono::seconds lifetime = kCardLifetime);

  // Marks the card as shown now (a mark already there is replaced), first dropping every stale
  // mark.
  void record_shown(std::uint64_t fingerprint);

  // Takes the mark away; true when there was one younger than the lifetime. A card is answered
  // once: the mark is gone whether the answer is then accepted or refused.
  bool take_shown(std::uint64_t fingerprint);

  // The same, giving the moment the card was shown when its mark counted.
  std::optional<std::chrono::steady_clock::time_point> take_mark(std::uint64_t fingerprint);

  // Puts a taken mark back as it was, for an answer that failed on our side (its rule could not
  // be saved), so the user can answer the card again.
  void put_back(std::uint64_t fingerprint, std::chrono::steady_clock::time_point shown);

  std::size_t size() const;

 private:
  bool is_fresh(std::chrono::steady_clock::time_point shown,
                std::chrono::steady_clock::time_point now) const;

  Clock clock_;
  std::chrono::seconds lifetime_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::chrono::steady_clock::time_point> marks_;
};

// The verdict's view of both; the process has one (process_session_memory), tests make their own.
struct SessionMemory {
  FreeSessions free_sessions;
  CardMemory cards;
};

SessionMemory& process_session_memory();

// The process-wide forms the commands and the other areas call.
void set_session_free(std::string_view session_id, bool on);
bool session_is_free(std::string_view session_id);
void record_card_shown(std::uint64_t fingerprint);
bool card_was_shown(std::uint64_t fingerprint);

}  // namespace larkspur::policy
