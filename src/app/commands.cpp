#include "app/commands.hpp"

#include "store/launch_log.hpp"

namespace larkspur::app {

void register_commands(CommandTable& table) {
  // The front end reports the steps of its own start-up. The argument itself is read like every
  // command's (absent or not text is the shell's argument error); a step the log refuses is
  // dropped, never an error.
  table.add("launch_mark", CommandKind::plain, [](const Args& args) -> CommandResult {
    auto step = args.get<std::string>("step");
    if (!step) return std::unexpected(Json(step.error()));
    if (auto line = store::launch_step_line(*step)) store::write_launch_line(*line);
    return nullptr;
  });
}

}  // namespace larkspur::app
