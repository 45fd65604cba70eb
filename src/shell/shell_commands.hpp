#pragma once
// The shell's own facilities as commands of the front end ("plugin:dialog|open", ...), each a thin
// reader of its arguments over Desktop.

#include "ipc/command_table.hpp"
#include "shell/desktop.hpp"

namespace larkspur::shell {

enum class Plugin { dialog, notification, deep_link };

// The window's request for the user's attention (always present).
void register_window_commands(ipc::CommandTable& table, Desktop& desktop);
// "plugin:dialog|open", "|save" and "|message".
void register_dialog_commands(ipc::CommandTable& table, Desktop& desktop);
// "plugin:notification|is_permission_granted", "|request_permission" and "|notify".
void register_notification_commands(ipc::CommandTable& table, Desktop& desktop);

}  // namespace larkspur::shell
