#include "app/commands.hpp"

#include "store/launch_log.hpp"

namespace larkspur::app {

void register_commands(CommandTable& table) {
  // The front end reports the steps of its own start-up; a bad step is dropped, never an error.
  table.add("launch_mark", CommandKind::plain, [](const Args& args) -> CommandResult {
    if (auto step = args.get<std::string>("step"); step) {
      if (auto line = store::launch_step_line(*step)) store::write_launch_line(*line);
    }
    return nullptr;
  });
}

}  // namespace larkspur::app
