#pragma once
// The web-view shell as the platform window uses it: windows by label, their pages and cookies
// (PlatformShell), and the events those windows report back (PlatformEvents). The GTK side lives
// in platform_window.cpp; tests stand in fakes. Main thread only, both ways.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kob/session_cookies.hpp"

namespace larkspur::kob {

inline constexpr std::string_view kPlatformLabel = "kob";
inline constexpr std::string_view kPopupPrefix = "kob-popup-";

// What a navigation of a window's frames gets. judge_response lets it load and decides at the
// main frame's response (frames keep their own pages; the guard only keeps the main frame).
enum class NavDecision { allow, refuse, judge_response };

using CookiesDone = std::function<void(std::expected<std::vector<WebCookie>, std::string>)>;

class PlatformShell {
 public:
  virtual ~PlatformShell() = default;

  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Builds the platform window on about:blank, shown or hidden, in its own web context.
  virtual std::expected<void, std::string> create_platform_window(bool shown) = 0;
  virtual std::expected<void, std::string> navigate(std::string_view label,
                                                    const std::string& url) = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;
  virtual void close(std::string_view label) = 0;
  // Runs a script in the page's own world; failures are not reported.
  virtual void evaluate(std::string_view label, const std::string& script) = 0;
  // Every cookie of the window's web view; answers later, on the main thread.
  virtual void read_cookies(std::string_view label, CookiesDone done) = 0;
  // Sets one session cookie; `done` tells whether the web view took it.
  virtual void set_cookie(std::string_view label, const SavedCookie& cookie,
                          std::function<void(bool)> done) = 0;
};

class PlatformEvents {
 public:
  virtual ~PlatformEvents() = default;

  // The platform window.
  virtual NavDecision on_navigation(const std::string& url) = 0;
  // The main frame's answer to a navigation judged at its response; false refuses it.
  virtual bool on_main_response(const std::string& url) = 0;
  virtual void on_page_finished(const std::string& url) = 0;
  // True: the shell opens a pop-up for the page, which loads the URL.
  virtual bool on_new_window(const std::string& url) = 0;
  virtual void on_popup_failed(const std::string& url) = 0;
  // The user asked to close the platform window; the shell has hidden it instead.
  virtual void on_close_request() = 0;

  // Pop-ups.
  virtual NavDecision on_popup_navigation(const std::string& label, const std::string& url) = 0;
  virtual bool on_popup_main_response(const std::string& label, const std::string& url) = 0;
  virtual void on_popup_finished(const std::string& label, const std::string& url) = 0;
  virtual void on_popup_new_window(const std::string& url) = 0;
  virtual void on_popup_destroyed(const std::string& label) = 0;
};

}  // namespace larkspur::kob
