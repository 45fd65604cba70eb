/*
 * Turns a ClientError into an HTTP status and a display text, each picked by a switch on its kind.
 */
#include "store/client_error.hpp"

namespace larkspur::store {

std::optional<std::uint16_t> ClientError::reported_status() const {
  switch (kind) {
    case ClientErrorKind::Auth:
      return 401;
    case ClientErrorKind::NotFound:
      return 404;
    case ClientErrorKind::Rejected:
    case ClientErrorKind::Http:
      // Passed on as stored, so it is nullopt when the error was built without a status.
      return status;
    default:
      return std::nullopt;
  }
}

std::string client_error_display(const ClientError& e) {
  switch (e.kind) {
    case ClientErrorKind::Unreachable:
      return "unreachable: " + e.text;
    case ClientErrorKind::Auth:
      // Fixed wording: any text stored in the error is not shown.
      return "auth: the Hub rejected the token";
    case ClientErrorKind::NotFound:
      return "not_found: " + e.text;
    case ClientErrorKind::Rejected:
      return e.text;
    case ClientErrorKind::TooLarge:
      return "too_large: " + e.text;
    case ClientErrorKind::Http:
      // An Http error without a status shows as "http 0: ...".
      return "http " + std::to_string(e.status.value_or(0)) + ": " + e.text;
    case ClientErrorKind::Stream:
      return "stream: " + e.text;
    case ClientErrorKind::Message:
      return e.text;
    case ClientErrorKind::Refused:
      return "refused: " + e.text;
  }
  // Reached only by a kind outside the enumerators.
  return e.text;
}

}  // namespace larkspur::store
