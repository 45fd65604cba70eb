/*
 * Checks how Hub requests are put together and how their failures are reported. Paths are joined
 * to a base, ids are placed into path patterns, method names are parsed, and HTTP statuses become
 * ClientErrors with a display text and a JSON body. Most tests are tables in which one string
 * holds either the result or the error's display text, so a wrong outcome shows up as a plain text
 * difference.
 */
#include <gtest/gtest.h>

#include "hub/client.hpp"

namespace larkspur::hub {
namespace {

struct UrlCase {
  std::string base;
  std::string path;
  std::string expected;  // the URL, or the error's display text
};

TEST(BuildHubUrl, JoinsAcceptedPathsAndRefusesTheRest) {
  const std::vector<UrlCase> cases = {
      // valid
      {"https://hub.test", "/sessions", "https://hub.test/sessions"},
      {"https://hub.test/api", "/", "https://hub.test/api/"},
      {"https://hub.test", "/a/..b/c", "https://hub.test/a/..b/c"},
      {"https://hub.test", "/files?name=..", "https://hub.test/files?name=.."},
      {"https://hub.test", "/a/%252e/b", "https://hub.test/a/%252e/b"},
      {"http://127.0.0.1:8080", "/x#frag", "http://127.0.0.1:8080/x#frag"},
      {"https://hub.test", "/caf\xC3\xA9", "https://hub.test/caf%C3%A9"},
      // malformed paths
      {"https://hub.test", "", "refused:  is not a Hub path"},
      {"https://hub.test", "sessions", "refused: sessions is not a Hub path"},
      {"https://hub.test", "//sessions", "refused: //sessions is not a Hub path"},
      {"https://hub.test", "/a/../b", "refused: /a/../b is not a Hub path"},
      {"https://hub.test", "/a/./b", "refused: /a/./b is not a Hub path"},
      {"https://hub.test", "/a/%2E%2E/b", "refused: /a/%2E%2E/b is not a Hub path"},
      {"https://hub.test", "/a/.%2e", "refused: /a/.%2e is not a Hub path"},
      {"https://hub.test", "/a/%2e", "refused: /a/%2e is not a Hub path"},
      {"https://hub.test", "/a/..", "refused: /a/.. is not a Hub path"},
      {"https://hub.test", "/files?q=a b", "refused: /files?q=a b is not a Hub path"},
      {"https://hub.test", "/a\\b", "refused: /a\\b is not a Hub path"},
      {"https://hub.test", "/a\tb", "refused: /a\tb is not a Hub path"},
      {"https://hub.test", "/a\xC2\x85", "refused: /a\xC2\x85 is not a Hub path"},
      {"https://hub.test", "/a\xE3\x80\x80", "refused: /a\xE3\x80\x80 is not a Hub path"},
      {"https://hub.test", "/a\xFF", "refused: /a\xFF is not a Hub path"},
      // hostile: leaving the base's origin
      {"https://hub.test", "/@evil.test/x", "https://hub.test/@evil.test/x"},
      {"https://hub.test:", "/x", "https://hub.test:/x"},
      {"https://hub.test:44", "3/x", "refused: 3/x is not a Hub path"},
      {"https://hub.test", "/:443@evil.test", "https://hub.test/:443@evil.test"},
      {"https://user@hub.test", "/x", "https://user@hub.test/x"},
      // bases without a host-based origin, and bases that are not URLs
      {"file:///etc", "/passwd", "refused: /passwd is not a Hub path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.path);
    auto url = build_hub_url(c.base, c.path);
    // Refusals repeat the path as it was given, not an encoded form of it.
    EXPECT_EQ(url ? *url : store::client_error_display(url.error()), c.expected);
  }
}

TEST(BuildHubUrl, BaseThatIsNotAUrlIsUnreachable) {
  auto url = build_hub_url("not a url", "/sessions");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().kind, ClientErrorKind::Unreachable);
  // Only the start is compared, because the rest is the reason given for the failed parse.
  EXPECT_TRUE(store::client_error_display(url.error()).starts_with("unreachable: not a url: "));
}

TEST(HubClient, DropsEveryTrailingSlashOfTheBase) {
  for (const char* base : {"https://hub.test/", "https://hub.test//"}) {
    HubClient client = new_hub_client(base, "");
    EXPECT_EQ(client.base(), "https://hub.test");
    EXPECT_EQ(*build_hub_url(client.base(), "/sessions"), "https://hub.test/sessions");
  }
}

TEST(ParseHubMethod, AcceptsExactlyTheFiveUpperCaseNames) {
  for (const char* m : {"GET", "PUT", "POST", "PATCH", "DELETE"}) {
    auto parsed = parse_hub_method(m);
    ASSERT_TRUE(parsed) << m;
    EXPECT_EQ(hub_method_name(*parsed), m);
  }
  // Names are neither trimmed nor changed in case, so "GET " with a space is refused, and the
  // error repeats the input exactly.
  for (const char* m : {"get", "HEAD", "OPTIONS", "GET ", ""}) {
    auto parsed = parse_hub_method(m);
    ASSERT_FALSE(parsed) << m;
    EXPECT_EQ(store::client_error_display(parsed.error()), std::string("refused: method ") + m);
  }
}

// An id fills one `{}` and may not add or remove path segments. Characters such as ? and # are
// encoded, and "..." is kept with its dots encoded. Slashes, backslashes, NULs and dot segments
// are refused, also when they arrive already encoded. "%2G" is no valid escape, so its percent
// sign becomes %25.
TEST(HubPath, EncodesEachIdAsOneSegment) {
  struct Case {
    std::string id;
    std::string path;  // or the error text
  };
  const std::vector<Case> cases = {
      {"abc-123_x~", "/sessions/abc-123_x~/turns"},
      // other characters stay inside their segment
      {"a?b#c", "/sessions/a%3Fb%23c/turns"},
      {"a b%2G", "/sessions/a%20b%252G/turns"},
      {"...", "/sessions/%2E%2E%2E/turns"},
      {"", "refused: /sessions//turns is not a Hub path"},
      // ids that name another path, as they stand or once a server decodes them
      {".", "refused: /sessions/./turns is not a Hub path"},
      {"..", "refused: /sessions/../turns is not a Hub path"},
      {"%2e%2E", "refused: /sessions/%2e%2E/turns is not a Hub path"},
      {"../../auth/refresh", "refused: /sessions/../../auth/refresh/turns is not a Hub path"},
      {"a%2Fb", "refused: /sessions/a%2Fb/turns is not a Hub path"},
      {"a\\b", "refused: /sessions/a\\b/turns is not a Hub path"},
      {"a%5cb", "refused: /sessions/a%5cb/turns is not a Hub path"},
      {"a%00", "refused: /sessions/a%00/turns is not a Hub path"},
      {std::string("a\0b", 3),
       "refused: /sessions/" + std::string("a\0b", 3) + "/turns is not a Hub path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto path = hub_path("/sessions/{}/turns", {c.id});
    EXPECT_EQ(path ? *path : store::client_error_display(path.error()), c.path);
  }
  // Each id of a pattern with several is judged by itself.
  EXPECT_EQ(
      store::client_error_display(hub_path("/sessions/{}/turns/{}/events", {"s-1", "%2F"}).error()),
      "refused: /sessions/s-1/turns/%2F/events is not a Hub path");
}

// In the table, 409, 422 and 503 display the body's `detail` string, or a fixed sentence if there
// is none, as with a list or an HTML page. 400, 500, 504 and 302 show the status and body, and 500
// still fills `detail` in the JSON. 401 and 404 ignore the body, and 404 names the URL.
TEST(CheckHubStatus, MapsStatusesToClientErrors) {
  struct Case {
    long status;
    std::string body;
    std::string display;
    // The nested braces become an object, since each inner list is a pair that starts with a
    // string.
    Json json;
  };
  const std::string html = "<html><body>Bad gateway</body></html>";
  const std::vector<Case> cases = {
      {422,
       R"({"detail":["x"]})",
       "The Hub rejected the request.",
       {{"detail", "The Hub rejected the request."},
        {"message", "The Hub rejected the request."},
        {"status", 422}}},
      {409,
       R"({"detail":"busy"})",
       "busy",
       {{"detail", "busy"}, {"message", "busy"}, {"status", 409}}},
      {503,
       html,
       "The Hub rejected the request.",
       {{"detail", "The Hub rejected the request."},
        {"message", "The Hub rejected the request."},
        {"status", 503}}},
      {504,
       html,
       "http 504: " + html,
       {{"detail", nullptr}, {"message", "http 504: " + html}, {"status", 504}}},
      {500,
       R"({"detail":"boom"})",
       R"(http 500: {"detail":"boom"})",
       {{"detail", "boom"}, {"message", R"(http 500: {"detail":"boom"})"}, {"status", 500}}},
      {401,
       "ignored",
       "auth: the Hub rejected the token",
       {{"detail", nullptr}, {"message", "auth: the Hub rejected the token"}, {"status", 401}}},
      {404,
       "ignored",
       "not_found: https://hub.test/x",
       {{"detail", nullptr}, {"message", "not_found: https://hub.test/x"}, {"status", 404}}},
      {400, "", "http 400: ", {{"detail", nullptr}, {"message", "http 400: "}, {"status", 400}}},
      {302,
       "moved",
       "http 302: moved",
       {{"detail", nullptr}, {"message", "http 302: moved"}, {"status", 302}}},
      {500,
       "ok\xFFok",
       "http 500: ok\xEF\xBF\xBDok",
       {{"detail", nullptr}, {"message", "http 500: ok\xEF\xBF\xBDok"}, {"status", 500}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto error = check_hub_status(c.status, "https://hub.test/x", c.body);
    ASSERT_TRUE(error);
    EXPECT_EQ(store::client_error_display(*error), c.display);
    EXPECT_EQ(error_body_message(*error), c.json);
  }
  EXPECT_FALSE(check_hub_status(200, "", ""));
  EXPECT_FALSE(check_hub_status(204, "", ""));
}

// These errors come from no HTTP response, so both members are present but null, and the message
// is the display text.
TEST(ErrorBodyMessage, KindsWithoutStatusHaveNullStatusAndDetail) {
  for (const auto& e : {ClientError::message("settings: not configured"),
                        ClientError::refused("method get"), ClientError::unreachable("down")}) {
    Json j = error_body_message(e);
    EXPECT_EQ(j["message"], store::client_error_display(e));
    EXPECT_TRUE(j["status"].is_null());
    EXPECT_TRUE(j["detail"].is_null());
    // Those ten characters pin `detail` as the first member of the dumped text.
    EXPECT_EQ(j.dump().substr(0, 10), R"({"detail":)");
  }
}

}  // namespace
}  // namespace larkspur::hub
