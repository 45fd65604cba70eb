/*
 * Follows one connect attempt through a stage that page loads, provider links, page reports and
 * closing each move under state_mutex_. start arms the flow and leaves a goal, which
 * take_pending_goal hands out once. From then on track reads progress from the hosts visited,
 * while the other events can end the attempt early. The log and browser callbacks run after the
 * locks are released, so they may call back into the flow. The free functions build the goal, the
 * scripts and the link check.
 */
#include "kob/connect_flow.hpp"

#include <array>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "kob/connect_page_script.hpp"

namespace larkspur::kob {

namespace {

// Bounds how much of a page-supplied path can reach the log.
constexpr std::size_t kReportAtChars = 120;

// Indexed by the numeric value of ConnectStage, so the rows must keep the enum's order and a new
// stage needs a row at the same position.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kStages{{
    {"idle", "Idle"},
    {"started", "Started"},
    {"authorizing", "Authorizing"},
    {"browser", "Browser"},
    {"returned", "Returned"},
    {"closed", "Closed"},
    {"moved", "Moved"},
    {"not_offered", "NotOffered"},
}};

constexpr std::string_view kNewLayout =
    "the new Agent Apps layout (Tools & Integrations \xe2\x80\xba Connections)";
constexpr std::string_view kOldLayout = "the old Connections layout (Create connection)";

enum class HostGroup { platform, integration, sign_in, other };

// The first match wins, so a host in two groups counts as the earlier one. The YouTube account
// host may be unset; the empty check keeps a URL without a host from matching it.
HostGroup group_of(std::string_view host, const KobHosts& hosts) {
  if (hosts.is_platform_host(host)) return HostGroup::platform;
  if (hosts.is_integration_host(host)) return HostGroup::integration;
  if (hosts.is_identity_host(host) || hosts.is_google_account_host(host) ||
      (!hosts.youtube_account_host.empty() && host == hosts.youtube_account_host))
    return HostGroup::sign_in;
  return HostGroup::other;
}

// For example "a_1" passes, while "A1", "a-1" and the empty string fail.
bool is_slug(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

}  // namespace

std::string_view stage_text(ConnectStage stage) {
  return kStages[static_cast<std::size_t>(stage)].first;
}

std::string_view stage_log_name(ConnectStage stage) {
  return kStages[static_cast<std::size_t>(stage)].second;
}

// Only the slug is checked; name and org go in as given, and absent values become null. With only
// the slug "abc" the result is {"name":null,"org":null,"slug":"abc"}, the ordered type keeping the
// keys in the order they are set.
std::expected<std::string, std::string> build_connect_goal(const std::optional<std::string>& org,
                                                           const std::optional<std::string>& slug,
                                                           const std::optional<std::string>& name) {
  if (slug && !is_slug(*slug))
    return std::unexpected(fmt::format("not an KOB application: {}", *slug));
  auto value = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json goal;
  goal["name"] = value(name);
  goal["org"] = value(org);
  goal["slug"] = value(slug);
  // The replace handler substitutes invalid UTF-8, on which dump would otherwise throw.
  return goal.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The goal is already JSON text; dumping it again as a string gives a quoted, escaped literal, so
// the page stores the text itself and quotes in it cannot end the argument.
std::string store_connect_goal(std::string_view goal) {
  const std::string literal = nlohmann::json(std::string(goal))
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return fmt::format("sessionStorage.setItem(\"larkspur-connect\", {});", literal);
}

std::string connect_page_script(const KobHosts& hosts) {
  std::string script(kConnectPageScript);
  const std::string host = nlohmann::json(hosts.web_app_host()).dump();  // a quoted literal
  // The quotes belong to the placeholder because the dumped host brings its own. Only the first
  // occurrence is replaced.
  const std::string_view placeholder = "\"__WEB_APP_HOST__\"";
  if (auto at = script.find(placeholder); at != std::string::npos)
    script.replace(at, placeholder.size(), host);
  return script;
}

// "/link/aB-1" passes; "/link/" has nothing after the prefix, and "/link/a/b" fails on the second
// slash.
bool is_provider_link(const Url& url, const KobHosts& hosts) {
  if (url.scheme != "https" || url.port || !hosts.is_integration_host(url.host)) return false;
  constexpr std::string_view prefix = "/link/";
  if (!url.path.starts_with(prefix) || url.path.size() == prefix.size()) return false;
  for (char c : std::string_view(url.path).substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
          c == '_'))
      return false;
  return true;
}

ConnectStage ConnectFlow::stage() const {
  std::lock_guard lock(state_mutex_);
  return stage_;
}

// The goal and link are set before the stage, each under its own lock taken in turn, so a reader
// that sees started finds the goal already stored unless it has been taken.
void ConnectFlow::start(std::string goal) {
  {
    std::lock_guard lock(goal_mutex_);
    pending_goal_ = std::move(goal);
  }
  {
    std::lock_guard lock(link_mutex_);
    last_provider_link_.reset();
  }
  std::lock_guard lock(state_mutex_);
  stage_ = ConnectStage::started;
  outside_seen_ = false;
}

void ConnectFlow::reset() {
  {
    std::lock_guard lock(goal_mutex_);
    pending_goal_.reset();
  }
  {
    std::lock_guard lock(link_mutex_);
    last_provider_link_.reset();
  }
  std::lock_guard lock(state_mutex_);
  stage_ = ConnectStage::idle;
  outside_seen_ = false;
}

// The exchange empties the slot under the lock, so of two callers only one gets the goal.
std::optional<std::string> ConnectFlow::take_pending_goal() {
  std::lock_guard lock(goal_mutex_);
  return std::exchange(pending_goal_, std::nullopt);
}

void ConnectFlow::track(const Url& url) {
  if (url.scheme != "https") return;
  // Lines are gathered under the lock and logged after it, since a log callback that asked for
  // stage() would otherwise deadlock on the mutex.
  std::vector<std::string> lines;
  {
    std::lock_guard lock(state_mutex_);
    if (stage_ == ConnectStage::started && url.host == hosts_.web_app_host()) {
      if (url.path == kConnectionsPath)
        lines.push_back(fmt::format("connect: on {} at {}", kNewLayout, url.path));
      else if (url.path == kOldConnectionsPath)
        lines.push_back(fmt::format("connect: on {} at {}", kOldLayout, url.path));
    }
    const HostGroup group = group_of(url.host, hosts_);
    const ConnectStage before = stage_;
    // Example: an integration page moves started to authorizing with outside_seen_ false; a
    // provider's page on another host sets it; the next platform or integration page gives
    // returned. Going straight from started to another host sets the flag at once. A sign-in host
    // leaves started alone, as the user may just be signing in to the platform.
    if (stage_ == ConnectStage::started) {
      if (group == HostGroup::integration) {
        stage_ = ConnectStage::authorizing;
        outside_seen_ = false;
      } else if (group == HostGroup::other) {
        stage_ = ConnectStage::authorizing;
        outside_seen_ = true;
      }
    } else if (stage_ == ConnectStage::authorizing) {
      // Without an outside page seen first, moving between platform and integration pages does not
      // count as a return. Here sign-in hosts do count as outside.
      if (group == HostGroup::platform || group == HostGroup::integration) {
        if (outside_seen_) stage_ = ConnectStage::returned;
      } else {
        outside_seen_ = true;
      }
    }
    if (stage_ != before)
      lines.push_back(
          fmt::format("connect: {} at {}{}", stage_log_name(stage_), url.host, url.path));
  }
  for (const auto& l : lines)
    log_(l);
}

// A true result means the link was taken over, even when it was a repeat and nothing was opened.
// Links A, A, B, A open A, B and A again, because only the last one is remembered; start and reset
// forget it.
bool ConnectFlow::take_provider_link_outside(const Url& url) {
  if (!is_provider_link(url, hosts_)) return false;
  const std::string text = url.serialize();
  bool same;
  {
    std::lock_guard lock(link_mutex_);
    same = last_provider_link_ == text;
    last_provider_link_ = text;
  }
  if (!same) open_outside_(url);
  bool changed = false;
  {
    std::lock_guard lock(state_mutex_);
    // The link is opened in any stage, but only a running attempt moves to browser, so a finished
    // one keeps its outcome.
    if (stage_ == ConnectStage::started || stage_ == ConnectStage::authorizing) {
      stage_ = ConnectStage::browser;
      changed = true;
    }
  }
  if (changed)
    log_(fmt::format("connect: {} at {}{}: finishing in the system browser",
                     stage_log_name(ConnectStage::browser), url.host, url.path));
  return true;
}

// Closing the window after the hand-over to the browser, a return or a failure keeps that stage;
// only started and authorizing become closed.
void ConnectFlow::mark_closed() {
  bool changed = false;
  {
    std::lock_guard lock(state_mutex_);
    if (stage_ == ConnectStage::started || stage_ == ConnectStage::authorizing) {
      stage_ = ConnectStage::closed;
      changed = true;
    }
  }
  if (changed) log_("connect: Closed");
}

void ConnectFlow::handle_report(const Url& url) {
  // Assumes the caller matched the prefix and just cuts off its length:
  // "/__larkspur/connect/moved" gives "moved". The min keeps substr from throwing on a shorter
  // path, which gives an empty problem.
  const std::string problem = url.path.substr(std::min(url.path.size(), kReportPrefix.size()));
  std::string at;
  for (const auto& [name, value] : form_decode(url.query.value_or(""))) {
    if (name != "at") continue;
    // Uses the first "at" only and drops every character outside this set, so line breaks or
    // control characters from the page cannot shape the log line. "/a b?c" becomes "/abc".
    for (char c : value) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '.' || c == '-';
      if (keep && at.size() < kReportAtChars) at += c;
    }
    break;
  }
  ConnectStage next;
  std::string message;
  if (problem == "moved") {
    next = ConnectStage::moved;
    message = fmt::format(
        "KOB kept the window on neither its Agent Apps page ({}) nor its old Connections page "
        "({}); it may have moved them",
        kAgentAppsPage, kOldConnectionsPath);
  } else if (problem == "not_offered") {
    next = ConnectStage::not_offered;
    message = "KOB's Connections, in the layouts this organization has, don't offer the app";
  } else {
    log_(fmt::format("connect: unknown report at {}", at));
    return;
  }
  {
    std::lock_guard lock(state_mutex_);
    // A report counts only while the flow is still started; one that comes after the stage has
    // moved on is dropped without a log line.
    if (stage_ != ConnectStage::started) return;
    stage_ = next;
  }
  log_(fmt::format("connect: {} at {}: {}", stage_log_name(next), at, message));
}

}  // namespace larkspur::kob
