// The program as the client-call window tests drive it: the real start-up with the turn commands,
// the workspace registry, the permission policy and client_call, as the finished program has them.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "hub/commands.hpp"
#include "os/desktop.hpp"
#include "policy/commands.hpp"
#include "policy/settings_layers.hpp"
#include "store/commands.hpp"
#include "store/hub_credentials.hpp"
#include "tools/commands.hpp"

// Hands the start-up code the arguments without the program name, and a callback that fills the
// command table and returns the names of the commands this program adds.
int main(int argc, char** argv) {
  namespace ls = larkspur;
  ls::app::run({
      .args = {argv + 1, argv + argc},
      .extra_commands =
          [](ls::app::CommandTable& table, ls::app::AppServices&) {
            // The lambda reads the saved settings each time it is called, so it holds no address
            // or token of its own.
            ls::hub::register_commands(
                table, []() -> std::expected<ls::hub::HubClient, ls::store::ClientError> {
                  // The settings reader reports a plain error, which has to be wrapped as a
                  // ClientError before the commands can pass it on. That is why success and
                  // failure are returned separately.
                  auto client = ls::store::hub_client_from_settings();
                  if (!client)
                    return std::unexpected(ls::store::ClientError::message(client.error()));
                  return std::move(*client);
                });
            // The store commands get the permission rule syntax from the policy code here, so
            // neither side has to be set up by the other.
            ls::store::register_commands(table, {.places = {},
                                                 .desktop = ls::os::system_desktop(),
                                                 .rules = ls::policy::rule_syntax()});
            ls::policy::register_commands(table, {});
            ls::tools::register_commands(table, {});
            // Kept by hand beside the four registrations above: a command added to or dropped from
            // this program needs the same change in this list.
            return std::vector<std::string>{"send_turn",
                                            "attach_turn",
                                            "workspaces_open",
                                            "workspaces_recent",
                                            "workspace_info",
                                            "workspace_files",
                                            "permissions_get",
                                            "permissions_set_mode",
                                            "permissions_allow",
                                            "permissions_disallow",
                                            "permissions_set_free",
                                            "client_call",
                                            "workspace_instructions",
                                            "workspace_nested_instructions"};
          },
  });
}
