// The program as the window tests drive it: the real start-up plus one command that streams a
// given number of numbered messages to a channel, for the ordering and throughput checks, one
// that hands a turn's stream bytes to the follower's reader, and deep links and the exit hook
// written to the launch log as they happen.

#include <chrono>
#include <cstdlib>

#include "app/run.hpp"
#include "hub/turn_stream.hpp"
#include "store/launch_log.hpp"

using larkspur::ipc::Args;
using larkspur::ipc::CommandKind;
using larkspur::ipc::CommandResult;
using larkspur::ipc::Json;

// LARKSPUR_E2E_GIVE_UP_MS shortens how long a broken turn stream is tried again (pauses of
// 50 ms doubling to 200 ms), so a window test sees the give-up within seconds.
larkspur::hub::FollowTiming follow_timing() {
  larkspur::hub::FollowTiming timing;
  if (const char* ms = std::getenv("LARKSPUR_E2E_GIVE_UP_MS")) {
    timing.give_up = std::chrono::milliseconds(std::atol(ms));
    timing.backoff_unit = std::chrono::milliseconds(50);
    timing.backoff_cap = std::chrono::milliseconds(200);
  }
  return timing;
}

int main(int argc, char** argv) {
  larkspur::app::run({
      .args = {argv + 1, argv + argc},
      .extra_commands =
          [](larkspur::ipc::CommandTable& table, larkspur::app::AppServices& services) {
            services.on_exit = [] { larkspur::store::write_launch_line("e2e exit hook"); };
            services.on_deep_links = [](larkspur::shell::Desktop&, std::vector<std::string> links) {
              for (const auto& link : links)
                larkspur::store::write_launch_line("e2e link: " + link);
            };
            table.add("e2e_channel_burst", CommandKind::async,
                      [](const Args& args) -> CommandResult {
                        auto count = args.get<std::uint64_t>("count");
                        if (!count) return std::unexpected(Json(count.error()));
                        auto channel = args.channel("onEvent");
                        if (!channel) return std::unexpected(Json(channel.error()));
                        // As values, or as JSON texts (the turn events' and command output's
                        // way); the page gets the same bytes.
                        if (args.raw().value("text", false)) {
                          for (std::uint64_t i = 0; i < *count; ++i)
                            (*channel)->send_text(
                                "{\"payload\":\"abcdefghij\",\"seq\":" + std::to_string(i) + "}");
                        } else {
                          for (std::uint64_t i = 0; i < *count; ++i)
                            (*channel)->send(Json{{"seq", i}, {"payload", "abcdefghij"}});
                        }
                        return *count;
                      });
            // Sends an event to the window from a worker thread, after a message on a channel.
            table.add("e2e_emit", CommandKind::async,
                      [&desktop = services.desktop](const Args& args) -> CommandResult {
                        auto event = args.get<std::string>("event");
                        if (!event) return std::unexpected(Json(event.error()));
                        auto channel = args.channel("onEvent");
                        if (!channel) return std::unexpected(Json(channel.error()));
                        (*channel)->send("before the event");
                        desktop.emit("main", *event, args.raw().value("payload", Json()));
                        return nullptr;
                      });
            // Reads the bytes of a turn's stream as the follower reads a piece of the response
            // and forwards its events, between a message before and one after on another
            // channel. It runs on the main thread, so all of them reach the page in one script.
            table.add("e2e_turn_piece", CommandKind::plain, [](const Args& args) -> CommandResult {
              auto bytes = args.get<std::string>("stream");
              if (!bytes) return std::unexpected(Json(bytes.error()));
              auto events = args.channel("onEvent");
              if (!events) return std::unexpected(Json(events.error()));
              auto other = args.channel("onOther");
              if (!other) return std::unexpected(Json(other.error()));
              (*other)->send("before the turn's events");
              larkspur::hub::TurnStreamReader reader;
              larkspur::hub::StreamCursor state;
              larkspur::ipc::TextBatch batch;
              auto ended = larkspur::hub::read_turn_piece(reader, state, *bytes, batch);
              if (!ended) return std::unexpected(Json(ended.error().text));
              larkspur::hub::forward_turn_events(events->get(), batch);
              (*other)->send("after the turn's events");
              return Json{{"ended", *ended}, {"cursor", state.cursor}};
            });
            return std::vector<std::string>{"e2e_channel_burst", "e2e_emit", "e2e_turn_piece"};
          },
      .follow_timing = follow_timing(),
  });
}
