#pragma once
// Our application shell over GTK 3 and WebKitGTK 4.1: the application and its start-up, the
// window "main" with its web view and bridge, the program's schemes, channels and events, native
// dialogs, notifications, deep links and automation. The pieces live in window, web_view, bridge,
// schemes, channels, dialogs and single_instance; this is the one object start-up builds. GTK
// stays behind these headers.
//
// Threads: the builder steps, build() and run() on the main thread before the loop; post() and
// emit() on any thread; the rest of Desktop on the main thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/assets.hpp"
#include "context/context.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop.hpp"
#include "shell/schemes.hpp"
#include "shell/shell_commands.hpp"
#include "shell/single_instance.hpp"

namespace larkspur::shell {

// Runs once on the main thread when the loop is ready, with the links the process began with.
using SetupHook = std::function<void(Desktop&, std::vector<std::string> start_links)>;

struct ShellOptions {
  // Lets WebKitWebDriver drive the window (browserName "larkspur").
  bool automation = false;
  // An automation run that still takes the links of later launches, as a plain run does (tests
  // of the hand-over, each on a session bus of its own).
  bool single_instance = false;
};

class Shell : public Desktop {
 public:
  // The default builder: the application object, not yet registered with the desktop.
  static std::unique_ptr<Shell> create(ShellOptions options);
  ~Shell() override;

  // Builder steps; call before build().
  void add_plugin(Plugin plugin, ipc::CommandTable& table);
  void on_setup(SetupHook hook);
  void register_uri_scheme(std::string scheme, SchemeResponder responder);
  void set_invoke_handler(InvokeHandler handler);

  // Takes the context; fails with a text when the application can't be set up.
  std::expected<void, std::string> build(const context::Context& context);

  // Runs the event loop until the last window closes; `on_exit` runs on the main thread as the
  // loop ends. Returns the loop's exit status.
  int run(std::vector<std::string> start_links, std::function<void()> on_exit);

  // Main thread: ends the event loop as closing the last window would.
  void quit();

  // Desktop.
  void post(std::function<void()> work) override;
  void emit(std::string_view window, std::string_view event, Json payload) override;
  void request_attention(std::string_view window, bool critical) override;
  void present(std::string_view window) override;
  void open_dialog(OpenDialog dialog, std::function<void(std::vector<std::string>)> done) override;
  void save_dialog(SaveDialog dialog,
                   std::function<void(std::optional<std::string>)> done) override;
  void message_dialog(MessageDialog dialog, std::function<void(bool)> done) override;
  void notify(std::string title, std::string body) override;
  void listen_deep_links(LinkListener listener) override;

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace larkspur::shell
