/*
 * Keeps a window's session cookies in the credential store between runs. save() filters and sorts
 * them and writes one JSON document; load_for_restore() reads it back, checks its age and filters
 * it again; forget() deletes it. All three update last_saved_, which spares the store a write of
 * an equal list, while era_ lets forget() cancel a save already under way. Where both mutexes are
 * held, write_mutex_ is taken before last_mutex_, and new code must keep that order.
 */
#include "kob/session_cookies.hpp"

#include <algorithm>

#include "store/record_codec.hpp"

namespace larkspur::kob {

namespace {

constexpr std::string_view kSessionLabel = "Larkspur KOB session";

std::string_view without_leading_dots(std::string_view d) {
  while (d.starts_with('.'))
    d.remove_prefix(1);
  return d;
}

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

store::OrderedJson optional_text(const std::optional<std::string>& v) {
  return v ? store::OrderedJson(*v) : store::OrderedJson(nullptr);
}

// Reads one cookie, all or nothing: the first field that fails ends it with the reader's text, and
// read_saved_session then gives up the whole document.
std::expected<SavedCookie, std::string> read_kept(const store::Json& value) {
  auto r = store::RecordReader::open(value, "struct Kept",
                                     {"name", "value", "domain", "path", "secure", "http_only"});
  if (!r) return std::unexpected(r.error());
  SavedCookie c;
  auto name = r->text("name");
  if (!name) return std::unexpected(name.error());
  auto val = r->text("value");
  if (!val) return std::unexpected(val.error());
  auto domain = r->optional_text("domain");
  if (!domain) return std::unexpected(domain.error());
  auto path = r->optional_text("path");
  if (!path) return std::unexpected(path.error());
  auto secure = r->boolean("secure");
  if (!secure) return std::unexpected(secure.error());
  auto http_only = r->boolean("http_only");
  if (!http_only) return std::unexpected(http_only.error());
  return SavedCookie{std::move(*name), std::move(*val), std::move(*domain),
                     std::move(*path), *secure,         *http_only};
}

}  // namespace

bool is_kept_domain(std::string_view domain, const KobHosts& hosts) {
  const std::string_view d = without_leading_dots(domain);
  return on_domain(d, hosts.platform_domain) || on_domain(d, hosts.identity_domain);
}

bool is_kept_session_cookie(const WebCookie& cookie, const KobHosts& hosts) {
  return !cookie.expires && cookie.domain && is_kept_domain(*cookie.domain, hosts);
}

std::string write_saved_session(const SavedSession& session) {
  store::OrderedJson cookies = store::OrderedJson::array();
  for (const auto& c : session.cookies) {
    store::OrderedJson o;
    o["name"] = c.name;
    o["value"] = c.value;
    o["domain"] = optional_text(c.domain);
    o["path"] = optional_text(c.path);
    o["secure"] = c.secure;
    o["http_only"] = c.http_only;
    cookies.push_back(std::move(o));
  }
  store::OrderedJson doc;
  doc["saved_at"] = session.saved_at;
  doc["cookies"] = std::move(cookies);
  return store::json_compact_text(doc);
}

std::expected<SavedSession, std::string> read_saved_session(std::string_view text) {
  auto json = store::parse_record_json(text);
  if (!json) return std::unexpected(json.error());
  auto r = store::RecordReader::open(*json, "struct Stash", {"saved_at", "cookies"});
  if (!r) return std::unexpected(r.error());
  auto saved_at = r->u64("saved_at");
  if (!saved_at) return std::unexpected(saved_at.error());
  auto list = r->required("cookies");
  if (!list) return std::unexpected(list.error());
  if (!(*list)->is_array()) return std::unexpected(r->error("`cookies`: expected a sequence"));
  SavedSession session{*saved_at, {}};
  for (const auto& item : **list) {
    auto c = read_kept(item);
    if (!c) return std::unexpected(c.error());
    session.cookies.push_back(std::move(*c));
  }
  return session;
}

// The sort lets save() recognise the same cookies listed in another order. Cookies with equal
// domain and name, say for two paths, keep the order they came in.
void sort_saved_cookies(std::vector<SavedCookie>& cookies) {
  std::ranges::stable_sort(cookies, [](const SavedCookie& a, const SavedCookie& b) {
    if (a.domain != b.domain) return a.domain < b.domain;  // nullopt sorts first
    return a.name < b.name;
  });
}

// Holds only a reference to `hosts`, which must outlive the keeper. With a null store save() and
// load_for_restore() answer empty. An empty clock is replaced by the system's.
SessionKeeper::SessionKeeper(std::shared_ptr<os::CredentialStore> store, const KobHosts& hosts,
                             UnixClock clock)
    : store_(std::move(store)), hosts_(hosts), clock_(clock ? std::move(clock) : system_seconds) {}

std::uint64_t SessionKeeper::now() const {
  // A time before 1970 counts as 0; a plain cast would turn -1 into the largest 64-bit number and
  // upset the age check.
  const std::int64_t s = clock_();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t SessionKeeper::era() const {
  return era_.load();
}

std::vector<std::string> SessionKeeper::save(
    const std::expected<std::vector<WebCookie>, std::string>& cookies,
    std::optional<std::uint64_t> era) {
  if (!cookies || !store_) return {};
  std::vector<SavedCookie> list;
  for (const auto& c : *cookies) {
    if (!is_kept_session_cookie(c, hosts_)) continue;
    std::optional<std::string> domain = c.domain;
    if (domain && domain->starts_with('.')) domain->erase(0, 1);
    list.push_back(SavedCookie{c.name, c.value, std::move(domain), c.path, c.secure, c.http_only});
  }
  sort_saved_cookies(list);
  if (list.empty()) return {};
  {
    // last_mutex_ is let go again before write_mutex_ is taken; holding it could deadlock with
    // forget(), which takes them the other way round.
    std::lock_guard lock(last_mutex_);
    if (last_saved_ && *last_saved_ == list) return {};
  }
  const std::string doc = write_saved_session(SavedSession{now(), list});
  std::lock_guard write(write_mutex_);
  // Checked under write_mutex_, which forget() also holds: with `era` 3 and one forget() since,
  // era_ is 4 and nothing is written. Without an era the check is skipped.
  if (era && *era != era_.load()) return {};
  // A failed write leaves last_saved_ as it was, so the next save() of the same cookies tries
  // again.
  if (!store_->write(kSessionService, kSessionAccount, kSessionLabel, doc)) return {};
  std::vector<std::string> names;
  for (const auto& c : list)
    names.push_back(c.name);
  std::lock_guard lock(last_mutex_);
  last_saved_ = std::move(list);
  return names;
}

std::vector<SavedCookie> SessionKeeper::load_for_restore() {
  if (!store_) return {};
  auto secret = store_->read(kSessionService, kSessionAccount);
  if (!secret || !*secret) return {};
  const std::uint64_t at = now();
  auto session = read_saved_session(**secret);
  // The first comparison guards the unsigned subtraction: an entry dated in the future, as after
  // the clock was set back, counts as fresh. An age of exactly 604800 seconds is still accepted,
  // 604801 is not.
  if (!session || (at > session->saved_at && at - session->saved_at > kSessionMaxAge)) {
    std::lock_guard lock(last_mutex_);
    last_saved_ = std::vector<SavedCookie>{};
    return {};
  }
  std::vector<SavedCookie> out;
  for (const auto& c : session->cookies) {
    // The entry is only as trustworthy as the keyring: a cookie of another site never goes in.
    if (!c.domain || !is_kept_domain(*c.domain, hosts_)) continue;
    SavedCookie back = c;
    back.secure = true;
    out.push_back(std::move(back));
  }
  std::lock_guard lock(last_mutex_);
  // Takes the list as stored, with the cookies left out above and without the forced Secure, since
  // it stands for what the entry holds.
  last_saved_ = std::move(session->cookies);
  return out;
}

void SessionKeeper::forget() {
  std::lock_guard write(write_mutex_);
  // Raised under write_mutex_: the entry of a save that came first is removed below, and a save
  // that comes later with the old era stops at its check.
  era_.fetch_add(1);
  if (store_) (void)store_->remove(kSessionService, kSessionAccount);
  std::lock_guard lock(last_mutex_);
  last_saved_.reset();
}

}  // namespace larkspur::kob
