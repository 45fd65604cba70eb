// The program as the window tests drive it: the real start-up plus one command that streams a
// given number of numbered messages to a channel, for the ordering and throughput checks.

#include "app/run.hpp"

using larkspur::app::Args;
using larkspur::app::CommandKind;
using larkspur::app::CommandResult;
using larkspur::app::Json;

int main(int argc, char** argv) {
  larkspur::app::run({
      .args = {argv + 1, argv + argc},
      .extra_commands =
          [](larkspur::app::CommandTable& table, larkspur::app::AppServices&) {
            table.add("e2e_channel_burst", CommandKind::async, [](const Args& args) -> CommandResult {
              auto count = args.get<std::uint64_t>("count");
              if (!count) return std::unexpected(Json(count.error()));
              auto channel = args.channel("onEvent");
              if (!channel) return std::unexpected(Json(channel.error()));
              for (std::uint64_t i = 0; i < *count; ++i)
                (*channel)->send(Json{{"seq", i}, {"payload", "abcdefghij"}});
              return *count;
            });
            return std::vector<std::string>{"e2e_channel_burst"};
          },
  });
}
