/*
 * Checks which larkspur: links parse_connect_link accepts and the exact reason it gives for each
 * refusal. The local parse() runs the general URL parser first, so the rules apply to the address
 * as that parser writes it. An accepted link yields an application and an optional organization
 * id.
 */
#include "kob/connect_link.hpp"

#include <gtest/gtest.h>

namespace larkspur::kob {
namespace {

std::expected<ConnectLink, std::string> parse(std::string_view text) {
  auto url = parse_url(text);
  // The prefix keeps a failure of the URL parser from passing for one of the refusal reasons the
  // tests expect.
  if (!url) return std::unexpected("unparsed: " + url.error());
  return parse_connect_link(*url);
}

TEST(ConnectLink, AcceptsAnAppAndAnOrganization) {
  EXPECT_EQ(parse("larkspur://connect?app=gmail"), (ConnectLink{"gmail", std::nullopt}));
  EXPECT_EQ(parse("larkspur://connect/?app=gmail&org=0A1b-ff"), (ConnectLink{"gmail", "0A1b-ff"}));
  EXPECT_EQ(parse("LARKSPUR://connect?org=abc&app=google_drive"),
            (ConnectLink{"google_drive", "abc"}));
  EXPECT_EQ(connect_link_json(ConnectLink{"gmail", std::nullopt}).dump(),
            R"({"app":"gmail","org":null})");
}

TEST(ConnectLink, RefusesEveryOtherLinkWithItsReason) {
  const std::string a65(65, 'a');
  struct Case {
    std::string link, error;
  };
  // Values quoted in a reason are cut to 40 characters, and each control or non-ASCII character
  // becomes one question mark: the two bytes %C3%A9 give a single one. An empty org is refused,
  // not read as absent.
  const Case cases[] = {
      // form of the link
      {"https://connect?app=gmail", "not a larkspur: link"},
      {"larkspur://other?app=gmail", "not a connect link"},
      {"larkspur:connect?app=gmail", "not a connect link"},
      {"larkspur://CONNECT?app=gmail", "not a connect link"},
      {"larkspur://u@connect?app=gmail", "a connect link has no user or port"},
      {"larkspur://connect:1?app=gmail", "a connect link has no user or port"},
      {"larkspur://connect/x?app=gmail", "a connect link has no path or fragment"},
      {"larkspur://connect?app=gmail#f", "a connect link has no path or fragment"},
      // parameters
      {"larkspur://connect?app=a&app=b", "app given twice"},
      {"larkspur://connect?app=a&org=1&org=2", "org given twice"},
      {"larkspur://connect?app=a&next=x", "unknown parameter: next"},
      {"larkspur://connect?app=a&n%01x=1", "unknown parameter: n?x"},
      {"larkspur://connect?org=abc", "no app"},
      // values
      {"larkspur://connect?app=", "not an KOB application: "},
      {"larkspur://connect?app=Gmail", "not an KOB application: Gmail"},
      {"larkspur://connect?app=google-drive", "not an KOB application: google-drive"},
      {"larkspur://connect?app=" + a65, "not an KOB application: " + std::string(40, 'a')},
      {"larkspur://connect?app=a%0Ab", "not an KOB application: a?b"},
      {"larkspur://connect?app=%C3%A9t%C3%A9", "not an KOB application: ?t?"},
      {"larkspur://connect?app=a&org=", "not an organization id: "},
      {"larkspur://connect?app=a&org=xyz", "not an organization id: xyz"},
      {"larkspur://connect?app=a&org=" + std::string(65, 'f'),
       "not an organization id: " + std::string(40, 'f')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto link = parse(c.link);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error(), c.error);
  }
}

TEST(ConnectLink, LengthIsCheckedFirstOnTheWrittenLink) {
  // 512 bytes pass; one more is refused before the unknown scheme would be.
  std::string ok = "larkspur://connect?app=a&x=";
  // The text so far has 27 bytes, so 485 more make exactly 512. The unknown parameter is then the
  // reason, which proves that the length passed.
  ok += std::string(512 - ok.size(), 'b');
  EXPECT_EQ(parse(ok).error(), "unknown parameter: x");
  // 6 + 507 = 513 bytes.
  EXPECT_EQ(parse("ftp://" + std::string(507, 'a')).error(), "link too long");
  // A space counts as the parser writes it out: three bytes.
  std::string spaced = "larkspur://connect?app=a&x=";
  // 27 + 1 + 483 = 511 bytes as typed, but the space is written as %20, which makes 513.
  spaced += " " + std::string(512 - spaced.size() - 2, 'b');
  EXPECT_EQ(parse(spaced).error(), "link too long");
}

TEST(ConnectLink, OrganizationIdsAreHexAndHyphens) {
  // Only the characters and the length count, not the grouping of a UUID, so a single 0 is an id
  // as well.
  for (std::string_view id : {"0", "0A1b-ff", "123e4567-e89b-12d3-a456-426614174000"})
    EXPECT_TRUE(is_org_id(id)) << id;
  for (std::string_view id : {"", "g", "12 3", "abc_def"})
    EXPECT_FALSE(is_org_id(id)) << id;
  // 64 characters is the longest id accepted.
  EXPECT_TRUE(is_org_id(std::string(64, 'a')));
  EXPECT_FALSE(is_org_id(std::string(65, 'a')));
}

}  // namespace
}  // namespace larkspur::kob
