#pragma once
// The IPC bridge of the main window's page. A script in an isolated world of the top frame takes
// the page's own window messages to a script message handler with reply; each call is checked for
// where it came from and answered once. Only the main window's view gets a bridge: frames,
// pop-ups, workspace pages and any other window have none.
//
// Threads: construct and install on the main thread; calls arrive on the main thread; an answer
// may be given on any thread (the reply itself is made and released on the main loop).

#include <functional>
#include <string>
#include <thread>

#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace larkspur::shell {

// Every call of the front end, with where it came from. Main thread; answers once, any thread.
using InvokeHandler = std::function<void(ipc::Call, ipc::Answer)>;

// What the bridge needs of the view it serves.
struct BridgeSite {
  // Main thread: the URI the view shows now, empty when there is none.
  std::function<std::string()> page_uri;
  // Main thread: channel arguments of a call from the page shown now.
  std::function<ipc::ChannelResolver()> channels;
  // Main thread: runs just before an answer is returned, so the messages a command sent before
  // answering reach the page first.
  std::function<void()> before_answer;
  // Any thread: runs work on the main loop, in order.
  std::function<void(std::function<void()>)> post;
};

class Bridge {
 public:
  explicit Bridge(BridgeSite site);

  void set_invoke_handler(InvokeHandler handler);

  // Adds the bridge script and its handler to `content`; once, before the view loads a page.
  void install(WebKitUserContentManager* content);

  // Internal: one call from the page. Main thread.
  struct Incoming;
  void receive(Incoming incoming);

 private:
  BridgeSite site_;
  InvokeHandler invoke_;
  std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace larkspur::shell
