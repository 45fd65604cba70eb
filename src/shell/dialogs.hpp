#pragma once
// Native dialogs (file open and save, messages) and desktop notifications. Main thread only; each
// dialog answers once, on the main thread, when the user closes it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/desktop.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GApplication GApplication;

namespace larkspur::shell {

// `parent` may be null (no window open). Answers with the chosen paths; empty when cancelled.
void show_open_dialog(GtkWindow* parent, OpenDialog dialog,
                      std::function<void(std::vector<std::string>)> done);
// Answers with the chosen path; nullopt when cancelled. Asks before replacing a file.
void show_save_dialog(GtkWindow* parent, SaveDialog dialog,
                      std::function<void(std::optional<std::string>)> done);
// Answers true for Yes (or OK).
void show_message_dialog(GtkWindow* parent, MessageDialog dialog, std::function<void(bool)> done);

// Shows nothing when the application never registered on a session bus.
void send_notification(GApplication* app, const std::string& title, const std::string& body);

}  // namespace larkspur::shell
