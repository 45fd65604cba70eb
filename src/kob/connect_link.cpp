/*
 * Turns a parsed URL into a ConnectLink or the text of the first rule it breaks, checking the
 * outer form, then the parameters, then their values. Values quoted in refusals pass through
 * clip_for_message, so they stay short and printable.
 */
#include "kob/connect_link.hpp"

#include <fmt/format.h>

#include "store/utf8.hpp"

namespace larkspur::kob {

namespace {

constexpr std::size_t kMaxLinkBytes = 512;
constexpr std::size_t kMaxIdChars = 64;
constexpr std::size_t kClipChars = 40;

// Same alphabet as a connect goal's slug, plus a length limit.
bool is_app_id(std::string_view s) {
  if (s.empty() || s.size() > kMaxIdChars) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

}  // namespace

nlohmann::ordered_json connect_link_json(const ConnectLink& link) {
  nlohmann::ordered_json j;
  j["app"] = link.app;
  j["org"] = link.org ? nlohmann::ordered_json(*link.org) : nlohmann::ordered_json(nullptr);
  return j;
}

// Checks length and alphabet only; groups and the places of the dashes are not looked at.
bool is_org_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdChars) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'))
      return false;
  return true;
}

std::string clip_for_message(std::string_view text) {
  const std::string valid = store::lossy_utf8(text);
  std::string out;
  std::size_t i = 0;
  // Counts code points, not bytes, so a multi-byte character gives one "?": "aéb" becomes "a?b". A
  // printable code point is a single byte, which is why copying valid[start] is enough.
  for (std::size_t n = 0; n < kClipChars && i < valid.size(); ++n) {
    const std::size_t start = i;
    const auto cp = store::next_code_point(valid, i);
    if (!cp) ++i;  // never after lossy_utf8; keeps the loop moving all the same
    const char32_t c = cp.value_or(0);
    if (c >= 0x20 && c <= 0x7E)
      out += valid[start];
    else
      out += '?';
  }
  return out;
}

std::expected<ConnectLink, std::string> parse_connect_link(const Url& url) {
  // The length limit applies to the serialized URL, not to the text as it was received.
  const std::string written = url.serialize();
  if (written.size() > kMaxLinkBytes) return std::unexpected(std::string("link too long"));
  if (url.scheme != "larkspur") return std::unexpected(std::string("not a larkspur: link"));
  if (!url.has_authority || url.host != "connect")
    return std::unexpected(std::string("not a connect link"));
  if (!url.username.empty() || !url.password.empty() || url.port)
    return std::unexpected(std::string("a connect link has no user or port"));
  if ((!url.path.empty() && url.path != "/") || url.fragment)
    return std::unexpected(std::string("a connect link has no path or fragment"));

  std::optional<std::string> app, org;
  for (auto& [name, value] : form_decode(url.query.value_or(""))) {
    // A filled slot means a repeat, even if its value was empty: "app=&app=x" is refused as given
    // twice. The name needs no clipping in that message, as it can only be "app" or "org" there.
    std::optional<std::string>* slot = name == "app" ? &app : name == "org" ? &org : nullptr;
    if (!slot) return std::unexpected(fmt::format("unknown parameter: {}", clip_for_message(name)));
    if (*slot) return std::unexpected(fmt::format("{} given twice", name));
    *slot = std::move(value);
  }
  // A missing app and an empty one differ: "app=" fills the slot and is refused by is_app_id
  // instead.
  if (!app) return std::unexpected(std::string("no app"));
  if (!is_app_id(*app))
    return std::unexpected(fmt::format("not an KOB application: {}", clip_for_message(*app)));
  if (org && !is_org_id(*org))
    return std::unexpected(fmt::format("not an organization id: {}", clip_for_message(*org)));
  return ConnectLink{std::move(*app), std::move(org)};
}

}  // namespace larkspur::kob
