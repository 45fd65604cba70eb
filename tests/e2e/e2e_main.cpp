// The program as the window tests drive it: the real start-up plus one command that streams a
// given number of numbered messages to a channel, for the ordering and throughput checks, and
// deep links and the exit hook written to the launch log as they happen.

#include "app/run.hpp"
#include "store/launch_log.hpp"

using larkspur::app::Args;
using larkspur::app::CommandKind;
using larkspur::app::CommandResult;
using larkspur::app::Json;

int main(int argc, char** argv) {
  larkspur::app::run({
      .args = {argv + 1, argv + argc},
      .extra_commands =
          [](larkspur::app::CommandTable& table, larkspur::app::AppServices& services) {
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
                        for (std::uint64_t i = 0; i < *count; ++i)
                          (*channel)->send(Json{{"seq", i}, {"payload", "abcdefghij"}});
                        return *count;
                      });
            return std::vector<std::string>{"e2e_channel_burst"};
          },
  });
}
