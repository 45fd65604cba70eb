#pragma once
// Our application shell over GTK 3 and WebKitGTK 4.1: the window "main" with its web view, the
// app scheme that serves the embedded front end, other custom schemes, the IPC bridge, channels
// and events, native dialogs, notifications, deep links and automation. GTK stays behind this
// header.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "context/assets.hpp"
#include "context/context.hpp"
#include "shell/desktop.hpp"
#include "shell/shell_commands.hpp"

namespace larkspur::shell {

struct PageRequest {
  std::string uri;
  std::string host;
  std::string path;
  std::string method;
};
// Answers one request of a custom scheme. Main thread.
using SchemeResponder = std::function<context::HttpResponse(const PageRequest&)>;

// Every call of the front end, with where it came from. Main thread; answers once, any thread.
using InvokeHandler = std::function<void(app::Call, app::Answer)>;
// Runs once on the main thread when the loop is ready, with the links the process began with.
using SetupHook = std::function<void(Desktop&, std::vector<std::string> start_links)>;

struct ShellOptions {
  // Lets WebKitWebDriver drive the window (browserName "larkspur").
  bool automation = false;
};

class Shell : public Desktop {
 public:
  // The default builder: the application object, not yet registered with the desktop.
  static std::unique_ptr<Shell> create(ShellOptions options);
  ~Shell() override;

  // Builder steps; call before build().
  void add_plugin(Plugin plugin, app::CommandTable& table);
  void on_setup(SetupHook hook);
  void register_uri_scheme(std::string scheme, SchemeResponder responder);
  void set_invoke_handler(InvokeHandler handler);

  // Takes the context; fails with a text when the application can't be set up.
  std::expected<void, std::string> build(const context::Context& context);

  // Runs the event loop until the last window closes; `on_exit` runs on the main thread as the
  // loop ends. Returns the loop's exit status.
  int run(std::vector<std::string> start_links, std::function<void()> on_exit);

  // Desktop.
  void post(std::function<void()> work) override;
  void emit(std::string_view window, std::string_view event, Json payload) override;
  void request_attention(std::string_view window, bool critical) override;
  void present(std::string_view window) override;
  void open_dialog(OpenDialog dialog, std::function<void(std::vector<std::string>)> done) override;
  void save_dialog(SaveDialog dialog, std::function<void(std::optional<std::string>)> done) override;
  void message_dialog(MessageDialog dialog, std::function<void(bool)> done) override;
  void notify(std::string title, std::string body) override;
  void listen_deep_links(LinkListener listener) override;

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Hands deep links to a copy of the program that already runs (over the session bus). True when
// one took them: this process has nothing more to do.
bool hand_over_links(const std::vector<std::string>& links);

// The arguments that are links of the deep-link scheme.
std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args);

}  // namespace larkspur::shell
