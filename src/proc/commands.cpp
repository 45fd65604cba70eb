#include "proc/commands.hpp"

namespace larkspur::proc {

void register_commands(app::CommandTable& table, BackgroundProcesses& processes) {
  table.add("background_list", app::CommandKind::plain,
            [&processes](const app::Args& args) -> app::CommandResult {
              auto session = args.get_optional<std::string>("sessionId");
              if (!session) return std::unexpected(Json(session.error()));
              if (*session) return processes.snapshot(std::string_view(**session));
              return processes.snapshot(std::nullopt);
            });
  table.add("background_stop", app::CommandKind::async,
            [&processes](const app::Args& args) -> app::CommandResult {
              auto id = args.get<std::string>("id");
              if (!id) return std::unexpected(Json(id.error()));
              auto answer = processes.stop_by_id(*id);
              if (!answer) return std::unexpected(Json(answer.error()));
              return *answer;
            });
}

}  // namespace larkspur::proc
