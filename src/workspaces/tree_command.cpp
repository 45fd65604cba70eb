#include "store/tree_command.hpp"

#include "store/workspace_registry.hpp"
#include "tools/blocking_pool.hpp"
#include "tools/file_reads.hpp"

namespace larkspur::store {

void register_tree_command(app::CommandTable& table, Places places) {
  table.add("workspaces_tree", app::CommandKind::async,
            [places = std::move(places)](const app::Args& a) -> app::CommandResult {
              auto fail = [](std::string text) { return std::unexpected(Json(std::move(text))); };
              try {
                auto id = a.get<std::string>("id");
                if (!id) return fail(id.error());
                auto path = a.get<std::string>("path");
                if (!path) return fail(path.error());
                auto folder = find_workspace(places, *id);
                if (!folder) return fail(folder.error());
                if (!*folder) return fail(std::string(kNoLongerOpen));
                auto listed = tools::blocking_pool().run(
                    [&] { return tools::list_folder_task(**folder, *path); });
                if (!listed) return fail(listed.error());
                if (!*listed) return fail(listed->error());
                return std::move(**listed);
              } catch (const std::exception& e) {
                return fail(std::string("internal error: ") + e.what());
              }
            });
}

}  // namespace larkspur::store
