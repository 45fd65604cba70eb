#pragma once
// Connect links of the program's own scheme (larkspur://connect?app={app}&org={organization id}),
// checked strictly: a link names one app, at most one organization, and nothing else.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kob/url.hpp"

namespace larkspur::kob {

struct ConnectLink {
  std::string app;
  std::optional<std::string> org;

  bool operator==(const ConnectLink&) const = default;
};

// The link's JSON form {"app", "org"}, in that order, org null when absent.
nlohmann::ordered_json connect_link_json(const ConnectLink& link);

// Refuses with one of "link too long", "not a larkspur: link", "not a connect link", "a connect
// link has no user or port", "a connect link has no path or fragment", "{} given twice",
// "unknown parameter: {}", "no app", "not an KOB application: {}", "not an organization id: {}".
std::expected<ConnectLink, std::string> parse_connect_link(const Url& url);

// 1 to 64 characters, each a hexadecimal digit in either case or "-".
bool is_org_id(std::string_view text);

// A value as a message may show it: its first 40 characters, each one outside printable ASCII
// replaced by "?".
std::string clip_for_message(std::string_view text);

}  // namespace larkspur::kob
