#pragma once
// The platform window's behaviour: showing platform and sign-in pages in it, the navigation guard
// that keeps it on the platform and the sign-in pages it needs, pop-ups, the hand-over of every
// other address to the user's browser, the saved session around it, and the connect flow's
// native steps. Main thread unless a declaration says otherwise.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kob/connect_flow.hpp"
#include "kob/hosts.hpp"
#include "kob/platform_shell.hpp"
#include "kob/session_cookies.hpp"
#include "kob/url.hpp"

namespace larkspur::kob {

struct PlatformDeps {
  const KobHosts& hosts;
  std::shared_ptr<SessionKeeper> session;
  // Starts the user's browser on an http(s) URL.
  std::function<std::expected<void, std::string>(const std::string&)> open_in_browser;
  // Any thread: runs work on the main loop.
  std::function<void(std::function<void()>)> post;
  // Any thread: starts work on a thread of its own (the keyring is never asked on the main loop).
  std::function<void(std::function<void()>)> detach;
  std::function<void(std::string_view)> window_log;
  std::function<void(std::string_view)> launch_line;
};

using Done = std::function<void(std::expected<void, std::string>)>;

class Platform final : public PlatformEvents {
 public:
  explicit Platform(PlatformDeps deps);

  // The shell is given once, before any window exists.
  void attach(PlatformShell& shell) { shell_ = &shell; }

  // The navigation guard.
  bool navigation_allowed(const Url& url) const;

  // Brings the platform window to `url`, creating it (shown) when missing.
  void show_page(const std::string& url, Done done);
  // The connections reader's window: the one there is (false), or a new hidden one on the
  // platform's root page (true), answered once its saved session is back.
  void ensure_window(std::function<void(std::expected<bool, std::string>)> done);
  // Creates the platform window: its saved session goes back before it loads `url`.
  void open_window(const std::string& url, bool shown, Done done);

  // The connect flow's commands.
  void start_connect(const std::optional<std::string>& org, const std::optional<std::string>& slug,
                     const std::optional<std::string>& name, Done done);
  void close_connect();
  ConnectStage connect_stage() const { return flow_.stage(); }

  // Logs the address and hands an http(s) one to the browser; never fails. Any thread.
  void open_outside(const Url& url);

  // PlatformEvents.
  NavDecision on_navigation(const std::string& url) override;
  bool on_main_response(const std::string& url) override;
  void on_page_finished(const std::string& url) override;
  bool on_new_window(const std::string& url) override;
  void on_popup_failed(const std::string& url) override;
  void on_close_request() override;
  NavDecision on_popup_navigation(const std::string& label, const std::string& url) override;
  bool on_popup_main_response(const std::string& label, const std::string& url) override;
  void on_popup_finished(const std::string& label, const std::string& url) override;
  void on_popup_new_window(const std::string& url) override;
  void on_popup_destroyed(const std::string& label) override;

  const KobHosts& hosts() const { return deps_.hosts; }
  PlatformShell* shell() const { return shell_; }

 private:
  bool allowed_in_window(const Url& url) const;
  void close_popup(const std::string& label);
  void keep_session();
  void finish_open(const std::string& url, Done done, std::vector<SavedCookie> cookies);

  PlatformDeps deps_;
  PlatformShell* shell_ = nullptr;
  ConnectFlow flow_;

  std::mutex sign_in_mutex_;
  std::optional<std::string> pending_sign_in_page_;

  // The session keeper's era when the platform window's page now loading got its answer (main
  // thread only): the session that page's end keeps is the one of the sign-in it loaded under, so a
  // page still loading through a sign-out keeps nothing after it.
  std::uint64_t page_era_ = 0;

  // While the window is being made, later requests for it wait here (main thread only).
  bool opening_ = false;
  std::vector<std::function<void()>> after_open_;
};

}  // namespace larkspur::kob
