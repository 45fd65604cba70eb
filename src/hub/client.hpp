#pragma once
// The Hub client: one value per use holding the Hub's address, the bearer token and the HTTP
// settings, the strict rule that joins a request path to the address, and one JSON request.
//
// Every request made through this module (and through the turn stream) follows the same
// transport rules:
// - only http and https; TLS peers are always verified;
// - redirects are followed by us, a few at most, only to http or https, never from https down
//   to http, and the Authorization header goes only to the origin of the Hub address;
// - a connect time-out and a time-out for the answer's head, both reported as unreachable;
// - JSON requests also give up on a body that stalls (a low-speed limit); streams do not, they
//   keep their own silence rule.

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/client_error.hpp"

namespace larkspur::hub {

using Json = nlohmann::json;
using store::ClientError;
using store::ClientErrorKind;

// Transport limits of every request of one client. The defaults are the program's; tests pass
// small values.
struct HubClientOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // From the start of a request (or the last byte of its body handed over, for bodies read
  // piece by piece) until the answer's status line and headers have arrived.
  std::chrono::milliseconds response_timeout{std::chrono::seconds(60)};
  // JSON requests: a body slower than `low_speed_bytes` per second for `low_speed_time` fails.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{60};
  int max_redirects = 5;
  // PEM trust anchors used instead of the system's store; empty: the system's store. Peers are
  // verified either way.
  std::string ca_pem;
};

// The Hub's address without its trailing "/" characters, the token (empty: no Authorization
// header) and the transport limits. Cheap to copy; each request makes its own HTTP handle, so
// nothing is shared between copies or threads.
class HubClient {
 public:
  HubClient(std::string_view base, std::string_view token, HubClientOptions options = {});

  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }
  const HubClientOptions& options() const { return options_; }

 private:
  std::string base_;
  std::string token_;
  HubClientOptions options_;
};

// The same as the constructor: every trailing "/" of `base` is removed; never fails.
HubClient new_hub_client(std::string_view base, std::string_view token);

enum class HubMethod { Get, Put, Post, Patch, Delete };

// Exactly "GET", "PUT", "POST", "PATCH" or "DELETE"; otherwise refused "method {m}".
std::expected<HubMethod, ClientError> parse_hub_method(std::string_view method);
std::string_view hub_method_name(HubMethod method);

// The absolute URL of `path` (beginning "/", with an optional query and fragment) below `base`.
// Refused "{path} is not a Hub path" for an empty path, one not beginning with exactly one "/",
// a dot segment (also percent-encoded), white space, a control character, a backslash, or a
// join that leaves the base's origin; unreachable "{base}: {reason}" when the base is not a URL.
// Nothing is percent-encoded here except bytes outside ASCII.
std::expected<std::string, ClientError> build_hub_url(std::string_view base, std::string_view path);

// Percent-encodes `id` as one path segment: everything but ASCII letters, digits, "-", "_" and
// "~" is escaped, so an id can never add a segment, a query or a dot segment.
std::string encode_path_segment(std::string_view id);

// Fills each "{}" of `pattern` with the next id, encoded as one segment. An id that is empty,
// or that a server decoding percent-escapes before routing would read as "." or "..", or as
// holding "/", "\" or NUL, is refused "{path} is not a Hub path" with the path as it would have
// been; nothing is sent.
std::expected<std::string, ClientError> hub_path(std::string_view pattern,
                                                 std::initializer_list<std::string_view> ids);

// Maps a finished answer to its error: nullopt for 200-299; otherwise the ClientError of its
// status. `final_url` is the URL after redirects; `body` is the whole answer body.
std::optional<ClientError> check_hub_status(long status, std::string_view final_url,
                                            std::string_view body);

// What an answer whose body is empty or white space only gives.
enum class BlankAnswer {
  null,          // JSON null, as the relay answers it
  stream_error,  // a stream error, as for any body that isn't JSON
};

// One request with an optional JSON body (a JSON null counts as no body); the answer's body
// read whole and parsed as JSON (empty or white space only: see `blank`). Blocks the calling
// thread. Fails with the ClientError of the method, path, transport, status or body.
std::expected<Json, ClientError> send_hub_request(const HubClient& client, std::string_view method,
                                                  std::string_view path,
                                                  const std::optional<Json>& body,
                                                  BlankAnswer blank = BlankAnswer::null);

// The error object the front end receives from relayed calls: {detail, message, status}
// (keys in byte order).
Json error_body_message(const ClientError& error);

}  // namespace larkspur::hub
