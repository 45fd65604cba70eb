#pragma once
// The connections reader: the organization's connections read from the platform's own pages with
// the platform window's sign-in. The window's platform cookies go into a private jar; the pages of
// both connection layouts and the status endpoint are fetched together (after an organization
// switch when asked), judged, and handed on as they are.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kob/hosts.hpp"
#include "kob/session_cookies.hpp"
#include "store/launch_log.hpp"

namespace larkspur::kob {

// The platform window's user agent, fixed whatever the web view would say.
inline constexpr std::string_view kPlatformUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15";

struct FetchedPage {
  std::string final_url;
  long status = 0;
  std::string reason;
  std::string body;  // UTF-8, invalid sequences replaced
};

using PageAnswer = std::expected<FetchedPage, std::string>;

struct HttpOptions {
  std::string user_agent = std::string(kPlatformUserAgent);
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds json_timeout{10000};
  long max_redirects = 10;
  std::string ca_pem;  // extra trust for tests; empty: the system's
};

// One call's HTTP client: https only (redirects too), its own cookie jar.
class PageClient {
 public:
  struct Get {
    std::string url;
    bool json = false;
  };

  // `cookies` ("name", "value") go into the jar as Secure cookies of `host`, path "/".
  static std::expected<PageClient, std::string> make(
      const std::vector<std::pair<std::string, std::string>>& cookies, const std::string& host,
      HttpOptions options);

  PageClient(PageClient&&) noexcept;
  PageClient& operator=(PageClient&&) noexcept;
  ~PageClient();

  // Sends every request at once and answers when all have: one answer per request, in order.
  std::vector<PageAnswer> get_all(const std::vector<Get>& requests);

 private:
  struct Impl;
  explicit PageClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The switch path of the switcher page's link labelled for `org`, if any.
std::optional<std::string> read_org_switch_links(std::string_view body, std::string_view org);

// One answered page of the reader with the path it asked for.
struct Fetched {
  std::string path;
  PageAnswer answer;
};

struct Assembled {
  // {"agentApps", "connections", "connectionStatus"}, or "kob_signed_out" /
  // "kob_connections_unavailable".
  std::expected<nlohmann::ordered_json, std::string> result;
  std::vector<std::string> notes;
};

Assembled assemble_kob_connections(const Fetched& apps, const Fetched& connections,
                                   const Fetched& status, const KobHosts& hosts);

struct ReaderDeps {
  const KobHosts& hosts;
  // Finds the platform window, or creates it hidden (with the saved session put back); answers
  // true when it was created now.
  std::function<std::expected<bool, std::string>()> ensure_window = {};
  // All cookies of the platform window's web view; waits for the window's event loop.
  std::function<std::expected<std::vector<WebCookie>, std::string>()> read_cookies = {};
  std::function<void(std::chrono::milliseconds)> sleep = {};
  std::function<void(std::string_view)> window_log = {};
  std::function<void(std::string_view)> launch_line = {};
  std::function<void(store::LaunchTimer&&, std::string_view)> log_timing = {};
  HttpOptions http = {};
  int cookie_waits = 40;
  std::chrono::milliseconds cookie_wait{250};
};

std::expected<nlohmann::ordered_json, std::string> read_kob_connections(
    const ReaderDeps& deps, const std::optional<std::string>& org);

}  // namespace larkspur::kob
