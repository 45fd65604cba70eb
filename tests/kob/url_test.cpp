#include "kob/url.hpp"

#include <gtest/gtest.h>

namespace larkspur::kob {
namespace {

TEST(ParseUrl, WritesUrlsOutAsTheWebDoes) {
  struct Case {
    std::string_view in, out, host, path;
  };
  const Case cases[] = {
      // special schemes: lower-cased scheme and host, default port dropped, "/" at least
      {"HTTPS://App.Example.TEST:443", "https://app.example.test/", "app.example.test", "/"},
      {"https://a.test:8443/x?y=1#z", "https://a.test:8443/x?y=1#z", "a.test", "/x"},
      {"https://a.test/a/./b/../c", "https://a.test/a/c", "a.test", "/a/c"},
      {"https://a.test/%2e%2E/x", "https://a.test/x", "a.test", "/x"},
      {"https://a.test\\evil.test/", "https://a.test/evil.test/", "a.test", "/evil.test/"},
      {"https://a.test/a b\"<>`{}", "https://a.test/a%20b%22%3C%3E%60%7B%7D", "a.test",
       "/a%20b%22%3C%3E%60%7B%7D"},
      {" \t https://a.te\nst/\x01x ", "https://a.test/%01x", "a.test", "/%01x"},
      {"http://u:p@a.test:80/", "http://u:p@a.test/", "a.test", "/"},
      // other schemes: opaque host and path kept as written
      {"larkspur://connect?app=gmail", "larkspur://connect?app=gmail", "connect", ""},
      {"LARKSPUR://Connect/?app=x", "larkspur://Connect/?app=x", "Connect", "/"},
      {"larkspur:connect?app=x", "larkspur:connect?app=x", "", "connect"},
      {"about:blank", "about:blank", "", "blank"},
      {"mailto:someone@example.test", "mailto:someone@example.test", "", "someone@example.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = parse_url(c.in);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->serialize(), c.out);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
  }
}

TEST(ParseUrl, RefusesWhatIsNoUrl) {
  struct Case {
    std::string_view in, error;
  };
  const Case cases[] = {
      {"", "relative URL without a base"},
      {"/velmor_plus/x", "relative URL without a base"},
      {"1http://a.test/", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://@/x", "empty host"},
      {"https://a.test:99999/", "invalid port number"},
      {"https://a.test:8x/", "invalid port number"},
      {"https://a b.test/", "invalid domain character"},
      {"https://a%00.test/", "invalid domain character"},
      {"https://b\xc3\xa4.test/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = parse_url(c.in);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), c.error);
  }
}

TEST(FormDecode, DecodesPlusAndEscapesAndSkipsEmptyPieces) {
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_decode("a=1&&b=x+y%21&c&=v"),
            (P{{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"", "v"}}));
  EXPECT_EQ(form_decode("n%0A=%ff%zz"), (P{{"n\n", "\xef\xbf\xbd%zz"}}));
}

}  // namespace
}  // namespace larkspur::kob
