#include "hub/client.hpp"

#include <gtest/gtest.h>

#include "devhub/devhub.hpp"
#include "hub/transport.hpp"

namespace larkspur::hub {
namespace {

using devhub::DevHub;
using namespace std::chrono_literals;

class SendHubRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.start());
    ASSERT_TRUE(other_.start());
  }
  // The base URL gets an extra trailing slash on purpose. The error texts and paths expected below
  // have a single slash, so the client has to drop it before joining.
  HubClient client() const { return HubClient(hub_.base_url() + "/", hub_.token()); }

  DevHub hub_;
  DevHub other_;
};

TEST_F(SendHubRequest, SendsTheTokenOnlyWhenThereIsOne) {
  ASSERT_TRUE(send_hub_request(client(), "GET", "/me", std::nullopt));
  // An empty token must leave the header out altogether, not send an empty one.
  ASSERT_TRUE(send_hub_request(HubClient(hub_.base_url(), ""), "GET", "/health", std::nullopt));
  auto log = hub_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0]["authorized"]);
  EXPECT_FALSE(log[1]["has_authorization"]);
}

TEST_F(SendHubRequest, BodyIsJsonAndNullMeansNoBody) {
  ASSERT_TRUE(send_hub_request(client(), "POST", "/auth/login/start", Json{{"device", "pc"}}));
  // A JSON null is a present argument, yet it is treated like no argument: the log shows neither a
  // content type nor a body.
  ASSERT_TRUE(send_hub_request(client(), "POST", "/auth/login/start", Json(nullptr)));
  auto log = hub_.requests();
  EXPECT_EQ(log[0]["content_type"], "application/json");
  EXPECT_EQ(log[0]["body"], (Json{{"device", "pc"}}));
  EXPECT_EQ(log[1]["content_type"], "");
  EXPECT_FALSE(log[1].contains("body"));
}

TEST_F(SendHubRequest, ReadsAnswersAsJson) {
  auto list = send_hub_request(client(), "GET", "/previews", std::nullopt);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, Json::array());
  // 204 with no body.
  auto none = send_hub_request(client(), "DELETE", "/sessions/s-9", std::nullopt);
  // An empty answer is a success holding JSON null, so a caller checks for an error first and for
  // null second.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  // An HTML page is not JSON.
  auto page = send_hub_request(client(), "GET", "/_devhub/verify", std::nullopt);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, ClientErrorKind::Stream);
  EXPECT_TRUE(store::client_error_display(page.error()).starts_with("stream: "));
}

TEST_F(SendHubRequest, MapsErrorStatusesAndChecksMethodBeforePath) {
  auto auth = send_hub_request(HubClient(hub_.base_url(), "wrong"), "GET", "/me", std::nullopt);
  ASSERT_FALSE(auth);
  EXPECT_EQ(store::client_error_display(auth.error()), "auth: the Hub rejected the token");
  auto missing = send_hub_request(client(), "GET", "/nowhere", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(store::client_error_display(missing.error()),
            "not_found: " + hub_.base_url() + "/nowhere");
  // Method and path are both unacceptable here, and the error names the method, which shows the
  // order of the checks. Methods are case-sensitive: "get" is not taken for GET.
  auto method = send_hub_request(client(), "get", "", std::nullopt);
  ASSERT_FALSE(method);
  EXPECT_EQ(store::client_error_display(method.error()), "refused: method get");
  EXPECT_EQ(hub_.requests().size(), 2u);  // the refused method sent nothing
}

TEST_F(SendHubRequest, RedirectsKeepTheTokenOnlyOnTheHubsOrigin) {
  // Same origin: followed with the token.
  auto same = send_hub_request(client(), "GET", "/_devhub/redirect?to=/me", std::nullopt);
  ASSERT_TRUE(same) << store::client_error_display(same.error());
  // The name comes from /me, so the redirect's target was really fetched and its answer returned.
  EXPECT_EQ((*same)["name"], "Dev User");
  EXPECT_TRUE(hub_.requests().back()["authorized"]);

  // Another origin (another port): followed without it, so that Hub says 401.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    // Cleared in each round, so the count of one below belongs to this status alone.
    other_.clear_requests();
    auto away = send_hub_request(
        client(), "GET",
        "/_devhub/redirect?status=" + std::to_string(status) + "&to=" + other_.base_url() + "/me",
        std::nullopt);
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().kind, ClientErrorKind::Auth);
    ASSERT_EQ(other_.requests().size(), 1u);
    EXPECT_FALSE(other_.requests()[0]["has_authorization"]);
  }
}

TEST_F(SendHubRequest, RedirectsToOtherSchemesOrInLoopsAreNotFollowed) {
  auto ftp =
      send_hub_request(client(), "GET", "/_devhub/redirect?to=ftp://127.0.0.1/x", std::nullopt);
  ASSERT_FALSE(ftp);
  // A redirect that is not followed comes back as the answer itself, an Http error that keeps the
  // 302 status.
  EXPECT_EQ(ftp.error().kind, ClientErrorKind::Http);
  EXPECT_EQ(ftp.error().status, 302);

  hub_.clear_requests();
  // %3F and %3D are an escaped "?" and "=", which keep the second redirect's query inside the
  // first one's target instead of splitting it.
  auto loop = send_hub_request(client(), "GET",
                               "/_devhub/redirect?to=/_devhub/redirect%3Fto%3D/_devhub/redirect",
                               std::nullopt);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, ClientErrorKind::Http);
  // An upper bound that includes the first request, so at most five redirects were followed.
  EXPECT_LE(hub_.requests().size(), 6u);
}

// The first argument is where the redirect comes from, the second where it leads. Going from http
// up to https is allowed, the reverse is not.
TEST(RedirectPolicy, OnlyHttpAndHttpsAndNeverDownToHttp) {
  const UrlOrigin https{"https", "hub.test", "443"};
  const UrlOrigin http{"http", "hub.test", "80"};
  EXPECT_TRUE(is_redirect_allowed(https, https));
  EXPECT_TRUE(is_redirect_allowed(http, https));
  EXPECT_TRUE(is_redirect_allowed(http, http));
  EXPECT_FALSE(is_redirect_allowed(https, http));
  EXPECT_FALSE(is_redirect_allowed(https, UrlOrigin{"file", "", ""}));
  EXPECT_FALSE(is_redirect_allowed(http, UrlOrigin{"ftp", "hub.test", "21"}));
  // Scheme and host are lowercased, the path is dropped and a missing port is filled in from the
  // scheme, here 443. Origins can then be compared field by field.
  EXPECT_EQ(url_origin("HTTPS://Hub.Test/x"), (UrlOrigin{"https", "hub.test", "443"}));
  EXPECT_EQ(url_origin("http://hub.test:8080"), (UrlOrigin{"http", "hub.test", "8080"}));
}

TEST(SendHubRequestTransport, UnreachableAndSlowHubsAreUnreachable) {
  DevHub closed;
  ASSERT_TRUE(closed.start());
  // Starting and stopping a Hub yields a port that was just in use and has no listener now, so the
  // connection is refused. The address is read while the Hub still runs.
  const std::string base = closed.base_url();
  closed.stop();
  auto refused = send_hub_request(HubClient(base, ""), "GET", "/health", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ClientErrorKind::Unreachable);

  devhub::Options options;
  // The answer is held back 1500 ms against a limit of 200 ms, a wide enough gap to hold on a slow
  // machine. The error text reports the limit, not the time that passed.
  options.faults.results_delay_ms = 1500;
  DevHub slow(options);
  ASSERT_TRUE(slow.start());
  HubClientOptions limits;
  limits.response_timeout = 200ms;
  auto late = send_hub_request(HubClient(slow.base_url(), slow.token(), limits), "POST",
                               "/sessions/s/client-results", Json{{"call_id", "c"}});
  ASSERT_FALSE(late);
  EXPECT_EQ(store::client_error_display(late.error()),
            "unreachable: no answer from the Hub within 200 ms");
}

}  // namespace
}  // namespace larkspur::hub
