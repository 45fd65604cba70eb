/*
 * Binds two command names to handlers that read the arguments, call the shared BackgroundProcesses
 * and turn an argument error or a failed stop into a JSON error value.
 */
#include "proc/commands.hpp"

namespace larkspur::proc {

void register_commands(ipc::CommandTable& table, BackgroundProcesses& processes) {
  // Both handlers hold `processes` by reference, so it must outlive the table's use of them.
  table.add("background_list", ipc::CommandKind::plain,
            [&processes](const ipc::Args& args) -> ipc::CommandResult {
              auto session = args.get_optional<std::string>("sessionId");
              // An absent sessionId passes this test; it is the empty optional handled below.
              if (!session) return std::unexpected(Json(session.error()));
              if (*session) return processes.snapshot(std::string_view(**session));
              return processes.snapshot(std::nullopt);
            });
  table.add("background_stop", ipc::CommandKind::async,
            [&processes](const ipc::Args& args) -> ipc::CommandResult {
              auto id = args.get<std::string>("id");
              if (!id) return std::unexpected(Json(id.error()));
              auto answer = processes.stop_by_id(*id);
              if (!answer) return std::unexpected(Json(answer.error()));
              return *answer;
            });
}

}  // namespace larkspur::proc
