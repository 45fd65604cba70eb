// Versions and the Hub's release answer.
#include "update/release.hpp"

#include <gtest/gtest.h>

namespace larkspur::update {
namespace {

TEST(ParseVersion, ReadsThreeWholeNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  };
  // Space around the text is ignored, but a sign, a leading zero or a suffix is refused.
  // 18446744073709551615 is the largest 64-bit number and is read, while one more must be refused
  // and not wrap to 0.
  const std::vector<Case> cases = {
      // valid
      {"0.3.24", Version{0, 3, 24}},
      {" 1.0.0\n", Version{1, 0, 0}},
      {"18446744073709551615.0.0", Version{UINT64_MAX, 0, 0}},
      // malformed
      {"0.3", std::nullopt},
      {"0.3.24.1", std::nullopt},
      {"v0.3.24", std::nullopt},
      {"0.04.0", std::nullopt},
      {"0.3.24-beta", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.want);
  }
}

TEST(BuildUpdateInfo, OffersOnlyANewerRelease) {
  const Json release{
      {"version", "0.3.25"}, {"notes", "Faster."}, {"linux", {{"path", "/downloads/l.tar.gz"}}}};
  auto info = build_update_info(release, "https://hub.test/", "0.3.24");
  ASSERT_TRUE(info);
  // Comparing the dumped text also fixes the order of the keys, which a comparison of JSON values
  // might not.
  EXPECT_EQ(
      info->dump(),
      R"({"current":"0.3.24","version":"0.3.25","notes":"Faster.","download_url":"https://hub.test/downloads/l.tar.gz","installable":false})");

  // 0.3.9 is older than 0.3.24 because 9 is less than 24. Compared as text it would look newer.
  for (const char* older : {"0.3.24", "0.3.9", "0.2.99"}) {
    SCOPED_TRACE(older);
    EXPECT_FALSE(build_update_info(Json{{"version", older}}, "https://hub.test", "0.3.24"));
  }
  // A version with two numbers, one that is not text, none at all, and an answer that is not an
  // object: each gives no update, not an error.
  for (const Json& bad :
       {Json{{"version", "0.4"}}, Json{{"version", 4}}, Json::object(), Json("0.4.0")}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(build_update_info(bad, "https://hub.test", "0.3.24"));
  }
  // A current version that can't be read, such as "dev", is offered nothing, however high the
  // release.
  EXPECT_FALSE(build_update_info(Json{{"version", "9.0.0"}}, "https://hub.test", "dev"));
}

TEST(BuildUpdateInfo, TakesADownloadPathBelowDownloadsOnly) {
  struct Case {
    Json path;
    Json want;
  };
  // "/downloads/../auth/refresh" starts with the right folder but resolves to /auth/refresh, so
  // checking the prefix alone is not enough.
  const std::vector<Case> cases = {
      {"/downloads/a.tar.gz", "https://hub.test/downloads/a.tar.gz"},
      {"/downloads/../auth/refresh", nullptr},
      {"/elsewhere/a.tar.gz", nullptr},
      {7, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.dump());
    auto info = build_update_info(Json{{"version", "1.0.0"}, {"linux", {{"path", c.path}}}},
                                  "https://hub.test//", "0.3.24");
    // A refused path doesn't hide the update: it is still announced, with a null download_url.
    // Notes the release leaves out become empty text.
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["download_url"], c.want);
    EXPECT_EQ((*info)["notes"], "");
  }
}

TEST(UpdateEndpoint, LeavesItsVariablesForTheUpdater) {
  // The double braces must come through unchanged, since fill_endpoint replaces them with the
  // target, the arch and the current version.
  EXPECT_EQ(update_endpoint("https://hub.test/"),
            "https://hub.test/updates/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(fill_endpoint(update_endpoint("https://hub.test"), "0.3.24"),
            "https://hub.test/updates/linux/x86_64/0.3.24");
}

}  // namespace
}  // namespace larkspur::update
