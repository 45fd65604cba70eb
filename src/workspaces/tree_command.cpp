/*
 * Registers the workspaces_tree command, whose handler reads id and path, looks the id up in the
 * registry and passes the folder found to the listing function. The handler owns its places and
 * function, so it doesn't depend on the caller's copies.
 */
#include "workspaces/tree_command.hpp"

#include "workspaces/workspace_registry.hpp"

namespace larkspur::workspaces {

void register_tree_command(ipc::CommandTable& table, store::Places places, ListFolder list) {
  table.add("workspaces_tree", ipc::CommandKind::async,
            [places = std::move(places),
             list = std::move(list)](const ipc::Args& a) -> ipc::CommandResult {
              auto fail = [](std::string text) {
                return std::unexpected(store::Json(std::move(text)));
              };
              try {
                auto id = a.get<std::string>("id");
                if (!id) return fail(id.error());
                auto path = a.get<std::string>("path");
                if (!path) return fail(path.error());
                auto folder = find_workspace(places, *id);
                // Two levels: a failed lookup carries its own text, while a lookup that finds no
                // folder is reported as no longer open.
                if (!folder) return fail(folder.error());
                if (!*folder) return fail(std::string(kNoLongerOpen));
                auto listed = list(**folder, *path);
                if (!listed) return fail(listed.error());
                return std::move(*listed);
              } catch (const std::exception& e) {
                return fail(std::string("internal error: ") + e.what());
              }
            });
}

}  // namespace larkspur::workspaces
