/*
 * Checks, from one table of errors, the text shown for each and the HTTP status it reports. Most
 * texts are a kind prefix plus the detail, and an empty detail still keeps the prefix.
 */
#include "store/client_error.hpp"

#include <gtest/gtest.h>

namespace larkspur::store {
namespace {

TEST(ClientError, DisplayTextByKind) {
  struct Case {
    ClientError e;
    std::string want;
    // Empty where no HTTP status is reported, as for unreachable or stream. The Auth row reports
    // 401 although its second field is left empty, and its detail is dropped from the text.
    std::optional<std::uint16_t> status;
  };
  const std::vector<Case> cases = {
      {ClientError::unreachable(""), "unreachable: ", {}},
      {ClientError::unreachable("connection refused"), "unreachable: connection refused", {}},
      {ClientError{ClientErrorKind::Auth, {}, "ignored"}, "auth: the Hub rejected the token", 401},
      {ClientError::not_found("http://h/x"), "not_found: http://h/x", 404},
      {ClientError::rejected(409, "already answered"), "already answered", 409},
      {ClientError::too_large("body"), "too_large: body", {}},
      {ClientError::http(500, "boom"), "http 500: boom", 500},
      {ClientError::http(504, ""), "http 504: ", 504},
      {ClientError::stream("cut"), "stream: cut", {}},
      {ClientError::message("settings: not configured"), "settings: not configured", {}},
      {ClientError::refused("/x is not a Hub path"), "refused: /x is not a Hub path", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(client_error_display(c.e), c.want);
    EXPECT_EQ(c.e.reported_status(), c.status);
  }
}

}  // namespace
}  // namespace larkspur::store
