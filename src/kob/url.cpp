/*
 * Splits a URL text into its parts and joins them again. parse_url cleans the text, reads the
 * scheme, cuts off fragment and query, then takes the authority and hands what remains to
 * hierarchical_path or keeps it as an opaque path. Whether the scheme is special decides nearly
 * every later step: backslashes as slashes, the host parser and the smallest path. Parts are
 * stored already percent-encoded, so serialize() only joins them, and a query's values must go
 * through form_decode before use.
 */
#include "kob/url.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "store/utf8.hpp"

namespace larkspur::kob {

namespace {

// The 0 of "file" means that it is special but has no default port: default_port skips it and
// answers nullopt, as for an unknown scheme.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 6> kSpecial{{
    {"ftp", 21},
    {"file", 0},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& [name, port] : kSpecial)
    if (name == scheme && port != 0) return port;
  return std::nullopt;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_c0_or_space(unsigned char c) {
  return c <= 0x20;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once and leaves a "%" without two hex digits as it stands: "%41" becomes "A", "%zz"
// stays, "%2541" becomes "%41". The result can be any bytes, so callers check or repair it.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The percent-encode sets of the web's URL rules.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// Control and non-ASCII bytes are encoded in every set. "%" is in none of them, so escapes already
// in the text are kept: "%20" does not become "%2520".
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != chars.npos; };
  switch (set) {
    case EncodeSet::c0:
      return false;
    case EncodeSet::fragment:
      return in(" \"<>`");
    case EncodeSet::query:
      return in(" \"#<>");
    case EncodeSet::special_query:
      return in(" \"#<>'");
    case EncodeSet::path:
      return in(" \"#<>?`{}");
    case EncodeSet::userinfo:
      return in(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

void encode_into(std::string& out, std::string_view s, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  encode_into(out, s, set);
  return out;
}

bool is_single_dot(std::string_view seg) {
  return seg == "." || seg == "%2e" || seg == "%2E";
}

// Accepts the escaped spellings too ("..", ".%2e", "%2e.", "%2e%2e", either case), so that an
// escaped parent step is resolved like a plain one.
bool is_double_dot(std::string_view seg) {
  if (seg == "..") return true;
  if (seg.size() == 4 && seg[0] == '.') return seg.substr(1) == "%2e" || seg.substr(1) == "%2E";
  if (seg.size() == 4 && seg[3] == '.')
    return seg.substr(0, 3) == "%2e" || seg.substr(0, 3) == "%2E";
  if (seg.size() == 6) {
    auto dot = [](std::string_view t) { return t == "%2e" || t == "%2E"; };
    return dot(seg.substr(0, 3)) && dot(seg.substr(3));
  }
  return false;
}

// A hierarchical path ("/a/./b/../c") with its dot segments resolved and each segment encoded.
std::string hierarchical_path(std::string_view raw, bool special) {
  // For "/a/./b/../c" the list grows to a, skips ".", adds b, drops it at ".." and adds c, giving
  // "/a/c". A ".." with nothing left to drop is ignored, so a path cannot climb above its root.
  std::vector<std::string> segments;
  std::size_t i = 0;
  if (!raw.empty() && (raw[0] == '/' || (special && raw[0] == '\\'))) i = 1;
  for (;;) {
    std::size_t end = i;
    while (end < raw.size() && raw[end] != '/' && !(special && raw[end] == '\\'))
      ++end;
    const std::string_view seg = raw.substr(i, end - i);
    const bool last = end >= raw.size();
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      // A closing dot segment leaves an empty one behind, which keeps the final slash: "/a/b/.."
      // gives "/a/", not "/a".
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(seg, EncodeSet::path));
    }
    if (last) break;
    i = end + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out.empty() ? "/" : out;
}

std::expected<std::string, std::string> parse_special_host(std::string_view raw) {
  if (raw.empty()) return std::unexpected(std::string("empty host"));
  if (raw.front() == '[') {
    // Also catches a lone "[", so the substr below has at least two characters to work with. The
    // address is checked only for its characters and is not shortened or otherwise normalised.
    if (raw.back() != ']') return std::unexpected(std::string("invalid IPv6 address"));
    for (char c : raw.substr(1, raw.size() - 2))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
        return std::unexpected(std::string("invalid IPv6 address"));
    std::string out(raw);
    std::ranges::transform(out, out.begin(), lower);
    return out;
  }
  // Decoding comes before the character check, so an escaped delimiter cannot hide in a host:
  // "a%2Fb" fails, while "ex%41mple.com" becomes "example.com". As "%" is refused too, a doubly
  // escaped host fails.
  const std::string decoded = percent_decode(raw);
  std::string out;
  for (char ch : decoded) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return std::unexpected(std::string("invalid international domain name"));
    if (c <= 0x20 || c == 0x7F ||
        std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos)
      return std::unexpected(std::string("invalid domain character"));
    out += lower(ch);
  }
  if (out.empty()) return std::unexpected(std::string("empty host"));
  return out;
}

// Unlike a special host this one is neither decoded nor lower-cased, and it may be empty. Only
// what needs it under the c0 set is escaped.
std::expected<std::string, std::string> parse_opaque_host(std::string_view raw) {
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' ||
        std::string_view("#/:<>?@[\\]^|").find(ch) != std::string_view::npos)
      return std::unexpected(std::string("invalid domain character"));
  }
  return encode(raw, EncodeSet::c0);
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return std::ranges::any_of(kSpecial, [scheme](const auto& s) { return s.first == scheme; });
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go too.
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  std::size_t i = 0;
  if (input.empty() || !is_alpha(input[0]))
    return std::unexpected(std::string("relative URL without a base"));
  // Any name before a colon is taken as a scheme: "localhost:80" parses as scheme "localhost" with
  // the opaque path "80".
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                              input[i] == '-' || input[i] == '.'))
    ++i;
  if (i >= input.size() || input[i] != ':')
    return std::unexpected(std::string("relative URL without a base"));
  url.scheme = input.substr(0, i);
  std::ranges::transform(url.scheme, url.scheme.begin(), lower);
  std::string_view rest = std::string_view(input).substr(i + 1);
  const bool special = is_special_scheme(url.scheme);

  // The fragment and the query end the text; they are split off first.
  if (auto hash = rest.find('#'); hash != rest.npos) {
    url.fragment = encode(rest.substr(hash + 1), EncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != rest.npos) {
    url.query = encode(rest.substr(q + 1), special ? EncodeSet::special_query : EncodeSet::query);
    rest = rest.substr(0, q);
  }

  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  bool authority = false;
  if (special && url.scheme != "file") {
    // Special schemes always have an authority, however many slashes stand before it.
    while (!rest.empty() && is_slash(rest.front()))
      rest.remove_prefix(1);
    authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    authority = true;
  }

  if (authority) {
    url.has_authority = true;
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]))
      ++end;
    std::string_view auth = rest.substr(0, end);
    rest = rest.substr(end);
    // The last "@" ends the user part, so "u@v@h" has the host "h" and the user name "u%40v".
    // Splitting at the first would misread the host.
    if (auto at = auth.rfind('@'); at != auth.npos) {
      const std::string_view info = auth.substr(0, at);
      auth = auth.substr(at + 1);
      const auto colon = info.find(':');
      url.username = encode(info.substr(0, colon), EncodeSet::userinfo);
      if (colon != info.npos) url.password = encode(info.substr(colon + 1), EncodeSet::userinfo);
    }
    std::string_view host = auth;
    std::optional<std::string_view> port;
    // A colon inside the brackets of an IPv6 address is no port separator: "[::1]" has none, while
    // "[::1]:8080" splits after the bracket.
    const auto bracket = auth.rfind(']');
    const auto colon = auth.rfind(':');
    if (colon != auth.npos && (bracket == auth.npos || colon > bracket)) {
      host = auth.substr(0, colon);
      port = auth.substr(colon + 1);
    }
    if (port && !port->empty()) {
      std::uint32_t value = 0;
      // The range is tested at each digit, so a long row of digits fails before `value` can
      // overflow. An empty port ("host:") never gets here and counts as none.
      for (char c : *port) {
        if (!is_digit(c)) return std::unexpected(std::string("invalid port number"));
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::unexpected(std::string("invalid port number"));
      }
      if (!default_port(url.scheme) || *default_port(url.scheme) != value)
        url.port = static_cast<std::uint16_t>(value);
    }
    if (special && url.scheme != "file") {
      auto parsed = parse_special_host(host);
      if (!parsed) return std::unexpected(parsed.error());
      url.host = std::move(*parsed);
    } else if (special) {
      if (!host.empty()) {
        auto parsed = parse_special_host(host);
        if (!parsed) return std::unexpected(parsed.error());
        url.host = *parsed == "localhost" ? "" : std::move(*parsed);
      }
    } else {
      if (host.empty() && (!url.username.empty() || !url.password.empty() || url.port))
        return std::unexpected(std::string("empty host"));
      auto parsed = parse_opaque_host(host);
      if (!parsed) return std::unexpected(parsed.error());
      url.host = std::move(*parsed);
    }
    if (special || !rest.empty()) url.path = hierarchical_path(rest, special);
    return url;
  }

  if (special) {
    // file: without an authority.
    url.has_authority = true;
    url.path = hierarchical_path(rest, true);
  } else if (!rest.empty() && rest.front() == '/') {
    url.path = hierarchical_path(rest, false);
  } else {
    url.path = encode(rest, EncodeSet::c0);  // an opaque path: "blank", "user@example.com"
  }
  return url;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    out += "/.";  // keeps a path of "//x" from reading as an authority
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::without_query() const {
  return scheme + "://" + host + path;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  // "+" is replaced before decoding, so that an escaped plus survives: "a+b%2Bc" gives "a b+c".
  // UTF-8 is repaired last, because the escapes may produce invalid bytes.
  auto decode = [](std::string_view s) {
    std::string plus(s);
    std::ranges::replace(plus, '+', ' ');
    return store::lossy_utf8(percent_decode(plus));
  };
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == query.npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Split at the first "=" and before decoding: "a=b=c" gives "a" and "b=c", a piece without "="
    // gets an empty value, and an escaped "&" or "=" stays inside its value. Repeated names are
    // all kept, in order.
    const auto eq = piece.find('=');
    out.emplace_back(decode(piece.substr(0, eq)),
                     eq == piece.npos ? std::string() : decode(piece.substr(eq + 1)));
  }
  return out;
}

}  // namespace larkspur::kob
