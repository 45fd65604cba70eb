// The program as the chat's window tests drive it: the real start-up with the turn commands
// (send_turn, attach_turn) reading the saved Hub address and token, as the finished program does.

#include <expected>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "hub/commands.hpp"
#include "store/hub_credentials.hpp"

int main(int argc, char** argv) {
  larkspur::app::run({
      .args = {argv + 1, argv + argc},
      .extra_commands =
          [](larkspur::app::CommandTable& table, larkspur::app::AppServices&) {
            larkspur::hub::register_commands(
                table, []() -> std::expected<larkspur::hub::HubClient, larkspur::store::ClientError> {
                  auto client = larkspur::store::hub_client_from_settings();
                  if (!client) {
                    return std::unexpected(larkspur::store::ClientError::message(client.error()));
                  }
                  return std::move(*client);
                });
            return std::vector<std::string>{"send_turn", "attach_turn"};
          },
  });
}
