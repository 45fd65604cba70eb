/*
 * Holds the set of free sessions and a map from card fingerprint to the moment the card was shown,
 * each behind its own mutex. A mark is written by record_shown, consumed by take_mark and possibly
 * returned by put_back with its old time, so its age keeps running from the first showing. The
 * functions at the end act on one instance shared by the whole process.
 */
#include "policy/session_memory.hpp"

#include <utility>

namespace larkspur::policy {

void FreeSessions::set(std::string_view session_id, bool on) {
  std::lock_guard lock(mutex_);
  if (on)
    ids_.emplace(session_id);
  else
    ids_.erase(std::string(session_id));
}

bool FreeSessions::contains(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(std::string(session_id));
}

CardMemory::CardMemory(Clock clock, std::chrono::seconds lifetime)
    : clock_(std::move(clock)), lifetime_(lifetime) {}

bool CardMemory::is_fresh(std::chrono::steady_clock::time_point shown,
                          std::chrono::steady_clock::time_point now) const {
  // Whole seconds of age, as the card's text promises: 1799.9 s still counts.
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - shown);
  // Strict comparison: an age of exactly lifetime_ is already stale.
  return age < lifetime_;
}

void CardMemory::record_shown(std::uint64_t fingerprint) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  // A mark that is never answered leaves the map only through this sweep.
  std::erase_if(marks_, [&](const auto& mark) { return !is_fresh(mark.second, now); });
  marks_[fingerprint] = now;
}

bool CardMemory::take_shown(std::uint64_t fingerprint) {
  return take_mark(fingerprint).has_value();
}

std::optional<std::chrono::steady_clock::time_point> CardMemory::take_mark(
    std::uint64_t fingerprint) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = marks_.find(fingerprint);
  if (it == marks_.end()) return std::nullopt;
  auto shown = it->second;
  // Erased before the age test, so a stale mark is used up as well and a second answer finds
  // nothing.
  marks_.erase(it);
  if (!is_fresh(shown, now)) return std::nullopt;
  return shown;
}

void CardMemory::put_back(std::uint64_t fingerprint, std::chrono::steady_clock::time_point shown) {
  std::lock_guard lock(mutex_);
  marks_.emplace(fingerprint, shown);  // a card shown again meanwhile keeps its newer mark
}

std::size_t CardMemory::size() const {
  std::lock_guard lock(mutex_);
  return marks_.size();
}

SessionMemory& process_session_memory() {
  // Built on the first call; C++ guarantees that concurrent first calls construct it once.
  static SessionMemory memory;
  return memory;
}

void set_session_free(std::string_view session_id, bool on) {
  process_session_memory().free_sessions.set(session_id, on);
}
bool session_is_free(std::string_view session_id) {
  return process_session_memory().free_sessions.contains(session_id);
}
void record_card_shown(std::uint64_t fingerprint) {
  process_session_memory().cards.record_shown(fingerprint);
}
bool card_was_shown(std::uint64_t fingerprint) {
  return process_session_memory().cards.take_shown(fingerprint);
}

}  // namespace larkspur::policy
