#pragma once
// Links on the internet, fetched for the agent's downloads: a URL's parts, a lookup of its host,
// and one plain GET that connects only to addresses the caller checked. Nothing here follows a
// redirect or decides which addresses are allowed; the downloads do that, hop by hop.
//
// Threads: any thread; each call blocks it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspur::hub {

struct LinkParts {
  std::string scheme;  // lower case
  std::string user;    // empty when none
  bool has_password = false;
  std::optional<int> port;  // as written; none when the URL names none
  std::string host;         // lower case; an IPv6 address without its brackets
};

// The parts of an absolute URL; nullopt when it is not one.
std::optional<LinkParts> link_parts(std::string_view url);

// `reference` (absolute, or relative to `base`) as an absolute URL; nullopt when it gives none.
std::optional<std::string> resolve_link(std::string_view base, std::string_view reference);

// The addresses `host` resolves to for port 443 (IP texts), or "{host}: {resolver's error}".
std::expected<std::vector<std::string>, std::string> lookup_host(const std::string& host);

struct LinkHead {
  long status = 0;
  std::optional<std::string> location;  // only visible ASCII and tab; else none
  std::optional<std::uint64_t> length;  // the announced content length
};

struct LinkFetchOptions {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds head{std::chrono::seconds(40)};   // until the answer's head
  std::chrono::milliseconds stall{std::chrono::seconds(30)};  // between chunks of the body
  // Tests: trust anchors in place of the system's (peers are verified either way), and the port
  // the checked addresses are reached on in place of 443.
  std::string ca_pem;
  std::optional<int> port;
};

enum class LinkFetchEnd {
  complete,      // the body ended
  stopped,       // on_head or on_chunk said stop
  head_timeout,  // no head within `head`
  stalled,       // no byte of the body within `stall`
  failed,        // `error` says why (no connection, TLS, a body that broke off)
};

struct LinkFetchResult {
  LinkFetchEnd end = LinkFetchEnd::complete;
  std::string error;
};

// GET `url` (no headers of its own, no proxy, no redirect followed) on a connection to one of
// `addresses` only: the URL's host is never looked up again. `on_head` comes once; returning false
// ends the exchange there. `on_chunk` gets the body piece by piece; false stops it.
LinkFetchResult fetch_link(const std::string& url, const std::vector<std::string>& addresses,
                           const std::function<bool(const LinkHead&)>& on_head,
                           const std::function<bool(std::string_view)>& on_chunk,
                           const LinkFetchOptions& options = {});

}  // namespace larkspur::hub
