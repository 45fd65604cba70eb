#include "app/commands.hpp"

#include <fmt/format.h>

#include "store/launch_log.hpp"

namespace larkspur::app {

using ipc::Args;
using ipc::command_failure;
using ipc::CommandKind;
using ipc::CommandResult;
using ipc::CommandTable;
using ipc::guarded;
using ipc::Json;

bool is_openable_url(std::string_view url) {
  // Exact, case-sensitive prefixes: anything else (file:, javascript:, a custom scheme, capitals)
  // never leaves the program.
  return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:");
}

void register_commands(CommandTable& table, UrlOpener open_url) {
  // The front end reports the steps of its own start-up. The argument itself is read like every
  // command's (absent or not text is the shell's argument error); a step the log refuses is
  // dropped, never an error.
  table.add("launch_mark", CommandKind::plain, [](const Args& args) -> CommandResult {
    auto step = args.get<std::string>("step");
    if (!step) return std::unexpected(Json(step.error()));
    if (auto line = store::launch_step_line(*step)) store::write_launch_line(*line);
    return nullptr;
  });

  table.add("open_url", CommandKind::plain,
            guarded([open_url = std::move(open_url)](const Args& args) -> CommandResult {
              auto url = args.get<std::string>("url");
              if (!url) return command_failure(url.error());
              if (!is_openable_url(*url))
                return command_failure(fmt::format("refusing to open {}", *url));
              if (auto opened = open_url(*url); !opened) {
                return command_failure(fmt::format("open: {}", opened.error()));
              }
              return nullptr;
            }));
}

}  // namespace larkspur::app
