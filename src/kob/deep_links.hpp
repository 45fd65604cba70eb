#pragma once
// Deep links: each link that reaches the program is checked as a connect link; the last good one
// waits as the pending link until the front end takes it, the main window comes forward and its
// page is told ("connect-link"). A refused link is one launch-log line and nothing else.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kob/connect_link.hpp"
#include "shell/desktop.hpp"

namespace larkspur::kob {

class DeepLinks {
 public:
  // The links of one arrival (the start, or a later launch's hand-over), in order. An arrival
  // holding text that is not a URL is dropped whole, without a word. Main thread.
  void arrive(shell::Desktop& desktop, const std::vector<std::string>& links);
  // Each URL checked and kept or refused, as above.
  void handle(shell::Desktop& desktop, const std::vector<Url>& urls);
  // The pending link, leaving none. Any thread.
  std::optional<ConnectLink> take();

 private:
  std::mutex mutex_;
  std::optional<ConnectLink> pending_;
};

}  // namespace larkspur::kob
