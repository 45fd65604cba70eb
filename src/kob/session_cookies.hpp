#pragma once
// The platform session across restarts: the platform window's session cookies (no expiry) of the
// platform and the identity provider go into the keyring after platform pages load, and come back
// into a new window when they were saved at most seven days before. Values are never logged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kob/hosts.hpp"
#include "os/credential_store.hpp"

namespace larkspur::kob {

// A cookie as the web view holds it, copied out on the main thread.
struct WebCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  bool secure = false;
  bool http_only = false;
  bool expires = false;  // an expiry date or a Max-Age; a session cookie has neither
};

// One kept cookie; its domain has one leading "." removed.
struct SavedCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  bool secure = false;
  bool http_only = false;

  bool operator==(const SavedCookie&) const = default;
};

struct SavedSession {
  std::uint64_t saved_at = 0;
  std::vector<SavedCookie> cookies;
};

inline constexpr std::string_view kSessionService = "larkspur";
inline constexpr std::string_view kSessionAccount = "kob-session-cookies";
inline constexpr std::uint64_t kSessionMaxAge = 604800;  // seven days

// A session cookie (no expiry) whose domain, leading dots removed, is on the platform domain or the
// identity provider's first domain.
bool is_kept_session_cookie(const WebCookie& cookie, const KobHosts& hosts);
// The same domain test on a saved domain.
bool is_kept_domain(std::string_view domain, const KobHosts& hosts);

// The stored document: compact, {"saved_at", "cookies"}, each cookie with all six keys.
std::string write_saved_session(const SavedSession& session);
// Reads it by the record rules ("struct Stash", "struct Kept"); fails with the reader's text.
std::expected<SavedSession, std::string> read_saved_session(std::string_view text);

// Sorted stably by domain then name, byte order; no domain first.
void sort_saved_cookies(std::vector<SavedCookie>& cookies);

using UnixClock = std::function<std::int64_t()>;  // seconds since the epoch, negative before it

class SessionKeeper {
 public:
  SessionKeeper(std::shared_ptr<os::CredentialStore> store, const KobHosts& hosts,
                UnixClock clock = {});

  // Saves the window's session cookies unless nothing qualifies or they equal the last saved
  // list; answers the names written, in stored order (empty when nothing was written). Cookies
  // read when `era` was current are not saved once a forget() has come since: a save that was
  // still on its way when the user signed out never brings the session back.
  std::vector<std::string> save(const std::expected<std::vector<WebCookie>, std::string>& cookies,
                                std::optional<std::uint64_t> era = std::nullopt);

  // What save() is told of cookies read from now on.
  std::uint64_t era() const;

  // The cookies to put into a new window: none when the entry is missing, unreadable, malformed
  // or older than seven days. Cookies whose domain fails the kept-cookie test are left out, and
  // each comes back Secure.
  std::vector<SavedCookie> load_for_restore();

  // Deletes the entry (every failure ignored) and forgets the last saved list.
  void forget();

 private:
  std::uint64_t now() const;

  std::shared_ptr<os::CredentialStore> store_;
  const KobHosts& hosts_;
  UnixClock clock_;
  std::mutex last_mutex_;
  std::optional<std::vector<SavedCookie>> last_saved_;
  // Held across a save's check and write and across forget(), so that one of them is wholly first.
  std::mutex write_mutex_;
  std::atomic<std::uint64_t> era_{0};
};

}  // namespace larkspur::kob
