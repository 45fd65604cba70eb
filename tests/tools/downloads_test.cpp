// fs.save: the address rule, the link checks, link downloads over a scripted network and over
// real TLS on loopback, chat files from the stand-in Hub, and the undo of a save.
#include "tools/downloads.hpp"

#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "devhub/devhub.hpp"
#include "hub/test_tls.hpp"
#include "tools/changes.hpp"
#include "workspace_fixture.hpp"

namespace larkspur::tools {
namespace {

using test::Workspace;

// Drives the download code from its pure checks up to whole transfers, each into a fresh Workspace
// folder, and compares both the outcome and what is on disk afterwards. download_link reaches the
// network only through a LinkNetwork, a set of replaceable functions for lookup, fetch and the
// public-address test. Scripted and TlsLinks each build one from lambdas that point back into the
// fixture, so the fixture has to outlive the call. Time is an argument as well: most link tests
// pass 1000, which is also the expiry that link_args writes.
TEST(PublicAddress, RefusesEveryPrivateAndReservedForm) {
  const std::vector<std::pair<const char*, bool>> cases = {
      // IPv4 edges
      {"8.8.8.8", true},
      {"172.15.255.255", true},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"223.255.255.255", true},
      {"224.0.0.0", false},
      {"255.255.255.255", false},
      {"127.0.0.1", false},
      {"10.1.2.3", false},
      {"169.254.1.1", false},
      {"192.168.1.1", false},
      {"0.0.0.0", false},
      {"198.18.0.1", false},
      {"192.0.2.5", false},
      {"203.0.113.9", false},
      // IPv6, mapped and embedded forms
      {"2606:4700::1111", true},
      {"::1", false},
      {"::", false},
      {"fc00::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"::ffff:192.168.1.1", false},
      {"::ffff:8.8.8.8", true},
      {"2001:db8::1", false},
      {"2001::1", false},
      {"2002:c0a8:101::1", false},
      {"64:ff9b::a00:1", false},
      {"::127.0.0.1", false},
      // not an address
      {"localhost", false},
      {"", false},
      {"fe80::1%eth0", false},
  };
  for (const auto& [address, is_public] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(is_public_address(address), is_public);
  }
}

TEST(CheckLinkUrl, AcceptsOnlyHttpsOnItsStandardPortWithoutCredentials) {
  // An explicit :443 is accepted because it is the https default, while a user name alone or a
  // password alone is enough for a refusal. The messages are compared in full, so rewording one in
  // the code means changing it here.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://files.example/a.zip", ""},
      {"https://files.example:443/a.zip", ""},
      {"https://[2606:4700::1111]/a", ""},
      {"http://files.example/a.zip", "only an https link is downloaded"},
      {"https://files.example:8443/a.zip",
       "only a link on the standard https port (443) is downloaded"},
      {"https://user@files.example/a", "a link with a user or a password in it is not downloaded"},
      {"https://:secret@files.example/a",
       "a link with a user or a password in it is not downloaded"},
      {"not a url", "not a link that can be downloaded"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    auto host = check_link_url(url);
    if (!*error) {
      EXPECT_TRUE(host);
    } else {
      // Has to be an ASSERT: error() may be read only when no value is held, and the fatal check
      // leaves the test before the next line would do so.
      ASSERT_FALSE(host);
      EXPECT_EQ(host.error().message, error);
    }
  }
  // The host comes back without its brackets, which is the form that is_public_address reads.
  EXPECT_EQ(check_link_url("https://[2606:4700::1111]/a").value(), "2606:4700::1111");
}

TEST(MaxDownload, ReadsTheSettingAsASizeText) {
  // Units are binary: 2K is 2 * 1024 = 2048, and 500 MiB is 500 shifted left by 20 bits. A text
  // that is no size, a zero and a negative number all fall back to 2,147,483,648 bytes (2 GiB),
  // the same as an unset variable.
  const std::vector<std::pair<const char*, std::uint64_t>> cases = {
      {"1048576", 1'048'576}, {"2K", 2048}, {"500 MiB", 500ull << 20}, {"lots", 2'147'483'648},
      {"0", 2'147'483'648}, {"-5", 2'147'483'648},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    ::setenv("LARKSPUR_MAX_DOWNLOAD", text, 1);
    // A non-fatal check, so a failing case still reaches the unsetenv below. The variable belongs
    // to the whole process and would otherwise change the limit for later tests.
    EXPECT_EQ(max_download_bytes(), want);
  }
  ::unsetenv("LARKSPUR_MAX_DOWNLOAD");
  EXPECT_EQ(max_download_bytes(), 2'147'483'648u);
}

TEST(Megabytes, RoundsToTheNearestMebibyteHalvesUp) {
  // 1,572,864 is exactly 1.5 MiB and goes up to 2, while 524,287 is one byte short of half and
  // goes down to 0. This is why the tests with a limit of a few bytes expect "0 MB" in their
  // messages.
  EXPECT_EQ(megabytes(1'572'864), "2 MB");
  EXPECT_EQ(megabytes(524'287), "0 MB");
  EXPECT_EQ(megabytes(3 * 1'048'576), "3 MB");
}

// A network of scripted answers: each URL gives a status, headers and chunks.
struct Scripted {
  struct Answer {
    // Every parameter has a default, which gives the map's operator[] the default constructor it
    // needs and lets a case write only the leading values. {302, "/b"} is a redirect, and {200,
    // {}, 5, {"he", "llo"}} is a body announced as 5 bytes and sent in two chunks.
    Answer(long s = 200, std::optional<std::string> loc = {}, std::optional<std::uint64_t> len = {},
           std::vector<std::string> ch = {}, hub::LinkFetchEnd e = hub::LinkFetchEnd::complete,
           std::string err = {})
        : status(s),
          location(std::move(loc)),
          length(len),
          chunks(std::move(ch)),
          end(e),
          error(std::move(err)) {}
    long status;
    std::optional<std::string> location;
    std::optional<std::uint64_t> length;
    std::vector<std::string> chunks;
    // How the fetch ends once the chunks are through; head_timeout is the exception, as it ends
    // the fetch before the head.
    hub::LinkFetchEnd end;
    std::string error;
  };
  // Names that resolve, with their addresses. A name not listed here fails its lookup, so clearing
  // the map makes every name unknown.
  std::map<std::string, std::vector<std::string>> hosts{{"files.example", {"93.184.216.34"}}};
  // Keyed by the full URL after a redirect is resolved; a URL without an entry behaves like a
  // server that can't be reached.
  std::map<std::string, Answer> answers;
  // The URLs asked for, in order, including those without a scripted answer.
  std::vector<std::string> fetched;

  // The lambdas hold this object's address, so the result can be used only while this Scripted
  // lives, and later changes to hosts and answers show through it. is_public is left as
  // LinkNetwork sets it up.
  LinkNetwork network() {
    LinkNetwork n;
    n.lookup =
        [this](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
      auto it = hosts.find(host);
      if (it == hosts.end()) return std::unexpected(host + ": Name or service not known");
      return it->second;
    };
    n.fetch = [this](const std::string& url, const std::vector<std::string>&, const auto& on_head,
                     const auto& on_chunk) -> hub::LinkFetchResult {
      // Recorded before the answer is looked up, so even a request that then fails leaves a trace.
      fetched.push_back(url);
      auto it = answers.find(url);
      if (it == answers.end()) return {hub::LinkFetchEnd::failed, "Could not connect to server"};
      const Answer& a = it->second;
      // No head ever came, so on_head isn't called and the status of such an answer is never seen.
      if (a.end == hub::LinkFetchEnd::head_timeout) return {a.end, {}};
      // A false from either callback ends the fetch as stopped, and nothing more is delivered. The
      // code under test can thus turn a body away on its head alone, before the first chunk.
      if (!on_head(hub::LinkHead{a.status, a.location, a.length}))
        return {hub::LinkFetchEnd::stopped, {}};
      for (const auto& c : a.chunks)
        if (!on_chunk(c)) return {hub::LinkFetchEnd::stopped, {}};
      // Reported after all chunks, so an answer with one chunk and a failed end plays a connection
      // that breaks in the middle of the body.
      return {a.end, a.error};
    };
    return n;
  }
};

// The expiry equals the time of 1000 that the tests pass in, so their successes also show that a
// ticket still holds in its last second; 999 is refused below.
Json link_args(const std::string& url, const std::string& path = "downloads/report.tgz") {
  return {{"url", url}, {"ticket", "t-1"}, {"expires_at", 1000}, {"path", path}};
}

// Every name under the folder, to show that nothing was left.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  // Folders are listed as well as files, so a parent folder made for a download shows up in the
  // result.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out.push_back(e.path().lexically_relative(folder).string());
  // Directory iteration has no fixed order, and callers compare the result with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DownloadLink, RefusesWhatTheTicketAndPathDontAllowBeforeAnyRequest) {
  Workspace ws;
  ws.put("taken.txt", "mine");
  Scripted net;
  struct Case {
    const char* what;
    Json args;
    // Null where only the refusal matters and the wording is left open.
    const char* error;
  };
  const std::string url = "https://files.example/r.tgz";
  const std::vector<Case> cases = {
      {"no ticket",
       {{"url", url}, {"path", "a"}},
       "a link is downloaded only with the Larkspur server's ticket for it"},
      {"a ticket as a number",
       {{"url", url}, {"ticket", 5}, {"expires_at", 1000}, {"path", "a"}},
       "a link is downloaded only with the Larkspur server's ticket for it"},
      {"a ticket only",
       {{"ticket", "t"}, {"expires_at", 1000}, {"path", "a"}},
       "the ticket came without its link"},
      {"expired",
       {{"url", url}, {"ticket", "t"}, {"expires_at", 999}, {"path", "a"}},
       "the download's ticket expired: read the file with the app again"},
      {"a fraction",
       {{"url", url}, {"ticket", "t"}, {"expires_at", 1000.5}, {"path", "a"}},
       "the download's ticket expired: read the file with the app again"},
      {"negative",
       {{"url", url}, {"ticket", "t"}, {"expires_at", -1}, {"path", "a"}},
       "the download's ticket expired: read the file with the app again"},
      {"a text",
       {{"url", url}, {"ticket", "t"}, {"expires_at", "1000"}, {"path", "a"}},
       "the download's ticket expired: read the file with the app again"},
      {"taken", link_args(url, "taken.txt"), "taken.txt exists: pick another path"},
      {"a secret name", link_args(url, ".env"), nullptr},
      {"outside", link_args(url, "../x"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The network has no scripted answers: a request that got past the checks would end in a
    // connection error, not a refusal, and would also appear in net.fetched.
    auto r = download_link(ws.folder(), c.args, std::nullopt, 1000, net.network(), {});
    EXPECT_EQ(r.kind, CallOutcome::Kind::refused) << r.message;
    if (c.error) {
      EXPECT_EQ(r.message, c.error);
    }
  }
  EXPECT_TRUE(net.fetched.empty());
  EXPECT_EQ(ws.read("taken.txt"), "mine");
}

TEST(DownloadLink, FollowsCheckedRedirectsAndStopsAtTheirLimits) {
  struct Case {
    const char* what;
    // Changes a network that already answers the first URL with "hello", so a case states only
    // what differs.
    std::function<void(Scripted&)> arrange;
    CallOutcome::Kind kind;
    std::string message;  // a prefix
  };
  const std::string a = "https://files.example/a";
  const std::vector<Case> cases = {
      {"three redirects, one relative",
       [&](Scripted& n) {
         n.answers[a] = {302, "/b"};
         n.answers["https://files.example/b"] = {301, "https://files.example/c"};
         n.answers["https://files.example/c"] = {307, "d"};
         n.answers["https://files.example/d"] = {200, {}, 5, {"he", "llo"}};
       },
       CallOutcome::Kind::value, ""},
      {"a fourth redirect",
       [&](Scripted& n) {
         n.answers[a] = {302, "/b"};
         n.answers["https://files.example/b"] = {302, "/c"};
         n.answers["https://files.example/c"] = {302, "/d"};
         // The request for /d is allowed as the third redirect, and its own 302 would be the
         // fourth. /e has no answer, so following it would give a connection error instead of the
         // expected message.
         n.answers["https://files.example/d"] = {302, "/e"};
       },
       CallOutcome::Kind::failed, "the link redirects more than 3 times"},
      {"a redirect to a private address",
       [&](Scripted& n) {
         // The address check runs again for each redirect. The target is a literal address that
         // hosts doesn't list, so the refusal has to come from the address itself, not from a
         // lookup, which would fail.
         n.answers[a] = {302, "https://10.0.0.7/x"};
       },
       CallOutcome::Kind::refused,
       "10.0.0.7 is a private or reserved address: links are downloaded only from the internet"},
      {"a redirect to http",
       [&](Scripted& n) {
         n.answers[a] = {302, "http://files.example/x"};
       },
       CallOutcome::Kind::refused, "only an https link is downloaded"},
      {"a name with a private address among its public ones",
       [&](Scripted& n) {
         // One private address is enough to refuse the name, even when a public one comes first.
         // The answer for the URL is still in place, so the download would succeed if the check
         // looked at the first address only.
         n.hosts["files.example"] = {"93.184.216.34", "127.0.0.1"};
       },
       CallOutcome::Kind::refused, "files.example is a private or reserved address"},
      {"an unknown name", [&](Scripted& n) { n.hosts.clear(); }, CallOutcome::Kind::failed,
       "couldn't find the link's server: files.example: Name or service not known"},
      {"a redirect without a Location", [&](Scripted& n) { n.answers[a] = {303}; },
       CallOutcome::Kind::failed, "the link answered 303 without saying where to"},
      {"forbidden", [&](Scripted& n) { n.answers[a] = {403}; }, CallOutcome::Kind::failed,
       "the link answered 403 (the app's link may have expired: read the file with the app again)"},
      {"a server error", [&](Scripted& n) { n.answers[a] = {500}; }, CallOutcome::Kind::failed,
       "the link answered 500"},
      {"no answer in time",
       [&](Scripted& n) {
         n.answers[a] = {0, {}, {}, {}, hub::LinkFetchEnd::head_timeout};
       },
       CallOutcome::Kind::failed, "the link's server didn't answer in time"},
      {"over the limit by its length",
       [&](Scripted& n) {
         // The limit in this test is 10 bytes, so an announced length of 11 is already too much.
         n.answers[a] = {200, {}, 11, {"0123456789A"}};
       },
       CallOutcome::Kind::refused, "the file is over 0 MB (LARKSPUR_MAX_DOWNLOAD): not downloaded"},
      {"over the limit without a length",
       [&](Scripted& n) {
         // Without a length only counting can tell: 5 bytes fit, and the next 6 make 11, over the
         // limit of 10.
         n.answers[a] = {200, {}, {}, {"01234", "56789A"}};
       },
       CallOutcome::Kind::refused, "the file is over 0 MB"},
      {"shorter than it said",
       [&](Scripted& n) {
         // The fetch itself ends as complete, so the shortfall shows only when the 4 bytes
         // received are compared with the 10 announced. Both round to 0 MB in the message.
         n.answers[a] = {200, {}, 10, {"0123"}};
       },
       CallOutcome::Kind::failed, "the download broke off at 0 MB of 0 MB"},
      {"a chunk that is an error",
       [&](Scripted& n) {
         n.answers[a] = {
             200, {}, {}, {"01"}, hub::LinkFetchEnd::failed, "Connection reset by peer"};
       },
       CallOutcome::Kind::failed, "the download broke off: Connection reset by peer"},
      {"a stall",
       [&](Scripted& n) {
         n.answers[a] = {200, {}, {}, {"01"}, hub::LinkFetchEnd::stalled};
       },
       CallOutcome::Kind::failed, "the download stalled (30 s without a byte)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    Scripted net;
    // Put in place before arrange runs, so cases that change only the hosts still have a working
    // answer behind the check they test.
    net.answers[a] = {200, {}, 5, {"hello"}};
    c.arrange(net);
    auto r = download_link(ws.folder(), link_args(a), std::nullopt, 1000, net.network(), {},
                           DownloadLimits{.max_link_bytes = 10});
    EXPECT_EQ(r.kind, c.kind) << r.message;
    EXPECT_TRUE(r.message.starts_with(c.message)) << r.message;
    if (r.is_ok()) {
      // For a link the name is the last part of the chosen path, and .tgz is reported as the
      // archive kind tar.gz.
      EXPECT_EQ(r.value, (Json{{"archive", "tar.gz"},
                               {"bytes", 5},
                               {"created", true},
                               {"name", "report.tgz"},
                               {"path", "downloads/report.tgz"},
                               {"source", "link"}}));
      EXPECT_EQ(ws.read("downloads/report.tgz"), "hello");
      EXPECT_EQ(fs::status(ws.folder() / "downloads/report.tgz").permissions() & fs::perms::all,
                fs::perms(0644));
    } else {
      // Nothing of the download is left, not even its temporary file.
      for (const auto& name : names_in(ws.folder()))
        EXPECT_EQ(name, "downloads") << name;
    }
  }
}

TEST(DownloadLink, ReportsProgressAtTheStartAndTheEnd) {
  Workspace ws;
  Scripted net;
  // 1.5 MiB in a single chunk, which the progress lines round up to 2 MB.
  net.answers["https://files.example/a"] = {200, {}, 1'572'864, {std::string(1'572'864, 'x')}};
  std::vector<std::string> lines;
  ToolContext context;
  DownloadServices services;
  // The shared copy still calls into net through its lambdas, so net has to stay alive until the
  // download returns.
  services.network = std::make_shared<LinkNetwork>(net.network());
  // This entry point is given no time by the caller, so the expiry has to lie far ahead instead of
  // being the usual 1000.
  auto r = download_to_folder(
      ws.folder(),
      Json{{"url", "https://files.example/a"},
           {"ticket", "t"},
           {"expires_at", 4102444800},
           {"path", "big.bin"}},
      std::nullopt, "s1",
      [&](std::string_view stream, std::string_view text) {
        EXPECT_EQ(stream, "stdout");
        lines.emplace_back(text);
      },
      services);
  ASSERT_TRUE(r.is_ok()) << r.message;
  // front() and back() need a line to exist, hence the fatal check. How many lines come between
  // the first and the last is left open.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "downloaded 0 MB of 2 MB\n");
  EXPECT_EQ(lines.back(), "downloaded 2 MB of 2 MB\n");
  EXPECT_FALSE(r.value.contains("archive"));
}

TEST(DownloadLink, IsLoggedForUndo) {
  Workspace ws;
  Scripted net;
  net.answers["https://files.example/a"] = {200, {}, 2, {"hi"}};
  // Passing a log folder is what turns logging on here; the other link tests pass nullopt and log
  // nothing.
  const fs::path changes = ws.root() / "changes";
  auto r = download_link(ws.folder(), link_args("https://files.example/a", "got.txt"), changes,
                         1000, net.network(), {});
  ASSERT_TRUE(r.is_ok()) << r.message;
  ASSERT_EQ(read_change_log(changes).size(), 1u);
  // The file was new, so there are no earlier contents to restore and undoing the save deletes it.
  ASSERT_TRUE(undo_change(changes, ws.folder(), "got.txt", false));
  EXPECT_FALSE(fs::exists(ws.folder() / "got.txt"));
}

// A real https server on loopback with a certificate for files.test, reached only through the
// address the check passed: files.test resolves nowhere, so a second lookup would fail.
class TlsLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = authority_.issue("DNS:files.test");
    // Built from raw pointers into cert_, which is declared before server_ and so is destroyed
    // after it.
    server_ = std::make_unique<httplib::SSLServer>(cert_.cert.get(), cert_.key.get());
    server_->Get("/file.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("PK-zip-bytes", "application/zip");
    });
    server_->Get("/to-private", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "https://192.168.1.10/file.zip");
    });
    // Announces 1000 bytes, sends 5 and gives up, so the client sees the body break off well short
    // of its length.
    server_->Get("/lies", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write("short", 5);
                                 return false;
                               });
    });
    server_->Get("/stalls", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](size_t, httplib::DataSink& sink) {
            sink.write("begun", 5);
            // Holds the connection open without sending more until the client leaves or the test
            // ends. Without the stopping_ check, this handler could keep the server from shutting
            // down.
            while (!stopping_ && sink.is_writable())
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
          });
    });
    // The port is chosen before the thread starts, so port_ is set by the time anyone reads it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits for the accept loop to run, so that stop() in TearDown ends a loop that has begun and
    // join() can return.
    while (!server_->is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // The flag goes first to release a handler still in /stalls, then the server stops, and the
    // join comes last: destroying a thread that is still joinable ends the program.
    stopping_ = true;
    server_->stop();
    thread_.join();
  }

  // The real fetch, with the loopback server declared public and everything else judged as ever.
  LinkNetwork network(std::chrono::milliseconds stall = std::chrono::seconds(30)) {
    LinkNetwork n;
    n.lookup = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
      if (host == "files.test") return std::vector<std::string>{"127.0.0.1"};
      if (host == "internal.test") return std::vector<std::string>{"10.0.0.5"};
      return hub::lookup_host(host);
    };
    hub::LinkFetchOptions options;
    options.ca_pem = authority_.pem();
    // The URLs name no port, since a link may use only 443; the server's actual port is slipped in
    // here, below the URL check.
    options.port = port_;
    options.stall = stall;
    // Captures options by value because the local is gone once network() returns.
    n.fetch = [options](const std::string& url, const std::vector<std::string>& addresses,
                        const auto& on_head, const auto& on_chunk) {
      return hub::fetch_link(url, addresses, on_head, on_chunk, options);
    };
    n.is_public = [](std::string_view a) { return a == "127.0.0.1" || is_public_address(a); };
    return n;
  }

  hub::testing::TestAuthority authority_;
  hub::testing::TestCertificate cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  // Written by the test's thread and read by the server's handler threads, hence atomic.
  std::atomic<bool> stopping_{false};
};

TEST_F(TlsLinks, DownloadsFromThePinnedAddressAndRefusesTheRest) {
  Workspace ws;
  auto got = download_link(ws.folder(), link_args("https://files.test/file.zip", "file.zip"),
                           std::nullopt, 1000, network(), {});
  ASSERT_TRUE(got.is_ok()) << got.message;
  EXPECT_EQ(ws.read("file.zip"), "PK-zip-bytes");
  EXPECT_EQ(got.value["archive"], "zip");

  struct Case {
    const char* url;
    const char* message;
  };
  // All cases share the path other.bin, which works only as long as none of them leaves a file
  // there; the loop checks that after each one.
  const std::vector<Case> refused = {
      {"https://files.test/to-private", "192.168.1.10 is a private or reserved address"},
      {"https://internal.test/file.zip", "internal.test is a private or reserved address"},
      {"https://127.0.0.2/file.zip", "127.0.0.2 is a private or reserved address"},
      {"https://files.test/lies", "the download broke off"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.url);
    auto r = download_link(ws.folder(), link_args(c.url, "other.bin"), std::nullopt, 1000,
                           network(), {});
    ASSERT_FALSE(r.is_ok());
    EXPECT_TRUE(r.message.starts_with(c.message)) << r.message;
    EXPECT_FALSE(fs::exists(ws.folder() / "other.bin"));
  }
  // The stall limit is cut to 500 ms to keep the wait short. The message still says 30 s, because
  // its text doesn't follow this option.
  auto stalled = download_link(ws.folder(), link_args("https://files.test/stalls", "other.bin"),
                               std::nullopt, 1000, network(std::chrono::milliseconds(500)), {});
  EXPECT_EQ(stalled.message, "the download stalled (30 s without a byte)");
  EXPECT_EQ(names_in(ws.folder()), (std::vector<std::string>{"file.zip"}));
}

TEST_F(TlsLinks, ATlsPeerItCantVerifyIsAFailure) {
  Workspace ws;
  LinkNetwork n = network();
  // Has no ca_pem, so the test authority that issued the server's certificate is unknown to this
  // client. Lookup and address test stay those of network(), so the attempt gets as far as the TLS
  // handshake.
  hub::LinkFetchOptions untrusted;
  untrusted.port = port_;
  n.fetch = [untrusted](const std::string& url, const std::vector<std::string>& addresses,
                        const auto& on_head, const auto& on_chunk) {
    return hub::fetch_link(url, addresses, on_head, on_chunk, untrusted);
  };
  auto r = download_link(ws.folder(), link_args("https://files.test/file.zip", "f.zip"),
                         std::nullopt, 1000, n, {});
  EXPECT_EQ(r.kind, CallOutcome::Kind::failed);
  EXPECT_TRUE(r.message.starts_with("the download failed: ")) << r.message;
}

// Chat files from the stand-in Hub.
class ChatFiles : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, so no test runs against a Hub
  // that didn't start.
  void SetUp() override { ASSERT_TRUE(hub_.start()); }

  // Posts the file as a client of the Hub would and returns the id it was given. The session ties
  // the file to one chat, and a save from another session won't find it.
  std::string upload(const std::string& name, const std::string& bytes,
                     const std::string& session = "s-1") {
    httplib::Client c("127.0.0.1", hub_.port());
    c.set_bearer_token_auth(hub_.token());
    httplib::MultipartFormDataItems items = {{"file", bytes, name, "application/octet-stream"},
                                             {"session_id", session, "", ""}};
    auto res = c.Post("/files", items);
    return Json::parse(res->body)["file_id"];
  }
  // Gives save_chat_file a function that makes a client when called, or an error text. The lambda
  // reads hub_ through this, so it must not outlive the fixture.
  HubClientSource source() {
    return [this]() -> std::expected<hub::HubClient, std::string> {
      return hub::HubClient(hub_.base_url(), hub_.token());
    };
  }

  devhub::DevHub hub_;
};

TEST_F(ChatFiles, SavesTheHubsFileAsANewFile) {
  Workspace ws;
  const std::string id = upload("Quarterly report.tar.gz", "archive-bytes");
  auto r = save_chat_file(ws.folder(), Json{{"file_id", id}, {"path", "in/report.tar.gz"}},
                          std::nullopt, "s-1", source());
  ASSERT_TRUE(r.is_ok()) << r.message;
  // The name is the one the file was uploaded under, while the path is the one asked for; the two
  // are independent.
  EXPECT_EQ(r.value, (Json{{"archive", "tar.gz"},
                           {"bytes", 13},
                           {"created", true},
                           {"name", "Quarterly report.tar.gz"},
                           {"path", "in/report.tar.gz"},
                           {"source", "session"}}));
  EXPECT_EQ(ws.read("in/report.tar.gz"), "archive-bytes");

  auto again = save_chat_file(ws.folder(), Json{{"file_id", id}, {"path", "in/report.tar.gz"}},
                              std::nullopt, "s-1", source());
  EXPECT_EQ(again.message, "in/report.tar.gz exists: pick another path");
  EXPECT_EQ(save_chat_file(ws.folder(), Json{{"file_id", id}, {"path", "x"}}, std::nullopt, "s-2",
                           source())
                .message,
            "no file by that id in this chat");
  // A source that can't make a client ends the save, and its text becomes the message unchanged.
  EXPECT_EQ(save_chat_file(ws.folder(), Json{{"file_id", id}, {"path", "x"}}, std::nullopt, "s-1",
                           [] {
                             return std::expected<hub::HubClient, std::string>(
                                 std::unexpected("settings: not configured"));
                           })
                .message,
            "settings: not configured");
}

TEST_F(ChatFiles, RefusesAFileOverTwentyFiveMegabytes) {
  Workspace ws;
  // Listed with its size: refused without fetching; the body read stops one byte past the cap
  // either way.
  const std::string id = upload("big.bin", std::string(kMaxChatFileBytes + 1, 'x'));
  // Drops the upload's own requests, so the loop below sees only what the save sent.
  hub_.clear_requests();
  auto r = save_chat_file(ws.folder(), Json{{"file_id", id}, {"path", "big.bin"}}, std::nullopt,
                          "s-1", source());
  EXPECT_EQ(r.kind, CallOutcome::Kind::refused);
  EXPECT_EQ(r.message, "big.bin is over 25 MB");
  for (const auto& req : hub_.requests())
    EXPECT_FALSE(req["path"].get<std::string>().ends_with("/content"));
  EXPECT_FALSE(fs::exists(ws.folder() / "big.bin"));

  // Exactly the cap is still accepted: the limit is inclusive, and one byte more is refused above.
  const std::string exact = upload("exact.bin", std::string(kMaxChatFileBytes, 'y'));
  auto ok = save_chat_file(ws.folder(), Json{{"file_id", exact}, {"path", "exact.bin"}},
                           std::nullopt, "s-1", source());
  EXPECT_TRUE(ok.is_ok()) << ok.message;
}

}  // namespace
}  // namespace larkspur::tools
