#pragma once
// URLs as the hosted-platform window, its guard and the connect links read them: a parser after
// the web's URL rules (the parts this program meets: special schemes with lower-cased hosts and
// default ports dropped, opaque hosts and paths of other schemes, dot segments, percent-encoding of
// what may not stand as written), its serialisation, and form decoding of a query.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspur::kob {

struct Url {
  std::string scheme;  // lower case
  bool has_authority = false;
  std::string username;
  std::string password;
  // Special schemes (http, https, ...): lower case. Others: as written (an opaque host).
  std::string host;
  std::optional<std::uint16_t> port;  // a scheme's default port is never kept
  std::string path;                   // "/" at least for special schemes
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;

  // The URL written out, as the web writes it.
  std::string serialize() const;
  // "{scheme}://{host}{path}": what the window log may say of an address.
  std::string without_query() const;
};

// Fails with a short text ("relative URL without a base", "empty host", "invalid port number",
// "invalid domain character").
std::expected<Url, std::string> parse_url(std::string_view text);

// Whether the scheme's hosts are lower-cased domains with default ports (http, https, ws, wss,
// ftp, file).
bool is_special_scheme(std::string_view scheme);

// The name and value pairs of a query, form-decoded ("+" is a space, percent escapes are decoded,
// invalid UTF-8 becomes U+FFFD), empty pieces skipped.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

}  // namespace larkspur::kob
