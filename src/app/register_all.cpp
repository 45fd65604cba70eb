#include <memory>

#include "app/commands.hpp"
#include "app/services.hpp"
#include "hub/commands.hpp"
#include "os/browser.hpp"
#include "os/desktop.hpp"
#include "policy/commands.hpp"
#include "policy/settings_layers.hpp"
#include "proc/background.hpp"
#include "proc/commands.hpp"
#include "proc/process_tools.hpp"
#include "signin/hub_credentials.hpp"
#include "signin/signin_commands.hpp"
#include "tools/blocking_pool.hpp"
#include "tools/commands.hpp"
#include "tools/file_reads.hpp"
#include "workspaces/commands.hpp"
#include "workspaces/tree_command.hpp"

namespace larkspur::app {

void register_all_commands(CommandTable& table, AppServices& services) {
  register_commands(table, [](const std::string& url) { return os::open_in_browser(url); });

  signin::SigninDeps signin;
  signin.show_main_window = [&desktop = services.desktop] {
    desktop.post([&desktop] { desktop.present("main"); });
  };
  signin::register_signin_commands(table, std::move(signin));

  // Every Hub-bound command gets its client from the saved address and the keyring's token.
  hub::register_commands(table, []() -> std::expected<hub::HubClient, store::ClientError> {
    auto client = signin::hub_client_from_settings();
    if (!client) return std::unexpected(store::ClientError::message(client.error()));
    return std::move(*client);
  });

  store::Places places;
  workspaces::register_commands(
      table, workspaces::WorkspaceServices{places, os::system_desktop(), policy::rule_syntax()});
  workspaces::register_tree_command(
      table, places,
      [](const std::filesystem::path& folder,
         std::string_view path) -> std::expected<nlohmann::json, std::string> {
        auto listed =
            tools::blocking_pool().run([&] { return tools::list_folder_task(folder, path); });
        if (!listed) return std::unexpected(listed.error());
        return std::move(*listed);
      });
  policy::register_commands(table, policy::PolicyServices{places});

  // The agent's tools: the file tools and the command tools, in one table.
  auto tools = std::make_shared<tools::ToolTable>();
  tools::register_file_tools(*tools);
  proc::register_tools(*tools);
  tools::ClientCallServices calls;
  calls.places = places;
  calls.tools = tools;
  tools::register_commands(table, std::move(calls));

  proc::register_commands(table);
  // Nothing the agent started outlives the program.
  services.on_exit = [] { proc::kill_all_background_processes(); };
}

}  // namespace larkspur::app
