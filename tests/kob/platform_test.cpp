#include "kob/platform.hpp"

#include <algorithm>
#include <ctime>

#include <gtest/gtest.h>

#include "signin/fake_credential_store.hpp"

namespace larkspur::kob {
namespace {

KobHosts test_hosts() {
  KobHosts h;
  h.platform_domain = "kob.test";
  h.web_app = "app.kob.test";
  h.sign_in = "login.kob.test";
  h.identity_domain = "id.test";
  h.identity_hosted_domain = "idhosted.test";
  h.integration_domain = "int.test";
  return h;
}

// Records what the platform logic asks of the windows.
struct FakeShell final : PlatformShell {
  std::vector<std::string> labels;
  std::vector<std::string> calls;
  std::vector<SavedCookie> cookies_set;
  bool cookie_ok = true;

  bool has_window(std::string_view l) const override {
    return std::ranges::find(labels, l) != labels.end();
  }
  std::vector<std::string> window_labels() const override { return labels; }
  std::expected<void, std::string> create_platform_window(bool shown) override {
    labels.emplace_back(kPlatformLabel);
    calls.push_back(shown ? "create shown" : "create hidden");
    return {};
  }
  std::expected<void, std::string> navigate(std::string_view l, const std::string& url) override {
    calls.push_back(std::string(l) + " navigate " + url);
    return {};
  }
  std::expected<void, std::string> show(std::string_view l) override {
    calls.push_back(std::string(l) + " show");
    return {};
  }
  std::expected<void, std::string> hide(std::string_view l) override {
    calls.push_back(std::string(l) + " hide");
    return {};
  }
  std::expected<void, std::string> focus(std::string_view l) override {
    calls.push_back(std::string(l) + " focus");
    return {};
  }
  void close(std::string_view l) override {
    calls.push_back(std::string(l) + " close");
    std::erase(labels, std::string(l));
  }
  void evaluate(std::string_view l, const std::string& script) override {
    calls.push_back(std::string(l) + " evaluate " + script.substr(0, 40));
  }
  std::vector<WebCookie> jar;
  void read_cookies(std::string_view, CookiesDone done) override { done(jar); }
  void set_cookie(std::string_view, const SavedCookie& c, std::function<void(bool)> done) override {
    cookies_set.push_back(c);
    calls.push_back("set cookie " + c.name);
    done(cookie_ok);
  }
};

struct Fixture {
  KobHosts hosts = test_hosts();
  std::shared_ptr<test::FakeCredentialStore> store = std::make_shared<test::FakeCredentialStore>();
  std::shared_ptr<SessionKeeper> keeper = std::make_shared<SessionKeeper>(store, hosts);
  std::vector<std::string> browser, window_log;
  FakeShell shell;
  Platform platform{PlatformDeps{
      .hosts = hosts,
      .session = keeper,
      .open_in_browser = [this](const std::string& url) -> std::expected<void, std::string> {
        browser.push_back(url);
        return {};
      },
      // The main loop and threads run at once here, so tests see their effects in order.
      .post = [](std::function<void()> w) { w(); },
      .detach = [](std::function<void()> w) { w(); },
      .window_log = [this](std::string_view t) { window_log.emplace_back(t); },
      .launch_line = [](std::string_view) {},
  }};

  Fixture() { platform.attach(shell); }
  std::expected<void, std::string> show(const std::string& url) {
    std::optional<std::expected<void, std::string>> out;
    platform.show_page(url, [&](auto r) { out = r; });
    return out.value();
  }
};

TEST(NavigationGuard, KeepsTheWindowOnThePlatformAndTheSignInPagesItNeeds) {
  Fixture f;
  struct Case {
    std::string_view url;
    NavDecision decision;
    bool to_browser;
  };
  const Case cases[] = {
      {"about:blank", NavDecision::allow, false},
      {"https://kob.test/", NavDecision::allow, false},
      {"https://app.kob.test/velmor_plus/x", NavDecision::allow, false},
      {"https://a.id.test/login", NavDecision::allow, false},
      {"https://id.test/login", NavDecision::judge_response, false},  // the bare domain isn't one
      {"https://x.idhosted.test/", NavDecision::allow, false},
      {"https://int.test/authorize", NavDecision::allow, false},
      {"https://accounts.google.com/", NavDecision::allow, false},
      {"https://accounts.google.co.jp/", NavDecision::allow, false},
      {"https://accounts.google.com.au/", NavDecision::allow, false},
      {"https://accounts.google.org/", NavDecision::judge_response, false},
      {"https://accounts.google.co.uk.evil.test/", NavDecision::judge_response, false},
      {"https://accounts.youtube.com/", NavDecision::allow, false},
      {"https://login.live.com/", NavDecision::allow, false},
      {"https://login.microsoftonline.com/", NavDecision::allow, false},
      {"https://evilkob.test/", NavDecision::judge_response, false},
      // The signal fires for frames too: a web page is judged at the main frame's answer, so a
      // frame's http page is never handed to the browser (it used to be).
      {"http://app.kob.test/velmor_plus/x", NavDecision::judge_response, false},
      {"http://example.test/framed", NavDecision::judge_response, false},
      // Not the web: refused at once and only logged.
      {"mailto:a@example.test", NavDecision::refuse, false},
      {"file:///etc/passwd", NavDecision::refuse, false},
      {"larkspur-app://localhost/index.html", NavDecision::refuse, false},
      {"data:text/html,x", NavDecision::judge_response, false},
  };
  for (const auto& c : cases) {
    f.browser.clear();
    EXPECT_EQ(f.platform.on_navigation(std::string(c.url)), c.decision) << c.url;
    EXPECT_EQ(f.browser.size(), c.to_browser ? 1u : 0u) << c.url;
  }
  EXPECT_EQ(f.window_log.front(), "left the window: mailto://a@example.test");
}

TEST(NavigationGuard, AMainFramePageOfAnotherHostGoesToTheBrowser) {
  Fixture f;
  EXPECT_FALSE(f.platform.on_main_response("https://example.test/page?token=secret#x"));
  EXPECT_EQ(f.browser, (std::vector<std::string>{"https://example.test/page?token=secret#x"}));
  EXPECT_EQ(f.window_log, (std::vector<std::string>{"left the window: https://example.test/page"}));
  EXPECT_TRUE(f.platform.on_main_response("https://app.kob.test/"));
  // A main-frame http page, even the platform's own, goes to the browser at its answer.
  f.browser.clear();
  EXPECT_FALSE(f.platform.on_main_response("http://app.kob.test/velmor_plus/x"));
  EXPECT_EQ(f.browser, (std::vector<std::string>{"http://app.kob.test/velmor_plus/x"}));
  EXPECT_EQ(f.window_log.back(), "left the window: http://app.kob.test/velmor_plus/x");
  // During a connect flow the provider's own pages stay in the window.
  ASSERT_TRUE(f.show("https://app.kob.test/"));
  f.platform.start_connect(std::nullopt, "gmail", "Gmail", [](auto) {});
  EXPECT_TRUE(f.platform.on_main_response("https://example.test/consent"));
  EXPECT_EQ(f.platform.on_navigation("https://example.test/consent"), NavDecision::allow);
  EXPECT_EQ(f.platform.on_navigation("http://example.test/consent"), NavDecision::judge_response);
  EXPECT_FALSE(f.platform.on_main_response("http://example.test/consent"));
}

TEST(PlatformWindow, IsCreatedWithItsSessionBackBeforeItsFirstPage) {
  Fixture f;
  f.store->put(kSessionService, kSessionAccount,
               write_saved_session({static_cast<std::uint64_t>(std::time(nullptr)),
                                    {{"s", "v", "kob.test", std::nullopt, false, true},
                                     {"t", "v", "id.test", "/", true, false}}}));
  f.shell.cookie_ok = true;
  ASSERT_TRUE(f.show("https://app.kob.test/velmor_plus/x"));
  EXPECT_EQ(f.shell.calls,
            (std::vector<std::string>{"create shown", "set cookie s", "set cookie t",
                                      "kob navigate https://app.kob.test/velmor_plus/x"}));
  EXPECT_TRUE(f.shell.cookies_set.at(0).secure);
  EXPECT_EQ(f.window_log, (std::vector<std::string>{"session restored: 2 cookies"}));
  // The window exists now: the next page navigates, shows and focuses the same window.
  f.shell.calls.clear();
  ASSERT_TRUE(f.show("https://app.kob.test/"));
  EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"kob navigate https://app.kob.test/",
                                                     "kob show", "kob focus"}));
}

TEST(PlatformWindow, TheConnectionsReaderMakesItHiddenOnce) {
  Fixture f;
  std::vector<std::expected<bool, std::string>> created;
  f.platform.ensure_window([&](auto r) { created.push_back(r); });
  f.platform.ensure_window([&](auto r) { created.push_back(r); });
  EXPECT_EQ(created, (std::vector<std::expected<bool, std::string>>{true, false}));
  EXPECT_EQ(f.shell.calls,
            (std::vector<std::string>{"create hidden", "kob navigate https://app.kob.test/"}));
}

TEST(PlatformWindow, GoesBackOnceToTheSignInPageAfterThePlatformSignedIn) {
  Fixture f;
  ASSERT_TRUE(f.show("https://login.kob.test/device?code=1"));
  f.platform.on_page_finished("https://login.kob.test/device?code=1");
  f.shell.calls.clear();
  f.platform.on_page_finished("https://app.kob.test/velmor_plus/home");
  EXPECT_EQ(f.shell.calls,
            (std::vector<std::string>{"kob navigate https://login.kob.test/device?code=1"}));
  f.shell.calls.clear();
  f.platform.on_page_finished("https://app.kob.test/velmor_plus/home");
  ASSERT_EQ(f.shell.calls.size(), 1u);  // only the page script this time
  EXPECT_TRUE(f.shell.calls[0].starts_with("kob evaluate ")) << f.shell.calls[0];
}

TEST(ConnectFlow, HandsTheGoalToTheNextPlatformPageAndEndsWithTheWindowHidden) {
  Fixture f;
  std::optional<std::expected<void, std::string>> started;
  f.platform.start_connect("Acme", "google_drive", "Google Drive", [&](auto r) { started = r; });
  ASSERT_TRUE(started && *started);
  EXPECT_EQ(f.platform.connect_stage(), ConnectStage::started);
  EXPECT_EQ(f.shell.calls.back(),
            "kob navigate https://app.kob.test/velmor_plus/organization_switcher");
  f.shell.calls.clear();
  f.platform.on_page_finished("https://a.id.test/login");  // not the web app: no script
  EXPECT_TRUE(f.shell.calls.empty());
  f.platform.on_page_finished("https://app.kob.test/velmor_plus/organization_switcher");
  ASSERT_EQ(f.shell.calls.size(), 2u);
  EXPECT_TRUE(f.shell.calls[0].starts_with("kob evaluate sessionStorage.setItem("))
      << f.shell.calls[0];
  EXPECT_TRUE(f.shell.calls[1].starts_with("kob evaluate // The connect page script"))
      << f.shell.calls[1];
  f.shell.calls.clear();
  f.platform.on_page_finished("https://app.kob.test/velmor_plus/unified_tools");
  EXPECT_EQ(f.shell.calls.size(), 1u);  // the goal went once

  // A report refuses the navigation and ends the flow.
  EXPECT_EQ(f.platform.on_navigation("https://app.kob.test/__larkspur/connect/not_offered?at=/x"),
            NavDecision::refuse);
  EXPECT_EQ(f.platform.connect_stage(), ConnectStage::not_offered);

  // Pop-ups close and the window hides; other windows are left alone.
  f.shell.labels.push_back("kob-popup-3");
  f.shell.labels.push_back("main");
  f.shell.calls.clear();
  f.platform.close_connect();
  EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"kob hide", "kob-popup-3 close"}));
  EXPECT_EQ(f.platform.connect_stage(), ConnectStage::idle);
  EXPECT_EQ(f.window_log.back(), "connect: done, window closed");
}

TEST(ConnectFlow, ABadSlugOpensNothing) {
  Fixture f;
  std::optional<std::expected<void, std::string>> r;
  f.platform.start_connect(std::nullopt, "Google-Drive", std::nullopt, [&](auto x) { r = x; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error(), "not an KOB application: Google-Drive");
  EXPECT_TRUE(f.shell.calls.empty());
  EXPECT_EQ(f.platform.connect_stage(), ConnectStage::idle);
}

TEST(PopUps, FollowTheirOwnRulesAndEndAFlowWhenTheyClose) {
  Fixture f;
  ASSERT_TRUE(f.show("https://app.kob.test/"));
  f.platform.start_connect(std::nullopt, "gmail", "Gmail", [](auto) {});
  EXPECT_TRUE(f.platform.on_new_window("https://anything.example/authorize"));
  EXPECT_FALSE(f.platform.on_new_window("http://anything.example/"));
  EXPECT_EQ(f.platform.on_popup_navigation("kob-popup-0", "https://anything.example/"),
            NavDecision::allow);
  // A pop-up's frames keep their pages too; its main frame's http page goes to the browser.
  f.browser.clear();
  EXPECT_EQ(f.platform.on_popup_navigation("kob-popup-0", "http://anything.example/"),
            NavDecision::judge_response);
  EXPECT_EQ(f.browser, std::vector<std::string>{});
  EXPECT_FALSE(f.platform.on_popup_main_response("kob-popup-0", "http://anything.example/"));
  EXPECT_EQ(f.browser, (std::vector<std::string>{"http://anything.example/"}));
  f.browser.clear();
  f.platform.on_popup_new_window("https://another.example/");
  EXPECT_EQ(f.browser, (std::vector<std::string>{"https://another.example/"}));

  // A provider link reaching a pop-up goes to the browser and closes the pop-up.
  f.shell.labels.push_back("kob-popup-0");
  EXPECT_EQ(f.platform.on_popup_navigation("kob-popup-0", "https://int.test/link/abc"),
            NavDecision::refuse);
  EXPECT_EQ(f.platform.connect_stage(), ConnectStage::browser);
  EXPECT_FALSE(f.shell.has_window("kob-popup-0"));

  f.platform.start_connect(std::nullopt, "gmail", "Gmail", [](auto) {});
  f.platform.on_popup_destroyed("kob-popup-1");
  EXPECT_EQ(f.platform.connect_stage(), ConnectStage::closed);
}

TEST(PlatformSession, APageStillLoadingThroughASignOutKeepsNothingAfterIt) {
  Fixture f;
  f.shell.labels.emplace_back(kPlatformLabel);
  f.shell.jar = {
      WebCookie{.name = "kob_session", .value = "1", .domain = ".kob.test", .path = std::nullopt}};
  const std::string page = "https://app.kob.test/velmor_plus/home";

  // Its answer came before the sign-out, its end after: the session it holds is the signed-out one.
  EXPECT_TRUE(f.platform.on_main_response(page));
  f.keeper->forget();
  f.platform.on_page_finished(page);
  EXPECT_TRUE(f.keeper->load_for_restore().empty());
  EXPECT_EQ(std::ranges::count(f.window_log, std::string("session kept: kob_session")), 0);

  // A page loaded after the sign-out keeps its own session.
  EXPECT_TRUE(f.platform.on_main_response(page));
  f.platform.on_page_finished(page);
  ASSERT_EQ(f.keeper->load_for_restore().size(), 1u);
  EXPECT_EQ(std::ranges::count(f.window_log, std::string("session kept: kob_session")), 1);
}

}  // namespace
}  // namespace larkspur::kob
