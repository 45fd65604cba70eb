#include "kob/connections_reader.hpp"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "hub/test_tls.hpp"

namespace larkspur::kob {
namespace {

using hub::testing::TestAuthority;

// The platform's pages on loopback https: a page needs the session cookie, else it sends the
// reader to the sign-in host; the switcher's link sets the organization's cookie.
class FakePlatform {
 public:
  struct Seen {
    std::string path, accept, agent, cookie;
  };

  explicit FakePlatform(const TestAuthority& ca)
      : cert_(ca.issue("DNS:app.kob.localhost,DNS:login.kob.localhost")),
        server_(cert_.cert.get(), cert_.key.get()) {
    auto page = [this](std::string marker) {
      return [this, marker](const httplib::Request& req, httplib::Response& res) {
        note(req);
        if (req.get_header_value("Cookie").find("kob_session=1") == std::string::npos) {
          res.status = 302;
          res.set_header("Location",
                         "https://login.kob.localhost:" + std::to_string(port_) + "/in");
          return;
        }
        const bool acme = req.get_header_value("Cookie").find("org=acme") != std::string::npos;
        res.set_content("<div class=\"" + (no_markers ? std::string("x") : marker) + "\">" +
                            (acme ? "acme" : "home") + "</div>",
                        "text/html");
      };
    };
    server_.Get("/velmor_plus/unified_tools/content", page("connections-filter"));
    server_.Get("/velmor_plus/connections", [this, page](const httplib::Request& req,
                                                         httplib::Response& res) {
      if (!old_to_http) return page("connections_side_panel")(req, res);
      note(req);
      res.status = 302;
      res.set_header("Location", "http://app.kob.localhost:" + std::to_string(port_) + "/x");
    });
    server_.Get("/velmor_plus/settings/integrations/batch_connection_status",
                [this](const httplib::Request& req, httplib::Response& res) {
                  note(req);
                  res.set_content(status_body, "application/json");
                });
    server_.Get("/velmor_plus/organization_switcher", [this](const httplib::Request& req,
                                                             httplib::Response& res) {
      note(req);
      res.set_content(
          R"(<a class="x" href="/velmor_plus/organization_switcher/update/42" data-y="1" aria-label="Switch organization: Acme &amp; Co">Acme</a>)"
          R"(<a href="/velmor_plus/organization_switcher/update/4x" aria-label="Switch organization: Bad">Bad</a>)",
          "text/html");
    });
    server_.Get("/velmor_plus/organization_switcher/update/42",
                [this](const httplib::Request& req, httplib::Response& res) {
                  note(req);
                  res.set_header("Set-Cookie", "org=acme; Path=/; Secure");
                  res.set_content("switched", "text/html");
                });
    server_.Get("/in", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_content("sign in", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakePlatform() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  bool no_markers = false;
  bool old_to_http = false;
  std::string status_body = R"({"gmail":{"connected":true}})";

 private:
  void note(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back(Seen{req.path, req.get_header_value("Accept"),
                         req.get_header_value("User-Agent"), req.get_header_value("Cookie")});
  }

  hub::testing::TestCertificate cert_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

WebCookie cookie(std::string name, std::string value, std::string domain) {
  return WebCookie{std::move(name), std::move(value), std::move(domain), "/", true, true, false};
}

class Reader : public ::testing::Test {
 protected:
  Reader() : platform_(ca_) {
    hosts_.platform_domain = "kob.localhost";
    hosts_.web_app = "app.kob.localhost:" + std::to_string(platform_.port());
    hosts_.sign_in = "login.kob.localhost";
    hosts_.identity_domain = "id.localhost";
  }

  std::expected<nlohmann::ordered_json, std::string> read(std::optional<std::string> org = {}) {
    ReaderDeps deps{.hosts = hosts_};
    deps.ensure_window = [this]() -> std::expected<bool, std::string> { return created_now; };
    deps.read_cookies = [this]() -> std::expected<std::vector<WebCookie>, std::string> {
      ++reads;
      if (reads <= empty_reads) return std::vector<WebCookie>{};
      return cookies;
    };
    deps.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
    deps.window_log = [this](std::string_view t) { window_log.emplace_back(t); };
    deps.launch_line = [this](std::string_view t) { launch.emplace_back(t); };
    deps.log_timing = [this](store::LaunchTimer&& t, std::string_view d) {
      launch.push_back(t.label + " " + std::string(d));
    };
    deps.http.ca_pem = ca_.pem();
    return read_kob_connections(deps, org);
  }

  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& s : platform_.seen())
      out.push_back(s.path);
    std::ranges::sort(out);
    return out;
  }

  TestAuthority ca_;
  FakePlatform platform_;
  KobHosts hosts_;
  std::vector<WebCookie> cookies{cookie("kob_session", "1", ".kob.localhost"),
                                 cookie("idp", "2", "x.id.localhost"),
                                 cookie("other", "3", "api.kob.localhost")};
  bool created_now = false;
  int empty_reads = 0, reads = 0, sleeps = 0;
  std::vector<std::string> window_log, launch;
};

TEST_F(Reader, ReadsBothLayoutsAndTheStatusesWithThePlatformCookiesOnly) {
  auto r = read();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      r->dump(),
      R"({"agentApps":"<div class=\"connections-filter\">home</div>","connections":"<div class=\"connections_side_panel\">home</div>","connectionStatus":{"gmail":{"connected":true}}})");
  const auto seen = platform_.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.cookie, "kob_session=1");
    EXPECT_EQ(s.agent, kPlatformUserAgent);
    EXPECT_EQ(s.accept,
              s.path.ends_with("batch_connection_status") ? "application/json" : "text/html");
  }
  EXPECT_EQ(window_log.front(), "connections: 1 cookies for KOB (kob_session)");
  EXPECT_EQ(
      window_log.back(),
      "connections: layout: read the new Agent Apps layout (Tools & Integrations \xe2\x80\xba "
      "Connections) and the old Connections layout (Create connection)");
  EXPECT_NE(std::ranges::find(window_log,
                              "connections: GET /velmor_plus/connections -> 200 OK https://"
                              "app.kob.localhost/velmor_plus/connections"),
            window_log.end());
  EXPECT_EQ(launch, (std::vector<std::string>{"kob connections: window and cookies 1 cookies",
                                              "kob connections: read ok"}));
  EXPECT_EQ(sleeps, 0);
}

TEST_F(Reader, PagesThatEndAtTheSignInHostMeanSignedOut) {
  cookies = {cookie("idp", "2", "x.id.localhost")};
  auto r = read();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "kob_signed_out");
  EXPECT_NE(std::ranges::find(window_log,
                              "connections: the old Connections layout (Create connection): not "
                              "read (kob_signed_out)"),
            window_log.end());
  EXPECT_EQ(window_log.back(), "connections: layout: neither found (kob_signed_out)");
  EXPECT_EQ(launch.back(), "kob connections: read signed out");
}

TEST_F(Reader, JudgesEachPageByItsPathAndMarker) {
  platform_.no_markers = true;
  platform_.old_to_http = true;  // a redirect to plain http is not followed
  platform_.status_body = "[1]";
  auto r = read();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "kob_connections_unavailable");
  const std::vector<std::string> notes(window_log.end() - 4, window_log.end());
  EXPECT_EQ(notes[0],
            "connections: the new Agent Apps layout (Tools & Integrations \xe2\x80\xba "
            "Connections): /velmor_plus/unified_tools/content has no \"connections-filter\" "
            "markup: KOB may have changed the page");
  EXPECT_TRUE(notes[1].starts_with(
      "connections: the old Connections layout (Create connection): not read ("))
      << notes[1];
  EXPECT_EQ(notes[2],
            "connections: statuses: /velmor_plus/settings/integrations/batch_connection_status "
            "answered no JSON object: KOB may have changed it");
  EXPECT_EQ(notes[3], "connections: layout: neither found (kob_connections_unavailable)");
  EXPECT_EQ(launch.back(), "kob connections: read error");
}

TEST_F(Reader, SwitchesToTheOrganizationFirstAndCarriesItsCookie) {
  auto r = read("Acme & Co");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["agentApps"], "<div class=\"connections-filter\">acme</div>");
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "/velmor_plus/connections",
                         "/velmor_plus/connections",
                         "/velmor_plus/organization_switcher",
                         "/velmor_plus/organization_switcher/update/42",
                         "/velmor_plus/settings/integrations/batch_connection_status",
                         "/velmor_plus/settings/integrations/batch_connection_status",
                         "/velmor_plus/unified_tools/content",
                         "/velmor_plus/unified_tools/content",
                     }));
  EXPECT_NE(std::ranges::find(launch, "kob connections: switching organization"), launch.end());
}

TEST_F(Reader, AnOrganizationWithoutASwitchLinkReadsTheCurrentOne) {
  // "Bad" has a link whose path doesn't end in digits: it isn't followed either.
  for (std::string org : {"Nobody", "Bad"}) {
    auto r = read(org);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["connections"], "<div class=\"connections_side_panel\">home</div>");
  }
  EXPECT_EQ(platform_.seen().size(), 8u);  // four a call
}

TEST_F(Reader, ANewWindowIsGivenTimeForItsCookies) {
  created_now = true;
  empty_reads = 3;
  ASSERT_TRUE(read());
  EXPECT_EQ(sleeps, 3);
  // A window that stays empty is waited for 40 times, then read as it is.
  reads = 0;
  empty_reads = 1000;
  sleeps = 0;
  EXPECT_EQ(read().error(), "kob_signed_out");
  EXPECT_EQ(sleeps, 40);
  // An existing window is never waited for.
  created_now = false;
  reads = 0;
  sleeps = 0;
  EXPECT_FALSE(read());
  EXPECT_EQ(sleeps, 0);
}

TEST(OrgSwitchLinks, FindsTheLinkLabelledForTheOrganizationOnly) {
  const std::string body =
      R"(<p><a href="/velmor_plus/organization_switcher/update/7" aria-label="Switch organization: O&#39;Neil &lt;3&gt; &quot;x&quot;">x</a>)"
      R"(<a id=1 aria-label="Switch organization: NoHref">y</a></p>)";
  EXPECT_EQ(read_org_switch_links(body, "O'Neil <3> \"x\""),
            "/velmor_plus/organization_switcher/update/7");
  EXPECT_EQ(read_org_switch_links(body, "NoHref"), std::nullopt);
  EXPECT_EQ(read_org_switch_links(body, "Other"), std::nullopt);
  EXPECT_EQ(
      read_org_switch_links(
          R"(<a href="/velmor_plus/organization_switcher/update/" aria-label="Switch organization: A">)",
          "A"),
      std::nullopt);
}

TEST(AssembleConnections, AcceptsOneLayoutAndNeverFailsOnStatuses) {
  KobHosts hosts;
  auto page = [](std::string url, std::string body) {
    return PageAnswer(FetchedPage{std::move(url), 200, "OK", std::move(body)});
  };
  const Fetched apps{"/velmor_plus/unified_tools/content?tab=agent_apps",
                     page("https://h/velmor_plus/unified_tools", "connections-filter")};
  const Fetched old{"/velmor_plus/connections",
                    page("https://h/velmor_plus/connections", "<i id=connections_side_panel>")};
  const Fetched status{"/velmor_plus/settings/integrations/batch_connection_status",
                       std::unexpected(std::string("timed out"))};
  auto out = assemble_kob_connections(apps, old, status, hosts);
  ASSERT_TRUE(out.result);
  EXPECT_EQ((*out.result)["agentApps"], nullptr);
  EXPECT_EQ((*out.result)["connectionStatus"], nullptr);
  EXPECT_EQ(
      out.notes,
      (std::vector<std::string>{
          "the new Agent Apps layout (Tools & Integrations \xe2\x80\xba Connections): expected "
          "/velmor_plus/unified_tools/content, KOB answered /velmor_plus/unified_tools: not in "
          "this organization, or moved",
          "statuses: not read (timed out)",
          "layout: read the old Connections layout (Create connection)",
      }));
  // A trailing "/" is another path.
  const Fetched slash{"/velmor_plus/connections",
                      page("https://h/velmor_plus/connections/", "connections_side_panel")};
  EXPECT_FALSE(assemble_kob_connections(apps, slash, status, hosts).result);
}

}  // namespace
}  // namespace larkspur::kob
