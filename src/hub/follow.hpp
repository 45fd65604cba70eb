#pragma once
// Following one chat turn to its end across breaks of its event stream: the post of a new turn,
// the resumed events request from the cursor, back-off between tries, and the give-up window.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "hub/client.hpp"
#include "hub/turn_stream.hpp"
#include "ipc/command_table.hpp"

namespace larkspur::hub {

// The time rules of following a turn. Defaults are the program's; tests pass milliseconds.
struct FollowTiming {
  // A stream with no bytes for this long is treated as broken.
  std::chrono::milliseconds silence{std::chrono::seconds(45)};
  // The pause before reconnect n (n from 0) is unit * 2^min(n, 4), at most `backoff_cap`.
  std::chrono::milliseconds backoff_unit{std::chrono::seconds(1)};
  std::chrono::milliseconds backoff_cap{std::chrono::seconds(10)};
  // No try may start later than this after the first failure since data last arrived.
  std::chrono::milliseconds give_up{std::chrono::seconds(120)};
  std::size_t max_pending_bytes = kMaxStreamPendingBytes;
};

inline constexpr std::string_view kGaveUpText =
    "the connection to the Hub dropped and the reply couldn't be reached again. Open the chat "
    "again to see how it ended.";
inline constexpr std::string_view kGoneMessage =
    "The Larkspur server no longer has this reply (it restarted). The chat shows how it ended.";

struct FollowRequest {
  std::string session_id;
  std::optional<std::string> turn_id;  // attach: the running turn
  std::optional<Json> body;            // send: the turn body, posted as it is
  std::uint64_t cursor = 0;            // attach: events after this id
};

// Follows the turn until it ends (success), the Hub no longer has it (the "gone" error event
// is sent; success), or a failure that is not retried. Every event goes to `channel` in
// order. Blocks the calling thread. A stop request ends it with a stream error at the next
// wake-up (within one poll of the transfer or at once during a pause).
std::expected<void, ClientError> follow_turn(const HubClient& client, FollowRequest request,
                                             ipc::Channel* channel, FollowTiming timing = {},
                                             std::stop_token stop = {});

// The pause before the reconnect that follows `attempt` earlier ones.
std::chrono::milliseconds follow_backoff(const FollowTiming& timing, std::uint32_t attempt);

}  // namespace larkspur::hub
