#pragma once
// What the rest of the program may ask of the desktop shell: events to a window, the window's
// request for attention, native dialogs, notifications, deep links and the main loop. The GTK
// implementation lives in shell.cpp; tests stand in a fake.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspur::shell {

using Json = nlohmann::json;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialog {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string default_path;
};

struct SaveDialog {
  std::string title;
  std::string default_path;  // a file name, or a path whose folder the dialog opens in
  std::vector<FileFilter> filters;
};

enum class MessageKind { info, warning, error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  bool yes_no = true;  // Yes and No; otherwise one OK button
};

// Links of the deep-link scheme, as the desktop handed them over.
using LinkListener = std::function<void(std::vector<std::string> links)>;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Any thread: runs `work` on the main loop, in the order posted.
  virtual void post(std::function<void()> work) = 0;
  // Any thread: sends an event to the window's page (after the channel messages sent before it).
  // Dropped when no such window is open.
  virtual void emit(std::string_view window, std::string_view event, Json payload) = 0;

  // The rest: main thread only.
  virtual void request_attention(std::string_view window, bool critical) = 0;
  // Shows the window and brings it forward.
  virtual void present(std::string_view window) = 0;
  // Answers with the chosen paths; empty when cancelled.
  virtual void open_dialog(OpenDialog dialog,
                           std::function<void(std::vector<std::string>)> done) = 0;
  virtual void save_dialog(SaveDialog dialog,
                           std::function<void(std::optional<std::string>)> done) = 0;
  // Answers true for Yes (or OK).
  virtual void message_dialog(MessageDialog dialog, std::function<void(bool)> done) = 0;
  // Shows a desktop notification; a desktop without a notification service shows nothing.
  virtual void notify(std::string title, std::string body) = 0;
  // Links that reach the running program from now on (a later launch hands them over).
  virtual void listen_deep_links(LinkListener listener) = 0;
};

}  // namespace larkspur::shell
