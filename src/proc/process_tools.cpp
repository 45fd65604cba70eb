/*
 * Binds the names of the command tools to the functions that do the work. The cmd.run handler
 * holds its own copy of the run options, while the other four share one BackgroundProcesses by
 * reference, so that object must outlive each call made through the table.
 */
#include "proc/process_tools.hpp"

namespace larkspur::proc {

void register_tools(tools::ToolTable& table, BackgroundProcesses& processes,
                    RunOptions run_options) {
  table.add("cmd.run", [run_options = std::move(run_options)](const tools::ToolCall& call) {
    return cmd_run(call.folder, call.args, call.context.sandbox, call.context.output, {},
                   run_options);
  });
  table.add("cmd.start", [&processes](const tools::ToolCall& call) {
    return processes.start(call.folder, call.context.session_id, call.args, call.context.sandbox);
  });
  table.add("cmd.output", [&processes](const tools::ToolCall& call) {
    return processes.output(call.context.session_id, call.args);
  });
  table.add("cmd.stop", [&processes](const tools::ToolCall& call) {
    return processes.stop(call.context.session_id, call.args);
  });
  table.add("cmd.list", [&processes](const tools::ToolCall& call) {
    return processes.list(call.context.session_id);
  });
  // Refused whatever the user answers: asked before a card, so no card asks about them.
  table.add_refusal("cmd.run", cmd_run_refusal);
  // The sandbox setting is dropped here: cmd_start_refusal judges by the arguments alone.
  table.add_refusal("cmd.start",
                    [](const Json& args, SandboxSetting) { return cmd_start_refusal(args); });
}

}  // namespace larkspur::proc
