#pragma once
// The hosted platform's commands: open_kob, open_kob_login, open_kob_connect, close_kob_connect,
// kob_connect_stage, kob_connections and take_connect_link, and the deep-link step of start-up.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "ipc/command_table.hpp"
#include "shell/desktop.hpp"

namespace larkspur::kob {

struct KobServices {
  shell::Desktop& desktop;
  // Starts the user's browser on an http(s) URL; fails with the starter's text.
  std::function<std::expected<void, std::string>(const std::string&)> open_in_browser;
};

struct KobHooks {
  // Links the process began with, then every link handed over later (main thread).
  std::function<void(shell::Desktop&, std::vector<std::string>)> on_deep_links;
};

// Registers the commands; nothing of GTK is made before the first window is asked for.
KobHooks register_commands(ipc::CommandTable& table, KobServices services);

// Deletes the saved platform session and forgets its copy (sign-out). Any thread but the main
// loop's (it asks the keyring).
void forget_kob_cookies();

}  // namespace larkspur::kob
