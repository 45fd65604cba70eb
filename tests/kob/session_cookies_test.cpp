#include "kob/session_cookies.hpp"

#include <gtest/gtest.h>

#include "signin/fake_credential_store.hpp"

namespace larkspur::kob {
namespace {

KobHosts hosts() {
  KobHosts h;
  h.platform_domain = "kob.test";
  h.web_app = "app.kob.test";
  h.identity_domain = "id.test";
  return h;
}

WebCookie session(std::string name, std::string value, std::string domain,
                  std::optional<std::string> path = "/") {
  return WebCookie{
      std::move(name), std::move(value), std::move(domain), std::move(path), true, true, false};
}

struct Keeper {
  KobHosts h = hosts();
  std::shared_ptr<test::FakeCredentialStore> store = std::make_shared<test::FakeCredentialStore>();
  std::int64_t now = 1'000'000;
  SessionKeeper keeper{store, h, [this] { return now; }};

  std::optional<std::string> entry() { return store->peek(kSessionService, kSessionAccount); }
};

TEST(SavedSession, ReadsByTheRecordRules) {
  // An extra key is skipped, the array form reads, absent domain and null path are absent.
  auto s = read_saved_session(
      R"({"note":{"x":[1]},"saved_at":12,"cookies":[{"name":"a","value":"v","path":null,"secure":false,"http_only":true}]})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->saved_at, 12u);
  EXPECT_EQ(s->cookies,
            (std::vector<SavedCookie>{{"a", "v", std::nullopt, std::nullopt, false, true}}));
  EXPECT_TRUE(read_saved_session("[12, []]"));

  for (std::string_view bad : {
           R"({"saved_at":1,"saved_at":2,"cookies":[]})",
           R"({"saved_at":1})",
           R"({"saved_at":-1,"cookies":[]})",
           R"({"saved_at":1.5,"cookies":[]})",
           R"({"saved_at":1,"cookies":[{"name":"a","value":"v","http_only":true}]})",
           R"({"saved_at":1,"cookies":[]} x)",
       })
    EXPECT_FALSE(read_saved_session(bad)) << bad;
  EXPECT_EQ(read_saved_session(R"({"saved_at":1})").error(),
            "struct Stash: missing field `cookies`");
}

TEST(SavedSession, WritesCompactlyWithEveryKey) {
  EXPECT_EQ(
      write_saved_session({7, {{"n", "v", std::nullopt, std::nullopt, true, false}}}),
      R"({"saved_at":7,"cookies":[{"name":"n","value":"v","domain":null,"path":null,"secure":true,"http_only":false}]})");
}

TEST(SessionKeeper, KeepsSessionCookiesOfThePlatformAndTheIdentityProviderSorted) {
  Keeper k;
  WebCookie persistent = session("p", "1", "kob.test");
  persistent.expires = true;
  const auto names = k.keeper.save(std::vector<WebCookie>{
      session("z", "1", ".app.kob.test"),
      session("b", "2", "kob.test"),
      session("a", "3", "kob.test"),
      session("i", "4", "x.id.test"),
      session("evil", "5", "notkob.test"),  // ends with the domain's text, no dot before it
      session("other", "6", "example.test"),
      persistent,
  });
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "b", "i"}));
  auto saved = read_saved_session(*k.entry());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->saved_at, 1'000'000u);
  EXPECT_EQ(saved->cookies.front().domain, "app.kob.test");  // one leading dot less
}

TEST(SessionKeeper, WritesOnlyWhatChanged) {
  Keeper k;
  const std::vector<WebCookie> same{session("a", "1", "kob.test"), session("b", "2", "kob.test")};
  EXPECT_FALSE(k.keeper.save(same).empty());
  EXPECT_TRUE(k.keeper.save(same).empty());                                      // unchanged
  EXPECT_TRUE(k.keeper.save(std::vector<WebCookie>{same[1], same[0]}).empty());  // another order
  EXPECT_EQ(k.store->writes.load(), 1);
  EXPECT_EQ(k.keeper.save(std::vector<WebCookie>{session("a", "9", "kob.test"), same[1]}),
            (std::vector<std::string>{"a", "b"}));
  // Nothing qualifying leaves the entry as it was.
  WebCookie persistent = session("a", "1", "kob.test");
  persistent.expires = true;
  EXPECT_TRUE(k.keeper.save(std::vector<WebCookie>{persistent}).empty());
  EXPECT_TRUE(k.keeper.save(std::unexpected(std::string("no window"))).empty());
  EXPECT_EQ(k.store->writes.load(), 2);
  // A failing keyring writes nothing and keeps the copy, so the next save tries again.
  k.store->failing = true;
  EXPECT_TRUE(k.keeper.save(same).empty());
  k.store->failing = false;
  EXPECT_FALSE(k.keeper.save(same).empty());
}

// The window's cookies are read and saved on a thread of their own; a save still on its way when
// the user signs out brought the session back for the next start.
TEST(SessionKeeper, ASaveOfCookiesReadBeforeASignOutWritesNothing) {
  Keeper k;
  const std::vector<WebCookie> cookies{session("a", "1", "kob.test")};
  const std::uint64_t before = k.keeper.era();
  EXPECT_FALSE(k.keeper.save(cookies, before).empty());
  k.keeper.forget();
  EXPECT_FALSE(k.entry());
  EXPECT_TRUE(k.keeper.save(cookies, before).empty());
  EXPECT_FALSE(k.entry()) << "the session stays forgotten";
  // Cookies read after the sign-out are the window's own again.
  EXPECT_EQ(k.keeper.save(cookies, k.keeper.era()), std::vector<std::string>{"a"});
  EXPECT_TRUE(k.entry());
}

TEST(SessionKeeper, RestoresForSevenDaysAsSecureCookiesOfKeptDomainsOnly) {
  struct Case {
    std::int64_t age;
    bool restored;
  };
  for (auto [age, restored] : {Case{604800, true}, Case{604801, false}, Case{-50, true}}) {
    Keeper k;
    k.store->put(kSessionService, kSessionAccount,
                 write_saved_session({static_cast<std::uint64_t>(k.now - age),
                                      {{"a", "v", "kob.test", std::nullopt, false, true}}}));
    auto back = k.keeper.load_for_restore();
    EXPECT_EQ(back.size(), restored ? 1u : 0u) << age;
    if (restored) {
      EXPECT_TRUE(back[0].secure);
      EXPECT_EQ(back[0].path, std::nullopt);  // the window puts it back at "/"
    }
    EXPECT_TRUE(k.entry()) << "a stale entry stays until a save replaces it";
  }

  // An edited entry: a cookie of another site never goes into the window, and the first save
  // writes the window's own list again.
  Keeper k;
  k.store->put(kSessionService, kSessionAccount,
               write_saved_session({static_cast<std::uint64_t>(k.now),
                                    {{"a", "v", "kob.test", "/", true, true},
                                     {"x", "v", "example.test", "/", true, true},
                                     {"y", "v", std::nullopt, "/", true, true}}}));
  auto back = k.keeper.load_for_restore();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].name, "a");
  EXPECT_FALSE(k.keeper.save(std::vector<WebCookie>{session("a", "v", "kob.test")}).empty());
}

TEST(SessionKeeper, AfterARestoreTheSameCookiesAreNotWrittenAgain) {
  Keeper k;
  k.store->put(kSessionService, kSessionAccount,
               write_saved_session(
                   {static_cast<std::uint64_t>(k.now), {{"a", "v", "kob.test", "/", true, true}}}));
  EXPECT_EQ(k.keeper.load_for_restore().size(), 1u);
  EXPECT_TRUE(k.keeper.save(std::vector<WebCookie>{session("a", "v", "kob.test")}).empty());

  // A malformed entry restores nothing, and the next save writes.
  Keeper bad;
  bad.store->put(kSessionService, kSessionAccount, "{not json");
  EXPECT_TRUE(bad.keeper.load_for_restore().empty());
  EXPECT_FALSE(bad.keeper.save(std::vector<WebCookie>{session("a", "v", "kob.test")}).empty());
}

TEST(SessionKeeper, ForgetDeletesTheEntryAndTheCopy) {
  Keeper k;
  const std::vector<WebCookie> list{session("a", "1", "kob.test")};
  k.keeper.save(list);
  k.keeper.forget();
  EXPECT_FALSE(k.entry());
  EXPECT_FALSE(k.keeper.save(list).empty());  // same cookies, but nothing is saved any more
  k.keeper.forget();
  k.keeper.forget();  // a missing entry is no failure
  EXPECT_FALSE(k.entry());
}

}  // namespace
}  // namespace larkspur::kob
