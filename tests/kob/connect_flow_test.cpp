/*
 * Feeds a ConnectFlow the page loads, provider links, reports and window closing of one connection
 * attempt and checks the stage it reaches. Flow gathers what comes out: log lines, and the
 * addresses meant for the system browser. Each attempt begins with start(), which stores a goal
 * and forgets the previous attempt; track() then moves the stage according to the kind of host
 * loaded. The goal, the injected page script and the wording of reports are checked as exact text.
 */
#include "kob/connect_flow.hpp"

#include <gtest/gtest.h>

namespace larkspur::kob {
namespace {

KobHosts test_hosts() {
  KobHosts h;
  h.platform_domain = "kob.test";
  // The only host with a port. Pages at app.kob.test without it still count as the web app in
  // these tests, and the page script gets the name alone.
  h.web_app = "app.kob.test:8443";
  h.sign_in = "login.kob.test";
  h.identity_domain = "id.test";
  h.identity_hosted_domain = "idhosted.test";
  h.integration_domain = "int.test";
  return h;
}

// flow is declared last because it is built from hosts and its callbacks write to log and outside.
// Those callbacks hold this, so a Flow must not be moved.
struct Flow {
  KobHosts hosts = test_hosts();
  std::vector<std::string> log;
  std::vector<std::string> outside;
  ConnectFlow flow{hosts, [this](std::string_view l) { log.emplace_back(l); },
                   [this](const Url& u) { outside.push_back(u.serialize()); }};

  // Dereferences the parse result unchecked, so callers have to pass well-formed addresses.
  void load(std::string_view url) { flow.track(*parse_url(url)); }
};

TEST(ConnectGoal, IsCompactWithItsThreeMembersAndChecksTheSlug) {
  EXPECT_EQ(build_connect_goal(std::nullopt, "google_drive", "Google Drive").value(),
            R"({"name":"Google Drive","org":null,"slug":"google_drive"})");
  // An empty organization stays an empty string and is not turned into null. A missing slug is
  // allowed, whereas an empty one is refused below.
  EXPECT_EQ(build_connect_goal("", std::nullopt, std::nullopt).value(),
            R"({"name":null,"org":"","slug":null})");
  for (std::string bad : {"Google-Drive", "", "gmail!", "Gmail"})
    EXPECT_EQ(build_connect_goal(std::nullopt, bad, "x").error(), "not an KOB application: " + bad);
  // The goal is already JSON and is encoded once more as a script string. Its quotes gain a
  // backslash, and the \" around B becomes \\\", so the page reads back exactly the text given
  // here.
  EXPECT_EQ(store_connect_goal(R"({"name":"A \"B\""})"),
            R"(sessionStorage.setItem("larkspur-connect", "{\"name\":\"A \\\"B\\\"\"}");)");
}

TEST(ConnectStage, FollowsThePagesAsTheTableSays) {
  struct Case {
    std::vector<std::string_view> loads;
    ConnectStage stage;
  };
  // Each row loads its addresses in order into a fresh flow. A sign-in page leaves a flow that has
  // just started as it is, but between two provider pages it leads to returned at the second one.
  const Case cases[] = {
      {{}, ConnectStage::started},
      {{"https://app.kob.test/velmor_plus/unified_tools"}, ConnectStage::started},
      {{"https://int.test/authorize"}, ConnectStage::authorizing},
      // the sign-in services keep started (Google's and the identity provider's pages) ...
      {{"https://accounts.google.co.uk/signin", "https://x.id.test/",
        "https://accounts.youtube.com/"},
       ConnectStage::started},
      // ... while Microsoft's sign-in pages count as outside pages
      {{"https://login.live.com/"}, ConnectStage::authorizing},
      // back from an outside page: returned; back from the provider alone: still authorizing
      {{"https://mail.example.test/consent", "https://app.kob.test/x"}, ConnectStage::returned},
      {{"https://int.test/a", "https://app.kob.test/x"}, ConnectStage::authorizing},
      {{"https://int.test/a", "https://x.id.test/", "https://int.test/cb"}, ConnectStage::returned},
      // http pages and other schemes change nothing
      {{"http://mail.example.test/", "about:blank"}, ConnectStage::started},
  };
  for (const auto& c : cases) {
    Flow f;
    f.flow.start("{}");
    for (auto url : c.loads)
      f.load(url);
    EXPECT_EQ(f.flow.stage(), c.stage) << (c.loads.empty() ? "no load" : c.loads.back());
  }
}

TEST(ConnectStage, LogsLayoutsAndChanges) {
  Flow f;
  f.flow.start("{}");
  f.load("https://app.kob.test/velmor_plus/unified_tools?tab=agent_apps");
  f.load("https://app.kob.test/velmor_plus/connections");
  // The log line for this load has host and path only; the query is dropped, so the code in it
  // does not reach the log.
  f.load("https://mail.example.test/consent?code=secret");
  // The second visit to this page logs the return and does not repeat the layout line.
  f.load("https://app.kob.test/velmor_plus/connections");
  EXPECT_EQ(f.log, (std::vector<std::string>{
                       "connect: on the new Agent Apps layout (Tools & Integrations \xe2\x80\xba "
                       "Connections) at /velmor_plus/unified_tools",
                       "connect: on the old Connections layout (Create connection) at "
                       "/velmor_plus/connections",
                       "connect: Authorizing at mail.example.test/consent",
                       "connect: Returned at app.kob.test/velmor_plus/connections",
                   }));
}

TEST(ConnectStage, ProviderLinkGoesToTheBrowserOnceInARow) {
  Flow f;
  f.flow.start("{}");
  const auto link = *parse_url("https://connect.int.test/link/ab-C_9?x=1");
  EXPECT_TRUE(f.flow.take_provider_link_outside(link));
  // The repeated link is still reported as taken, so the caller treats it like the first, but the
  // browser is not opened again and nothing more is logged.
  EXPECT_TRUE(f.flow.take_provider_link_outside(link));
  EXPECT_EQ(f.outside, (std::vector<std::string>{"https://connect.int.test/link/ab-C_9?x=1"}));
  EXPECT_EQ(f.flow.stage(), ConnectStage::browser);
  EXPECT_EQ(f.log, (std::vector<std::string>{
                       "connect: Browser at connect.int.test/link/ab-C_9: finishing in the system "
                       "browser"}));
  // Not provider links: another host, a port, another path, a character outside the set.
  for (std::string_view other :
       {"https://int.example/link/a", "https://int.test:444/link/a", "https://int.test/link/",
        "https://int.test/links/a", "https://int.test/link/a.b", "http://int.test/link/a"})
    EXPECT_FALSE(f.flow.take_provider_link_outside(*parse_url(other))) << other;
  // A new flow forgets the last link: it opens again.
  f.flow.start("{}");
  EXPECT_TRUE(f.flow.take_provider_link_outside(link));
  EXPECT_EQ(f.outside.size(), 2u);
}

// started and authorizing become closed. returned and browser stay, because by then the attempt
// has come back or gone on outside the window.
TEST(ConnectStage, ClosingEndsOnlyAFlowUnderWay) {
  for (auto [loads, expected] : std::vector<std::pair<std::vector<std::string_view>, ConnectStage>>{
           {{}, ConnectStage::closed},
           {{"https://int.test/a"}, ConnectStage::closed},
           {{"https://mail.example.test/", "https://app.kob.test/"}, ConnectStage::returned},
       }) {
    Flow f;
    f.flow.start("{}");
    for (auto u : loads)
      f.load(u);
    f.flow.mark_closed();
    EXPECT_EQ(f.flow.stage(), expected);
  }
  Flow browser;
  browser.flow.start("{}");
  // The browser stage cannot be reached through load(), so this case stands apart from the table.
  browser.flow.take_provider_link_outside(*parse_url("https://int.test/link/a"));
  browser.flow.mark_closed();
  EXPECT_EQ(browser.flow.stage(), ConnectStage::browser);
}

TEST(ConnectReport, MovesAStartedFlowAndCleansItsPlace) {
  Flow f;
  f.flow.start("{}");
  // The first at wins over the second. It decodes to /velmor_plus/x?y=1, and cleaning drops the ?
  // and the =, which leaves /velmor_plus/xy1.
  f.flow.handle_report(*parse_url(
      "https://app.kob.test/__larkspur/connect/moved?at=%2Fvelmor_plus%2Fx%3Fy%3D1&at=other"));
  EXPECT_EQ(f.flow.stage(), ConnectStage::moved);
  ASSERT_EQ(f.log.size(), 1u);
  EXPECT_EQ(f.log[0],
            "connect: Moved at /velmor_plus/xy1: KOB kept the window on neither its Agent Apps "
            "page (/velmor_plus/unified_tools?tab=agent_apps) nor its old Connections page "
            "(/velmor_plus/connections); it may have moved them");

  Flow offered;
  offered.flow.start("{}");
  // The place is cut to 120 of its 200 characters, so a page cannot fill the log through a report.
  offered.flow.handle_report(*parse_url("https://app.kob.test/__larkspur/connect/not_offered?at=" +
                                        std::string(200, 'a')));
  EXPECT_EQ(offered.flow.stage(), ConnectStage::not_offered);
  EXPECT_EQ(offered.log.at(0), "connect: NotOffered at " + std::string(120, 'a') +
                                   ": KOB's Connections, in the layouts this organization has, "
                                   "don't offer the app");

  // In any other stage a report changes nothing and says nothing; an unknown one is only logged.
  Flow late;
  late.flow.start("{}");
  late.load("https://mail.example.test/");
  late.load("https://app.kob.test/");
  // Removes the lines of the two loads, so that only what the reports write is compared.
  late.log.clear();
  late.flow.handle_report(*parse_url("https://app.kob.test/__larkspur/connect/moved?at=/x"));
  // An unknown report is logged even in this stage, with its place cleaned as well: the angle
  // brackets of /x<y> are gone.
  late.flow.handle_report(*parse_url("https://app.kob.test/__larkspur/connect/gone?at=/x<y>"));
  EXPECT_EQ(late.flow.stage(), ConnectStage::returned);
  EXPECT_EQ(late.log, (std::vector<std::string>{"connect: unknown report at /xy"}));
}

TEST(ConnectFlowState, StartAndResetReplaceGoalAndStage) {
  Flow f;
  f.flow.start("one");
  f.flow.start("two");
  f.load("https://mail.example.test/");
  f.flow.start("three");  // a new start clears what the last flow saw outside
  // Had the outside page of the previous attempt been remembered, this load would give returned.
  f.load("https://app.kob.test/");
  EXPECT_EQ(f.flow.stage(), ConnectStage::started);
  // The goal survives page loads and is handed out once, so a second take finds nothing. Only the
  // last of the three started goals is kept.
  EXPECT_EQ(f.flow.take_pending_goal(), "three");
  EXPECT_EQ(f.flow.take_pending_goal(), std::nullopt);
  f.flow.start("four");
  // Unlike start(), reset() leaves no goal behind and goes to idle.
  f.flow.reset();
  EXPECT_EQ(f.flow.stage(), ConnectStage::idle);
  EXPECT_EQ(f.flow.take_pending_goal(), std::nullopt);
  EXPECT_EQ(stage_text(ConnectStage::not_offered), "not_offered");
}

TEST(ConnectPageScript, NamesTheWebAppHostAsALiteral) {
  const auto script = connect_page_script(test_hosts());
  // Without the 8443 of test_hosts().
  EXPECT_NE(script.find(R"(const HOST = "app.kob.test";)"), std::string::npos);
  EXPECT_EQ(script.find("__WEB_APP_HOST__"), std::string::npos);
}

}  // namespace
}  // namespace larkspur::kob
