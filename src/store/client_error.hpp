#pragma once
// The error of every Hub call and of the commands built on them, and its one display text.

#include <cstdint>
#include <optional>
#include <string>

namespace larkspur::store {

enum class ClientErrorKind : std::uint16_t {
  Unreachable = 0,  // "unreachable: {}"
  Auth = 1,         // "auth: the Hub rejected the token"
  NotFound = 2,     // "not_found: {}"
  Rejected = 3,     // "{}" (409, 413, 415, 422, 502, 503)
  TooLarge = 4,     // "too_large: {}"
  Http = 5,         // "http {status}: {}"
  Stream = 6,       // "stream: {}"
  Message = 7,      // "{}"
  Refused = 8,      // "refused: {}"
};

struct ClientError {
  ClientErrorKind kind = ClientErrorKind::Message;
  std::optional<std::uint16_t> status;  // set for Rejected and Http only
  std::string text;

  static ClientError unreachable(std::string t) {
    return {ClientErrorKind::Unreachable, {}, std::move(t)};
  }
  static ClientError auth() { return {ClientErrorKind::Auth, {}, {}}; }
  static ClientError not_found(std::string t) {
    return {ClientErrorKind::NotFound, {}, std::move(t)};
  }
  static ClientError rejected(std::uint16_t s, std::string t) {
    return {ClientErrorKind::Rejected, s, std::move(t)};
  }
  static ClientError too_large(std::string t) {
    return {ClientErrorKind::TooLarge, {}, std::move(t)};
  }
  static ClientError http(std::uint16_t s, std::string t) {
    return {ClientErrorKind::Http, s, std::move(t)};
  }
  static ClientError stream(std::string t) { return {ClientErrorKind::Stream, {}, std::move(t)}; }
  static ClientError message(std::string t) { return {ClientErrorKind::Message, {}, std::move(t)}; }
  static ClientError refused(std::string t) { return {ClientErrorKind::Refused, {}, std::move(t)}; }

  // The HTTP status as error objects report it: 401 for Auth, 404 for NotFound, the stored
  // status for Rejected and Http, nullopt for the rest.
  std::optional<std::uint16_t> reported_status() const;

  bool operator==(const ClientError&) const = default;
};

// The error's text by its kind; commands fail with exactly this text.
std::string client_error_display(const ClientError& e);

}  // namespace larkspur::store
