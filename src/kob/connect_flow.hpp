#pragma once
// The connect flow's native half: the goal waiting for the platform's next page, the stage that
// the front end polls (followed from the pages the windows reach and from the page script's
// reports), and the hand-over of the integration provider's link pages to the user's browser.
// The page script itself is connect_page_script().

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kob/hosts.hpp"
#include "kob/url.hpp"

namespace larkspur::kob {

enum class ConnectStage {
  idle,
  started,
  authorizing,
  browser,
  returned,
  closed,
  moved,
  not_offered
};

// "idle", "started", ... as the front end reads it.
std::string_view stage_text(ConnectStage stage);
// "Idle", "Started", ... as the window log writes it.
std::string_view stage_log_name(ConnectStage stage);

// The platform's paths of the flow, on the web app host.
inline constexpr std::string_view kSwitcherPath = "/velmor_plus/organization_switcher";
inline constexpr std::string_view kConnectionsPath = "/velmor_plus/unified_tools";
inline constexpr std::string_view kAgentAppsPage = "/velmor_plus/unified_tools?tab=agent_apps";
inline constexpr std::string_view kOldConnectionsPath = "/velmor_plus/connections";
inline constexpr std::string_view kReportPrefix = "/__larkspur/connect/";

// The compact goal {"name","org","slug"}; a slug must be 1 or more of "0"-"9", "_", "a"-"z"
// ("not an KOB application: {slug}").
std::expected<std::string, std::string> build_connect_goal(const std::optional<std::string>& org,
                                                           const std::optional<std::string>& slug,
                                                           const std::optional<std::string>& name);

// The script that puts the goal into the page's session storage under "larkspur-connect".
std::string store_connect_goal(std::string_view goal);

// The page script that walks the platform's connections pages; runs after every finished load on
// the web app host and does nothing there without a goal.
std::string connect_page_script(const KobHosts& hosts);

// An https link page of the integration provider: no port, path "/link/" and one or more of
// letters, digits, "-" and "_".
bool is_provider_link(const Url& url, const KobHosts& hosts);

class ConnectFlow {
 public:
  using Log = std::function<void(std::string_view)>;
  using OpenOutside = std::function<void(const Url&)>;

  ConnectFlow(const KobHosts& hosts, Log log, OpenOutside open_outside)
      : hosts_(hosts), log_(std::move(log)), open_outside_(std::move(open_outside)) {}

  ConnectStage stage() const;

  // After the window was sent to the platform: the goal waits, the last provider link is
  // forgotten and the stage is started, whatever it was.
  void start(std::string goal);
  // The end of a flow: no goal, no provider link, idle.
  void reset();
  // Takes the goal waiting for the next platform page, leaving none.
  std::optional<std::string> take_pending_goal();

  // A finished page load of the platform window or a pop-up.
  void track(const Url& url);
  // True when the URL is a provider link: it goes to the browser (once for the same link in a
  // row) and the flow moves to browser.
  bool take_provider_link_outside(const Url& url);
  // The platform window's close request or a pop-up's end.
  void mark_closed();
  // A navigation to "/__larkspur/connect/{problem}?at={path}" on the web app host.
  void handle_report(const Url& url);

 private:
  const KobHosts& hosts_;
  Log log_;
  OpenOutside open_outside_;

  // Each has a mutex of its own, and no operation holds two at once.
  mutable std::mutex state_mutex_;
  ConnectStage stage_ = ConnectStage::idle;
  bool outside_seen_ = false;

  std::mutex goal_mutex_;
  std::optional<std::string> pending_goal_;

  std::mutex link_mutex_;
  std::optional<std::string> last_provider_link_;
};

}  // namespace larkspur::kob
