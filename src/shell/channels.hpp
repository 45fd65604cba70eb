#pragma once
// The channels of one web view's page: a call passes {__larkspurChannel: id} as an argument and
// the command sends messages to it. Messages may be sent from any thread; they wait in order and
// reach the page in as few scripts as the size limit allows: while the page still runs one
// delivery, what arrives waits and goes with the next. A page that loads anew voids the channels
// of the page before it, so their late messages are dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ipc/command_table.hpp"

namespace larkspur::shell {

struct ChannelSink;  // channels.cpp

class PageChannels {
 public:
  // Runs a script in the page (main thread); `done`, when given, is called on the main thread
  // once the page has run it (or could not). The script is lent for the call only.
  using Evaluate = std::function<void(const std::string& script, std::function<void()> done)>;

  // `post` runs work on the main loop (any thread). The object must live as long as the main
  // loop: flushes it posts refer to it.
  PageChannels(std::function<void(std::function<void()>)> post, Evaluate evaluate);
  ~PageChannels();

  // Main thread: resolves the channel arguments of a call made by the page shown now. The
  // channels it makes may be used (and released) on any thread.
  ipc::ChannelResolver resolver() const;

  // Main thread: delivers every message queued for the page shown now, at once (before an
  // answer or an event, which must come after them).
  void flush();

  // Main thread: a new page began loading.
  void page_changed();

 private:
  // Main thread: the delivery the senders asked for; it waits while one is still running.
  void deliver();
  // Main thread: sends what is queued; with `tracked`, the page's end of it ends the wait.
  void send_queued(bool tracked);

  std::shared_ptr<ChannelSink> sink_;
  Evaluate evaluate_;
  // Main thread only: a tracked delivery runs in the page, and one more was asked for since.
  std::uint64_t running_ = 0;  // the serial of the running delivery, 0 for none
  std::uint64_t serial_ = 0;
  bool asked_ = false;
};

}  // namespace larkspur::shell
