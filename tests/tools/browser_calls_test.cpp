/*
 * Follows a browser call from the client_call command to the browser driver and back. The fixture
 * registers one workspace and fills the browser service with lambdas over its own fields, so a
 * test sets installed, hub_url or outcome between calls and reads runs and the channel's messages
 * afterwards. While the browser is not installed, a call without consent answers with an install
 * card and runs nothing; repeating it with consent runs the driver. That order matters, because a
 * consent with no card before it is an error.
 */
#include "tools/browser_calls.hpp"

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "tools/commands.hpp"
#include "workspace_fixture.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::tools {
namespace {

// Keeps what is sent, in order, so a test can compare the streamed output as a whole. The lock
// covers send alone; the tests read messages without it, after the call has returned.
class RecordingChannel : public ipc::Channel {
 public:
  void send(Json message) override {
    std::lock_guard lock(mutex_);
    messages.push_back(std::move(message));
  }
  std::mutex mutex_;
  std::vector<Json> messages;
};

const std::string kWs = "ws-00000000000000b2";
const std::string kInstall = "install the browser (test)";

// Holds copies, because the driver gets its arguments by reference and the tests look at them
// after the call has ended.
struct DriverRun {
  fs::path folder;
  std::string kind;
  Json args;
  std::vector<std::string> prefixes;
};

// A registered workspace in "ask" mode and a browser whose install and runs are recorded.
class BrowserCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path home = ws.root() / "home";
    env_ = {{"HOME", home.string()},
            {"LARKSPUR_HOME", (home / ".larkspur").string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()}};
    // Answers only from env_, so a variable set in the real environment looks unset here. The
    // lambda captures this, so a copy of places must not be used once the fixture is gone.
    places.env = [this](std::string_view key) -> std::optional<std::string> {
      auto it = env_.find(std::string(key));
      return it == env_.end() ? std::nullopt : std::optional(it->second);
    };
    places.profile = std::nullopt;
    workspaces::Recent entry;
    entry.id = kWs;
    entry.label = "ws";
    entry.path = ws.folder().string();
    entry.mode = "ask";
    ASSERT_TRUE(workspaces::write_workspace_registry(*places.config_dir(), {entry}));

    ClientCallServices services;
    services.places = places;
    services.memory = &memory;
    services.browser.is_installed = [this](const fs::path&) { return installed; };
    services.browser.install_consent_text = [] { return kInstall; };
    services.browser.hub_url = [this] { return hub_url; };
    services.browser.run = [this](const fs::path& folder, std::string_view kind, const Json& args,
                                  const std::vector<std::string>& prefixes,
                                  const OutputSink& sink) {
      // Each run also marks the browser as installed, so the next call has no install to ask
      // about. The outcome is read at call time, which lets a test change it between calls.
      runs.push_back({folder, std::string(kind), args, prefixes});
      sink("stdout", "$ step\n");
      installed = true;
      return outcome;
    };
    register_commands(table, services);
  }

  // Goes through the command table, with the arguments as JSON. A null consent means no answer to
  // a card. The session id is the same in each call, and the fixture's channel comes back whatever
  // channel is asked for.
  ipc::CommandResult call(const std::string& kind, Json args, Json consent = nullptr,
                          const std::string& id = kWs) {
    const ipc::Command* c = table.find("client_call");
    return c->handler(ipc::Args("client_call",
                                {{"workspaceId", id},
                                 {"sessionId", "s-1"},
                                 {"kind", kind},
                                 {"args", std::move(args)},
                                 {"consent", std::move(consent)},
                                 {"onOutput", {{"channel", 1}}}},
                                [this](const Json&) -> ipc::ChannelPtr { return channel; }));
  }
  fs::path browser_folder() const { return *places.config_dir() / "browser"; }

  test::Workspace ws;
  store::Places places;
  policy::SessionMemory memory;
  ipc::CommandTable table;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  bool installed = false;
  std::optional<std::string> hub_url;
  CallOutcome outcome = CallOutcome::ok(Json{{"title", "T"}});
  std::vector<DriverRun> runs;

 private:
  std::map<std::string, std::string> env_;
};

TEST_F(BrowserCalls, AMissingBrowserAsksWithItsInstallCardThenInstallsAndRuns) {
  auto asked = call("browser.fetch", {{"url", "https://example.com"}});
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(*asked, (Json{{"ok", false},
                          {"error",
                           {{"kind", "ask"},
                            {"for", "browser.install"},
                            {"command", kInstall},
                            {"message", kInstall + ": waiting for the user's yes"},
                            {"rule", "browser.install: *"},
                            {"sandboxed", false},
                            {"subject", ""}}}}));
  EXPECT_TRUE(runs.empty());

  // Blanks and trailing slashes are trimmed before /p/ is added, giving the prefix checked below.
  // Setting the address this late still works because the lambda reads the field when it is
  // called.
  hub_url = " https://hub.example// ";
  auto done = call("browser.fetch", {{"url", "https://example.com"}}, "once");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, (Json{{"ok", true}, {"value", {{"title", "T"}}}}));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].folder, browser_folder());
  EXPECT_EQ(runs[0].kind, "browser.fetch");
  EXPECT_EQ(runs[0].args, (Json{{"url", "https://example.com"}}));
  EXPECT_EQ(runs[0].prefixes, std::vector<std::string>{"https://hub.example/p/"});
  EXPECT_EQ(channel->messages, (std::vector<Json>{{{"stream", "stdout"}, {"text", "$ step\n"}}}));

  // Installed now: no card, whatever the workspace, and no Hub means no prefix.
  hub_url.reset();
  outcome = CallOutcome::refused("example.com doesn't resolve");
  auto refused = call("browser.screenshot", {{"url", "https://example.com"}}, nullptr, "ws-gone");
  // A refusal by the driver is still a successful command: it travels in the JSON with ok false,
  // so the result itself holds a value.
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused,
            (Json{{"ok", false},
                  {"error", {{"kind", "refused"}, {"message", "example.com doesn't resolve"}}}}));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].kind, "browser.screenshot");
  EXPECT_TRUE(runs[1].prefixes.empty());
}

TEST_F(BrowserCalls, AFolderThatIsNotRegisteredIsJudgedAsTheBrowsersOwn) {
  auto asked = call("browser.fetch", {{"url", "https://example.com"}}, nullptr, "ws-gone");
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ((*asked)["error"]["for"], "browser.install");
  // The card above was for ws-gone and doesn't cover ws-other, so this consent fails as a command
  // error and not as an ok false answer.
  auto unasked = call("browser.fetch", {{"url", "https://example.com"}}, "once", "ws-other");
  ASSERT_FALSE(unasked);
  EXPECT_EQ(unasked.error(),
            "no card asked about this call: a consent answers the card the app showed for it");
  EXPECT_TRUE(runs.empty());
}

TEST(HubPageBase, FromTheSettingsAddress) {
  EXPECT_EQ(hub_page_base("https://hub.example"), "https://hub.example/p/");
  EXPECT_EQ(hub_page_base(" https://hub.example/// \n"), "https://hub.example/p/");
  // Only the trailing slash goes; the port and the path stay.
  EXPECT_EQ(hub_page_base("http://10.0.0.2:8470/base/"), "http://10.0.0.2:8470/base/p/");
  // Nothing is left once blanks and slashes are trimmed, so this counts as no address at all.
  EXPECT_EQ(hub_page_base(" / "), std::nullopt);
  EXPECT_EQ(hub_page_base(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace larkspur::tools
