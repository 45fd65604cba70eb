#include "kob/deep_links.hpp"

#include <fmt/format.h>

#include "store/launch_log.hpp"

namespace larkspur::kob {

void DeepLinks::arrive(shell::Desktop& desktop, const std::vector<std::string>& links) {
  std::vector<Url> urls;
  for (const auto& text : links) {
    auto url = parse_url(text);
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  handle(desktop, urls);
}

void DeepLinks::handle(shell::Desktop& desktop, const std::vector<Url>& urls) {
  for (const auto& url : urls) {
    auto link = parse_connect_link(url);
    if (!link) {
      store::write_launch_line(fmt::format("deep link refused: {}", link.error()));
      continue;
    }
    store::write_launch_line(fmt::format("deep link: connect {}", link->app));
    {
      std::lock_guard lock(mutex_);
      pending_ = std::move(*link);
    }
    // The lock is never held while a window is touched.
    desktop.present("main");
    desktop.emit("main", "connect-link", nullptr);
  }
}

std::optional<ConnectLink> DeepLinks::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, std::nullopt);
}

}  // namespace larkspur::kob
