#pragma once
// The channels of one web view's page: a call passes {__larkspurChannel: id} as an argument and
// the command sends messages to it. Messages may be sent from any thread; they wait in order and
// reach the page once per main-loop turn as a few scripts of many messages each. A page that
// loads anew voids the channels of the page before it, so their late messages are dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/command_table.hpp"

namespace larkspur::shell {

struct ChannelSink;  // channels.cpp

class PageChannels {
 public:
  // `post` runs work on the main loop (any thread); `evaluate` runs a script in the page (main
  // thread). The object must live as long as the main loop: flushes it posts refer to it.
  PageChannels(std::function<void(std::function<void()>)> post,
               std::function<void(const std::string&)> evaluate);
  ~PageChannels();

  // Main thread: resolves the channel arguments of a call made by the page shown now. The
  // channels it makes may be used (and released) on any thread.
  app::ChannelResolver resolver() const;

  // Main thread: delivers every message queued for the page shown now.
  void flush();

  // Main thread: a new page began loading.
  void page_changed();

 private:
  std::shared_ptr<ChannelSink> sink_;
  std::function<void(const std::string&)> evaluate_;
};

}  // namespace larkspur::shell
