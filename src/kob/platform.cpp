/*
 * Decides which addresses the platform window and its pop-ups may load, hands others to the user's
 * browser, and puts the saved session back and keeps it. open_window makes a blank window and
 * reads the saved cookies on another thread; finish_open loads the first page once each cookie has
 * been answered, and requests that arrive meanwhile wait in after_open_. The shell then reports
 * navigations, answers and finished pages through the on_ methods, which consult flow_ and the
 * host lists. A finished web app page is what saves the session and runs the connect scripts.
 * attach must have given the shell before any of this starts.
 */
#include "kob/platform.hpp"

#include <chrono>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <future>

#include "kob/pages.hpp"
#include "store/launch_log.hpp"

namespace larkspur::kob {

namespace {

bool is_connect_stage_in_window(ConnectStage s) {
  return s == ConnectStage::started || s == ConnectStage::authorizing ||
         s == ConnectStage::returned;
}

// The policy signal of a navigation fires for frames as well and doesn't tell them from the main
// frame, so web pages the window may not show are let through and judged at the main frame's
// answer, which says whose it is: a frame keeps its page, however it is served, and only the main
// frame's page of another site goes to the browser.
bool judged_at_response(const Url& url) {
  return url.scheme == "https" || url.scheme == "http" || url.scheme == "data" ||
         url.scheme == "blob";
}

}  // namespace

// deps_ is declared before flow_ in the class, so it is filled first. flow_ has to be built from
// deps_, because the parameter has been moved from by then.
Platform::Platform(PlatformDeps deps)
    : deps_(std::move(deps)),
      flow_(deps_.hosts, deps_.window_log, [this](const Url& url) { open_outside(url); }) {}

bool Platform::navigation_allowed(const Url& url) const {
  if (url.scheme == "about") return true;
  if (url.scheme != "https") return false;
  const auto& h = deps_.hosts;
  const std::string& host = url.host;
  // The YouTube host may be unset; without the check for that, an address with an empty host would
  // match it.
  return h.is_platform_host(host) || h.is_identity_host(host) || h.is_google_account_host(host) ||
         (!h.youtube_account_host.empty() && host == h.youtube_account_host) ||
         h.is_integration_host(host) || h.is_microsoft_sign_in_host(host);
}

// During the connect stages listed above any https page may load here, whatever its host; in other
// stages only the list in navigation_allowed counts. Plain http is refused in both cases.
bool Platform::allowed_in_window(const Url& url) const {
  return navigation_allowed(url) ||
         (url.scheme == "https" && is_connect_stage_in_window(flow_.stage()));
}

void Platform::open_outside(const Url& url) {
  // The log gets the address without its query, while the browser gets all of it. Schemes other
  // than http and https are logged and go nowhere.
  deps_.window_log(fmt::format("left the window: {}", url.without_query()));
  if (url.scheme == "https" || url.scheme == "http") (void)deps_.open_in_browser(url.serialize());
}

// --- pages ---------------------------------------------------------------------------------

void Platform::show_page(const std::string& url, Done done) {
  {
    // Only the latest request counts: a sign-in page is remembered so that on_page_finished can
    // return to it when a web app page finishes instead, and a request for another page clears it.
    auto parsed = parse_url(url);
    std::lock_guard lock(sign_in_mutex_);
    if (parsed && parsed->host == deps_.hosts.sign_in_host())
      pending_sign_in_page_ = url;
    else
      pending_sign_in_page_.reset();
  }
  // Tested before has_window, because the shell lists the window as soon as it is created, while
  // its cookies are still going in; navigating then would load a page without the session. The
  // queued call runs the whole method again: with pages A and B waiting in that order, B is
  // navigated to last and decides pending_sign_in_page_.
  if (opening_) {
    after_open_.push_back([this, url, done = std::move(done)]() mutable { show_page(url, done); });
    return;
  }
  if (!shell_->has_window(kPlatformLabel)) return open_window(url, true, std::move(done));
  if (auto r = shell_->navigate(kPlatformLabel, url); !r) return done(r);
  if (auto r = shell_->show(kPlatformLabel); !r) return done(r);
  done(shell_->focus(kPlatformLabel));
}

void Platform::ensure_window(std::function<void(std::expected<bool, std::string>)> done) {
  // A window still being made counts as new: its cookies may take a moment after its restore.
  if (opening_) return after_open_.push_back([done] { done(true); });
  if (shell_->has_window(kPlatformLabel)) return done(false);
  auto url = kob_page_url("/", deps_.hosts);
  if (!url) return done(std::unexpected(url.error()));
  open_window(*url, false, [done](std::expected<void, std::string> r) {
    if (!r) return done(std::unexpected(r.error()));
    done(true);
  });
}

void Platform::open_window(const std::string& url, bool shown, Done done) {
  if (opening_) {
    after_open_.push_back([this, url, done = std::move(done)]() mutable {
      if (shell_->has_window(kPlatformLabel)) return done({});
      open_window(url, false, done);
    });
    return;
  }
  store::LaunchTimer created{"kob window: created"};
  // A failure returns before opening_ is set, so later requests are not left waiting for a window
  // that was never made.
  if (auto r = shell_->create_platform_window(shown); !r) return done(r);
  store::log_timing(std::move(created), "");
  opening_ = true;
  // The keyring may block on D-Bus: it is read off the main loop, then the cookies go in on it.
  deps_.detach([this, url, done = std::move(done)]() mutable {
    store::LaunchTimer read{"kob window: keyring read"};
    // Without a session keeper the list is empty, and finish_open navigates at once.
    auto cookies = deps_.session ? deps_.session->load_for_restore() : std::vector<SavedCookie>{};
    store::log_timing(std::move(read), fmt::format("{} cookies", cookies.size()));
    deps_.post([this, url, done = std::move(done), cookies = std::move(cookies)]() mutable {
      finish_open(url, std::move(done), std::move(cookies));
    });
  });
}

void Platform::finish_open(const std::string& url, Done done, std::vector<SavedCookie> cookies) {
  struct Count {
    std::size_t left = 0;
    std::size_t set = 0;
    store::LaunchTimer timer{"kob window: session restored"};
  };
  auto count = std::make_shared<Count>();
  // Set in full before the first set_cookie, since an answer may come inside that very call, as
  // the GTK shell's does for a cookie without a domain. With 3 cookies of which one is turned
  // down, left goes 3, 2, 1, 0 and set ends at 2; the navigation still happens.
  count->left = cookies.size();
  // Held by the cookie answers only, so nothing keeps itself alive once the last has come.
  auto then = std::make_shared<std::function<void()>>([this, url, done = std::move(done), count] {
    store::log_timing(std::move(count->timer), fmt::format("{} cookies", count->set));
    deps_.window_log(fmt::format("session restored: {} cookies", count->set));
    auto navigated = shell_->navigate(kPlatformLabel, url);
    // Cleared before the waiting requests run, or show_page would queue them again. The list is
    // swapped out first, so a request that opens a window anew adds to a fresh list and not to the
    // one being walked.
    opening_ = false;
    auto waiting = std::exchange(after_open_, {});
    done(navigated);
    for (auto& w : waiting)
      w();
  });
  if (cookies.empty()) return (*then)();
  // The window loads nothing before its cookies are back: the navigation waits for every answer.
  for (const auto& c : cookies)
    shell_->set_cookie(kPlatformLabel, c, [count, then](bool ok) {
      if (ok) ++count->set;
      if (--count->left == 0) (*then)();
    });
}

// --- the connect flow -------------------------------------------------------------------------

void Platform::start_connect(const std::optional<std::string>& org,
                             const std::optional<std::string>& slug,
                             const std::optional<std::string>& name, Done done) {
  auto goal = build_connect_goal(org, slug, name);
  if (!goal) return done(std::unexpected(goal.error()));
  auto url = kob_page_url(org ? kSwitcherPath : kAgentAppsPage, deps_.hosts);
  if (!url) return done(std::unexpected(url.error()));
  // The flow starts only if the window accepted the page. on_page_finished later takes the pending
  // goal from flow_ when a web app page has loaded.
  show_page(*url, [this, goal = std::move(*goal), done = std::move(done)](auto r) mutable {
    if (r) flow_.start(std::move(goal));
    done(r);
  });
}

void Platform::close_connect() {
  // Comes before the pop-ups are closed: destroying one calls on_popup_destroyed, and so
  // mark_closed, before close returns, and that has to meet a flow already reset. The loop walks a
  // copy of the labels, so windows may leave the shell's map meanwhile.
  flow_.reset();
  for (const auto& label : shell_->window_labels()) {
    if (label.starts_with(kPopupPrefix))
      shell_->close(label);
    else if (label == kPlatformLabel)
      (void)shell_->hide(label);
  }
  deps_.window_log("connect: done, window closed");
}

// --- the platform window's events -------------------------------------------------------------

NavDecision Platform::on_navigation(const std::string& text) {
  auto url = parse_url(text);
  if (!url) return NavDecision::refuse;
  // A report is a message carried in an address: flow_ reads it and the navigation is refused, so
  // the page stays where it is. The test stands before the guard, which could otherwise let the
  // address load.
  if (url->scheme == "https" && url->host == deps_.hosts.web_app_host() &&
      url->path.starts_with(kReportPrefix)) {
    flow_.handle_report(*url);
    return NavDecision::refuse;
  }
  if (flow_.take_provider_link_outside(*url)) return NavDecision::refuse;
  if (allowed_in_window(*url)) return NavDecision::allow;
  // Outside the connect stages, an https page of an unlisted host gets judge_response, and
  // on_main_response sends it to the browser if it is the main frame's. A mailto address goes on
  // to open_outside, which only logs it.
  if (judged_at_response(*url)) return NavDecision::judge_response;
  open_outside(*url);
  return NavDecision::refuse;
}

bool Platform::on_main_response(const std::string& text) {
  if (deps_.session) page_era_ = deps_.session->era();
  auto url = parse_url(text);
  if (!url) return false;
  if (allowed_in_window(*url)) return true;
  open_outside(*url);
  return false;
}

void Platform::on_page_finished(const std::string& text) {
  auto url = parse_url(text);
  if (!url) return;
  if (flow_.take_provider_link_outside(*url)) {
    // The provider's page has already loaded by now, so the window steps back in its history and
    // the page is neither tracked nor treated as one of the platform's.
    shell_->evaluate(kPlatformLabel, "history.back()");
    return;
  }
  flow_.track(*url);
  deps_.launch_line(fmt::format("kob window: loaded {}{}", url->host, url->path));
  const bool web_app = url->host == deps_.hosts.web_app_host();
  std::optional<std::string> back;
  {
    std::lock_guard lock(sign_in_mutex_);
    // Taken out as it is read, so the window returns to the sign-in page once and the next web app
    // page is handled normally. Pages of other hosts leave it waiting.
    if (web_app) back = std::exchange(pending_sign_in_page_, std::nullopt);
  }
  if (back) {
    (void)shell_->navigate(kPlatformLabel, *back);
    return;
  }
  if (!web_app) return;
  keep_session();
  // The goal is handed out once and stored before the connect script runs in the same page; the
  // script itself runs on each web app page that gets this far.
  if (auto goal = flow_.take_pending_goal())
    shell_->evaluate(kPlatformLabel, store_connect_goal(*goal));
  shell_->evaluate(kPlatformLabel, connect_page_script(deps_.hosts));
}

void Platform::keep_session() {
  if (!deps_.session) return;
  // The cookies are read on the main loop and saved on a thread of its own; nothing waits for it.
  const std::uint64_t era = page_era_;
  deps_.detach([this, era] {
    // Shared with the callbacks, because the cookies may arrive after this thread has stopped
    // waiting and the late answer still needs a promise to write to.
    auto cookies =
        std::make_shared<std::promise<std::expected<std::vector<WebCookie>, std::string>>>();
    auto answer = cookies->get_future();
    deps_.post([this, cookies] {
      // Answers with an error instead of staying silent, so the waiting thread does not sit out
      // its 30 seconds.
      if (!shell_->has_window(kPlatformLabel))
        return cookies->set_value(std::unexpected(std::string("no platform window")));
      shell_->read_cookies(kPlatformLabel,
                           [cookies](auto list) { cookies->set_value(std::move(list)); });
    });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return;
    const auto names = deps_.session->save(answer.get(), era);
    if (!names.empty()) deps_.window_log(fmt::format("session kept: {}", fmt::join(names, ", ")));
  });
}

bool Platform::on_new_window(const std::string& text) {
  auto url = parse_url(text);
  if (!url) return false;
  if (flow_.take_provider_link_outside(*url)) return false;
  // A pop-up may open on any https host; the platform window's host list is not asked.
  if (url->scheme == "https" || url->scheme == "about") return true;
  open_outside(*url);
  return false;
}

void Platform::on_popup_failed(const std::string& text) {
  if (auto url = parse_url(text)) open_outside(*url);
}

void Platform::on_close_request() {
  flow_.mark_closed();
}

// --- pop-ups ----------------------------------------------------------------------------------

void Platform::close_popup(const std::string& label) {
  // The handler that asked returns first; the window goes on a later turn of the loop.
  deps_.post([this, label] {
    if (shell_->has_window(label)) shell_->close(label);
  });
}

NavDecision Platform::on_popup_navigation(const std::string& label, const std::string& text) {
  auto url = parse_url(text);
  if (!url) return NavDecision::refuse;
  if (flow_.take_provider_link_outside(*url)) {
    close_popup(label);
    return NavDecision::refuse;
  }
  if (url->scheme == "https" || url->scheme == "about") return NavDecision::allow;
  if (judged_at_response(*url)) return NavDecision::judge_response;
  open_outside(*url);
  return NavDecision::refuse;
}

bool Platform::on_popup_main_response(const std::string&, const std::string& text) {
  auto url = parse_url(text);
  if (!url) return false;
  // An http page got judge_response in on_popup_navigation; as the main frame's page it ends here,
  // in the browser instead of the pop-up.
  if (url->scheme == "https" || url->scheme == "about") return true;
  open_outside(*url);
  return false;
}

void Platform::on_popup_finished(const std::string& label, const std::string& text) {
  auto url = parse_url(text);
  if (!url) return;
  if (flow_.take_provider_link_outside(*url))
    close_popup(label);
  else
    flow_.track(*url);
}

void Platform::on_popup_new_window(const std::string& text) {
  if (auto url = parse_url(text)) open_outside(*url);
}

void Platform::on_popup_destroyed(const std::string&) {
  // Reached however the pop-up went: closed by the user, by its own page, by close_popup or by
  // close_connect.
  flow_.mark_closed();
}

}  // namespace larkspur::kob
