#pragma once
// One HTTP exchange with the Hub over libcurl, with our own redirect handling and time-outs.
// JSON requests and the turn stream are both built on it; nothing above this file touches curl.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/client.hpp"

namespace larkspur::hub {

// A request body handed to the HTTP client piece by piece instead of as one text: `read` fills
// `out` with the body's bytes from `offset` on and gives how many it wrote. Any thread (curl's).
struct BodySource {
  std::uint64_t size = 0;
  std::function<std::size_t(std::uint64_t offset, std::span<char> out)> read;
};

struct TransportRequest {
  HubMethod method = HubMethod::Get;
  std::string url;  // absolute, from build_hub_url
  std::optional<std::string> body;
  // Used instead of `body` when set; its size is declared, so the request has a total length.
  std::optional<BodySource> body_source;
  // 2xx bodies that are not streamed: reading stops one byte past this many (`too_large`).
  std::optional<std::uint64_t> max_body;
  std::string content_type;  // sent only with a body
  std::string accept;        // empty: no Accept header
  // Further header lines, "Name: value".
  std::vector<std::string> headers;
  // Streams get no low-speed limit and hand their 2xx body to `on_body` piece by piece.
  bool stream = false;
};

// Header lines of an answer as received: each name and its value, trimmed, in order.
using TransportHeaders = std::vector<std::pair<std::string, std::string>>;

struct TransportHooks {
  // Called once the final answer's status line and headers have arrived (not for redirects
  // that are followed).
  std::function<void(long status)> on_head;
  // The same moment, with the final answer's header lines.
  std::function<void(const TransportHeaders& headers)> on_headers;
  // The length a 2xx answer announces (Content-Length), once its head has arrived and before any
  // of its body is read; not called when none is announced. Returns false to read none of it:
  // the exchange ends as `stopped`.
  std::function<bool(std::uint64_t announced)> on_length;
  // 2xx bodies of streams only. Returns false to stop reading; that ends the exchange as
  // `stopped`, not as a failure.
  std::function<bool(std::string_view)> on_body;
  // Asked after every round of network work. nullopt aborts the exchange (`aborted`); else the
  // longest we may wait before asking again.
  std::function<std::optional<std::chrono::milliseconds>()> check;
};

enum class TransportEnd {
  complete,   // the answer arrived whole
  stopped,    // on_body asked to stop
  aborted,    // check asked to stop
  failed,     // the body broke off after the head arrived (`error` holds the reason)
  too_large,  // the body passed `max_body`; `body` holds max_body + 1 bytes
};

struct TransportResult {
  long status = 0;
  std::string final_url;
  // The whole body, except for 2xx answers of streams (those went to on_body).
  std::string body;
  TransportHeaders headers;  // of the final answer
  TransportEnd end = TransportEnd::complete;
  std::string error;
};

// Runs one exchange, following allowed redirects. Fails with unreachable (no connection, TLS,
// no answer head in time, a request curl could not build). Aborted before any head arrives also
// returns a result with status 0 and `aborted`.
std::expected<TransportResult, ClientError> perform_hub_exchange(const HubClient& client,
                                                                 const TransportRequest& request,
                                                                 const TransportHooks& hooks = {});

// The same for an answer that must be a success arriving whole: fails also with the ClientError
// of the status (an error answer whose body broke off is judged as if it had none) and with a
// stream error when a success's body broke off.
std::expected<TransportResult, ClientError> perform_whole_exchange(const HubClient& client,
                                                                   const TransportRequest& request);

// Scheme, lower-case host and port (the scheme's default when absent) of an absolute URL.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const UrlOrigin&) const = default;
};
std::optional<UrlOrigin> url_origin(std::string_view url);

// A redirect from `from` may go to `to` only over http or https and never from https to http.
bool is_redirect_allowed(const UrlOrigin& from, const UrlOrigin& to);

}  // namespace larkspur::hub
