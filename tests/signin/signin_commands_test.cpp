/*
 * Drives the sign-in commands from JSON arguments to their effects: requests at a scripted Hub,
 * the address in settings.json, the token in a fake keyring and the lines in the launch log. The
 * address and the token form a pair, and much of the testing is about keeping them together when a
 * probe, a write or the keyring fails, or when a sign-out comes in the middle. HubCredentials owns
 * that rule, so some tests call it directly. The end covers the request relay and the device name.
 */
#include "signin/signin_commands.hpp"

#include <future>
#include <map>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "signin/fake_credential_store.hpp"
#include "signin/scripted_hub.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::signin {
namespace {

using ipc::Json;

// A fresh folder, keyring, log and Hub for each test. The order of the members matters: home is
// made from dir, tokens from keyring, and credentials is given tokens, so each must be declared
// after what it uses.
struct SigninCommandsTest : ::testing::Test {
  test::TempDir dir;
  fs::path home = dir / ".larkspur";
  std::shared_ptr<test::FakeCredentialStore> keyring =
      std::make_shared<test::FakeCredentialStore>();
  HubTokenCache tokens{keyring};
  // The folder is asked for through a function, whose expected result lets a test stand in for a
  // missing home folder.
  HubCredentials credentials{[this]() -> std::expected<fs::path, std::string> { return home; },
                             tokens};
  // Gives device_name a fixed answer, so the requests that name this computer can be compared
  // exactly.
  std::map<std::string, std::string> env_vars{{"HOSTNAME", "build-box"}};
  store::LaunchLog log;
  int forgot_platform = 0, shown_main = 0;
  std::function<void()> on_forget;  // runs as sign_out forgets the platform session
  ipc::CommandTable table;
  test::ScriptedHub hub;

  void SetUp() override {
    log.open(dir / "logs");
    register_signin_commands(table,
                             SigninDeps{
                                 .credentials = credentials,
                                 .env = [this](std::string_view k) -> std::optional<std::string> {
                                   // Looks in the test's own map, so the environment of the
                                   // machine running the tests plays no part.
                                   auto it = env_vars.find(std::string(k));
                                   if (it == env_vars.end()) return std::nullopt;
                                   return it->second;
                                 },
                                 .log = log,
                                 .forget_platform_session =
                                     [this] {
                                       ++forgot_platform;
                                       // The hook is empty except where a test needs to hold the
                                       // sign-out at this point.
                                       if (on_forget) on_forget();
                                     },
                                 .show_main_window = [this] { ++shown_main; },
                             });
  }

  ipc::CommandResult call(const std::string& name, Json args = Json::object()) {
    const ipc::Command* command = table.find(name);
    EXPECT_NE(command, nullptr) << name;
    return command->handler(ipc::Args(name, std::move(args)));
  }

  // Signed in to `url` with `token`, as a previous run left it.
  void signed_in(const std::string& url, const std::string& token) {
    // Writes both halves straight to their places, with no probe of the Hub. The ASSERT macros
    // return from this helper only, not from the test that called it.
    ASSERT_TRUE(save_settings_file(home, {url}));
    ASSERT_TRUE(tokens.store(token));
  }
  std::optional<std::string> saved_url() {
    // A missing file and an unusable one both come back as no address.
    auto s = load_settings_file(home);
    return s ? std::optional(s->hub_url) : std::nullopt;
  }
  // Looks in the keyring itself, past the cache, so it shows what would outlast the process and
  // doesn't add to the read count.
  std::optional<std::string> stored_token() { return keyring->peek("larkspur", "hub-token"); }
  std::string log_text() { return test::read_file(dir / "logs" / "launch.log"); }
};

// The timing lines without their milliseconds: "+    12ms GET /me 3ms ok" -> "GET /me ok".
std::vector<std::string> timing_lines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  // stamp is tied to the start of the line, elapsed matches inside it. From "+    12ms GET /me 3ms
  // ok" the first leaves "GET /me 3ms ok"; the second becomes a single blank, giving "GET /me ok".
  const std::regex stamp("^\\+ *[0-9]+ms "), elapsed(" [0-9]+ms ");
  while (std::getline(in, line)) {
    line = std::regex_replace(line, stamp, "");
    // The log also has a line reading just "launch" after its stamp; it carries no timing and is
    // dropped.
    if (line != "launch") out.push_back(std::regex_replace(line, elapsed, " "));
  }
  return out;
}

// --- load_settings

TEST_F(SigninCommandsTest, LoadSettingsWithoutFileIsNullEvenWithAToken) {
  keyring->put("larkspur", "hub-token", "t");
  // Comparing the result with a plain value is true only if the call succeeded, so this checks for
  // an answer of null and not an error.
  EXPECT_EQ(call("load_settings"), Json(nullptr));
  EXPECT_EQ(timing_lines(log_text()), std::vector<std::string>{"load_settings not configured"});
}

TEST_F(SigninCommandsTest, LoadSettingsTellsWhetherATokenIsStored) {
  ASSERT_TRUE(save_settings_file(home, {"https://hub.example/"}));
  EXPECT_EQ(call("load_settings"),
            (Json{{"hub_url", "https://hub.example/"}, {"has_token", false}}));
  // Storing through the cache matters here: the call above may have left it remembering that there
  // is no token, and a change made in the keyring alone would go unnoticed.
  ASSERT_TRUE(tokens.store("t"));
  EXPECT_EQ(call("load_settings"),
            (Json{{"hub_url", "https://hub.example/"}, {"has_token", true}}));
  EXPECT_EQ(timing_lines(log_text()),
            (std::vector<std::string>{"load_settings no token", "load_settings token"}));
}

// --- save_settings

TEST_F(SigninCommandsTest, SaveSettingsProbesThenStoresBoth) {
  hub.on("GET /health", {200, "ok", "text/plain"});
  hub.on("GET /sessions", {200, "[]"});
  // The slash is added on purpose: the requests must still go to /health and /sessions without a
  // doubled slash, while the file keeps the address as typed.
  const std::string url = hub.url() + "/";
  EXPECT_EQ(call("save_settings", {{"hubUrl", url}, {"token", "tok"}}), Json(nullptr));
  auto seen = hub.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/health");
  // The health probe goes out first and without the token; the second one carries it and so shows
  // whether the Hub accepts it.
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[1].target, "/sessions");
  EXPECT_EQ(seen[1].authorization, "Bearer tok");
  EXPECT_EQ(saved_url(), url) << "stored as given, trailing slash included";
  EXPECT_EQ(stored_token(), "tok");
}

TEST_F(SigninCommandsTest, SaveSettingsStoresNothingWhenAProbeFails) {
  // health and sessions are the statuses the two probes get; error is the full text the command
  // must fail with.
  struct Case {
    const char* name;
    int health, sessions;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no health", 404, 200, "not_found: " + hub.url() + "/health"},
      {"wrong token", 200, 401, "auth: the Hub rejected the token"},
      {"hub trouble", 200, 500, "http 500: {\"detail\":\"down\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting a reply again replaces the last round's, so one Hub serves the three cases.
    hub.on("GET /health", {c.health, R"({"detail":"down"})"});
    hub.on("GET /sessions", {c.sessions, R"({"detail":"down"})"});
    auto r = call("save_settings", {{"hubUrl", hub.url()}, {"token", "tok"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // Checked after each failure: with the second probe failing, the first has passed, and still
    // neither half may be stored.
    EXPECT_EQ(saved_url(), std::nullopt);
    EXPECT_EQ(stored_token(), std::nullopt);
  }
  auto r = call("save_settings", {{"hubUrl", test::closed_hub_url()}, {"token", "tok"}});
  ASSERT_FALSE(r);
  // Only the start is compared, since what follows is the reason for the failed connection.
  EXPECT_TRUE(r.error().get<std::string>().starts_with("unreachable: ")) << r.error();
}

TEST_F(SigninCommandsTest, SaveSettingsWithTheKeyringUnavailableSavesNothing) {
  hub.on("GET /health", {200, "{}"});
  hub.on("GET /sessions", {200, "[]"});
  // Both probes pass, so the failure comes from storing the token. The address must not be left
  // behind without it.
  keyring->failing = true;
  auto r = call("save_settings", {{"hubUrl", hub.url()}, {"token", "tok"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "keyring: credential store unavailable: test");
  EXPECT_FALSE(fs::exists(home / "settings.json"));
}

// A failed write of settings.json, as a full disk would give it.
using FileWritesFail = test::FileSizeLimit;

TEST_F(SigninCommandsTest, TokenStaysWithItsHubWhenTheAddressCantBeSaved) {
  hub.on("GET /health", {200, "{}"});
  hub.on("GET /sessions", {200, "[]"});
  hub.on("POST /auth/login/poll", {200, R"({"state":"ok","token":"new"})"});
  // Both commands save a pair. The same arguments serve for both: save_settings takes the token
  // from them, while login_poll needs loginId and gets its token from the Hub's answer.
  for (const char* command : {"save_settings", "login_poll"}) {
    SCOPED_TRACE(command);
    signed_in("https://old.example", "old");
    ipc::CommandResult r;
    {
      // The limit applies to this block only; signed_in has to be able to write settings.json
      // again in the next round.
      FileWritesFail full_disk;
      r = call(command, {{"hubUrl", hub.url()}, {"token", "new"}, {"loginId", "L"}});
    }
    ASSERT_FALSE(r);
    // The system's own text, nothing before it (it used to name the file).
    EXPECT_EQ(r.error(), "File too large");
    EXPECT_EQ(saved_url(), "https://old.example");
    // The keyring and the cache are checked separately, because a token put back in one and not in
    // the other would show up only later.
    EXPECT_EQ(stored_token(), "old");
    EXPECT_EQ(tokens.read(), "old");
  }
  // With no earlier sign-in, the failed save leaves no token at all.
  fs::remove_all(home);
  // Removing through the cache clears it together with the keyring, so the save starts with no old
  // token to go back to.
  ASSERT_TRUE(tokens.remove());
  {
    FileWritesFail full_disk;
    EXPECT_FALSE(call("save_settings", {{"hubUrl", hub.url()}, {"token", "new"}}));
  }
  // Going back to the state before the save means deleting the new token here, not restoring one.
  EXPECT_EQ(stored_token(), std::nullopt);
}

// --- the Hub's settings.json and the user's own

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::string>> vars) {
    for (const auto& [name, value] : vars) {
      // The old value is copied before setenv, which may invalidate the pointer getenv gave. An
      // unset variable is kept as nullopt, so that it can be told from one set to an empty string.
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    // A variable that wasn't set before is removed again, not left empty.
    for (const auto& [name, old] : saved_)
      old ? ::setenv(name, old->c_str(), 1) : ::unsetenv(name);
  }

 private:
  // The names are kept as pointers, not copies, so they have to outlive the object; string
  // literals do.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The Hub address lives in the configuration folder. The settings.json of the program's home
// folder is the user's settings layer: signing in used to rewrite it as {"hub_url"} alone (the
// user's rules lost) or move it aside.
TEST(HubSettingsPlace, SigningInLeavesTheUserSettingsAlone) {
  test::TempDir dir;
  // Declared after dir, so the variables are put back before the folder they point into goes away.
  ScopedEnv env{{"LARKSPUR_HOME", (dir / "home").string()},
                {"XDG_CONFIG_HOME", (dir / "config").string()}};
  // Three kinds of user file: one with rules and no address, one with an old address beside other
  // keys, and one that isn't JSON. Each has to come through byte for byte.
  const std::vector<std::string> user_files = {
      R"({"permissions": {"allow": ["cmd.run: make*"]}, "model_tier": "strong"})",
      R"({"hub_url": "https://old.example", "skills": {"disabled": ["pdf"]}})",
      "not a settings file",
  };
  fs::create_directories(dir / "home");
  for (const auto& user : user_files) {
    SCOPED_TRACE(user);
    // Removes the Hub file of the previous round, so that each save starts without one and would
    // have reason to look at the user's file.
    fs::remove_all(dir / "config");
    test::write_file(dir / "home" / "settings.json", user);
    HubTokenCache tokens{std::make_shared<test::FakeCredentialStore>()};
    // Uses the real folder lookup and not a test function, since the place it picks is what is
    // being tested.
    HubCredentials credentials{default_settings_folder, tokens};
    ASSERT_TRUE(credentials.save("https://hub.example", "tok"));
    EXPECT_EQ(test::read_file(dir / "home" / "settings.json"), user);
    // Counts the entries of the folder; a default-made iterator is the end of any listing. One
    // means settings.json and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "home"), fs::directory_iterator()), 1)
        << "nothing set aside beside it";
    auto hub_file = load_settings_file(dir / "config" / "ai.velmor.larkspur");
    ASSERT_TRUE(hub_file);
    EXPECT_EQ(hub_file->hub_url, "https://hub.example");
    // Builds the client from what was just saved, which shows that reading looks in the same
    // folder as writing.
    auto client = credentials.client_from_settings();
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->base(), "https://hub.example");
  }
}

// An address that an earlier version left in the user's file is read once, when the Hub's own
// file is missing, and copied there; the user's file is never written.
TEST(HubSettingsPlace, TakesTheAddressOfAnEarlierVersionOnce) {
  test::TempDir dir;
  const fs::path config = dir / "config", home = dir / "home";
  HubTokenCache tokens{std::make_shared<test::FakeCredentialStore>()};
  ASSERT_TRUE(tokens.store("tok"));
  // The first function gives the folder of the Hub's own file, the last one the user's folder that
  // may hold an older address.
  HubCredentials credentials{[&]() -> std::expected<fs::path, std::string> { return config; },
                             tokens,
                             {},
                             [&]() -> std::optional<fs::path> { return home; }};
  // The result has two layers: an error means loading failed, which fails the test here, and an
  // empty inner value means that no address is known.
  auto address = [&]() -> std::optional<std::string> {
    auto loaded = credentials.load();
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded && *loaded ? std::optional((*loaded)->hub_url) : std::nullopt;
  };
  EXPECT_EQ(address(), std::nullopt) << "neither file";

  const std::string user = R"({"hub_url": "https://old.example/", "model_tier": "strong"})";
  fs::create_directories(home);
  test::write_file(home / "settings.json", user);
  EXPECT_EQ(address(), "https://old.example/");
  // load itself did the copying; nothing was saved in between. The trailing slash is copied too.
  EXPECT_EQ(load_settings_file(config)->hub_url, "https://old.example/");
  auto client = credentials.client_from_settings();
  ASSERT_TRUE(client) << client.error();
  // The client drops the trailing slash from its base, although the file keeps it.
  EXPECT_EQ(client->base(), "https://old.example");

  // From then on the Hub's own file counts, also when it is unusable.
  ASSERT_TRUE(credentials.save("https://new.example", "tok2"));
  EXPECT_EQ(address(), "https://new.example");
  // "{}" can be parsed but has no address. The answer is none, even though the user's file still
  // offers the old one: the fallback depends on the Hub's file being missing, not on its being
  // unusable.
  test::write_file(config / "settings.json", "{}");
  EXPECT_EQ(address(), std::nullopt);
  EXPECT_EQ(test::read_file(home / "settings.json"), user);

  // A user file without an address leaves the program signed out.
  fs::remove_all(config);
  // With the Hub's file gone the user's file is looked at again, but it has no address, so nothing
  // may be copied and no file created.
  test::write_file(home / "settings.json", R"({"model_tier": "strong"})");
  EXPECT_EQ(address(), std::nullopt);
  EXPECT_FALSE(fs::exists(config / "settings.json"));
}

// --- login_poll

TEST_F(SigninCommandsTest, LoginPollPassesPendingAnswersThrough) {
  hub.on("POST /auth/login/poll", {200, R"({"state":"pending","interval":5})"});
  EXPECT_EQ(call("login_poll", {{"hubUrl", hub.url()}, {"loginId", "L1"}}),
            (Json{{"state", "pending"}, {"interval", 5}}));
  auto seen = hub.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The request uses login_id where the command takes loginId, and adds the device name,
  // "build-box" from HOSTNAME.
  EXPECT_EQ(Json::parse(seen[0].body), (Json{{"login_id", "L1"}, {"device", "build-box"}}));
  EXPECT_EQ(seen[0].authorization, "");
  // A pending answer has no side effects: nothing is stored and the main window isn't shown.
  EXPECT_EQ(saved_url(), std::nullopt);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(shown_main, 0);
}

TEST_F(SigninCommandsTest, LoginPollOkStoresBothAndHidesTheToken) {
  hub.on("POST /auth/login/poll", {200, R"({"state":"ok","token":"T","email":"a@b"})"});
  // The Hub's answer had a token; the command's answer leaves it out and keeps the other keys, so
  // the front end never gets to see it.
  EXPECT_EQ(call("login_poll", {{"hubUrl", hub.url() + "/"}, {"loginId", "L1"}}),
            (Json{{"state", "ok"}, {"email", "a@b"}}));
  EXPECT_EQ(saved_url(), hub.url() + "/");
  EXPECT_EQ(stored_token(), "T");
  // The window is shown once, on success.
  EXPECT_EQ(shown_main, 1);
}

TEST_F(SigninCommandsTest, LoginPollOkWithoutTokenStoresNothing) {
  // A missing token and one that is a number are the same error; the number must not be turned
  // into text.
  for (const char* answer : {R"({"state":"ok"})", R"({"state":"ok","token":7})"}) {
    hub.on("POST /auth/login/poll", {200, answer});
    auto r = call("login_poll", {{"hubUrl", hub.url()}, {"loginId", "L1"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "sign-in: no token in the answer");
    EXPECT_EQ(saved_url(), std::nullopt);
    EXPECT_EQ(stored_token(), std::nullopt);
  }
}

// A 200 answer that isn't JSON is the stream error; an empty body is one too (it used to give
// null, which the front end took for an answer).
TEST_F(SigninCommandsTest, LoginPollAnswerThatIsNotJsonIsAStreamError) {
  for (const char* body : {"not json", "", " \n\t"}) {
    // Prints the body with quotes and escapes, so that an empty or blank one can be recognised in
    // the trace.
    SCOPED_TRACE(testing::PrintToString(body));
    hub.on("POST /auth/login/poll", {200, body});
    auto r = call("login_poll", {{"hubUrl", hub.url()}, {"loginId", "L1"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().get<std::string>().starts_with("stream: ")) << r.error();
    EXPECT_EQ(saved_url(), std::nullopt);
    EXPECT_EQ(stored_token(), std::nullopt);
  }
}

// --- sign_out

// A sign-out used to delete the token outside the pair's lock: landing in the middle of a save
// whose address could not be written, it was undone when the save put the old token back.
TEST_F(SigninCommandsTest, SignOutWaitsForAPairBeingChanged) {
  // The Hub accepts the logout, so the sign-out gets as far as deleting the token.
  hub.on("POST /auth/logout", {204, ""});
  signed_in(hub.url(), "old");
  // The three signals fix the order: the sign-out reaches its hook, the save stores its new token,
  // and then the sign-out tries to delete while the save is still under way.
  std::promise<void> sign_out_ready, save_in_middle, signed_out;
  auto in_middle = save_in_middle.get_future().share();
  auto out_done = signed_out.get_future().share();
  // Runs on the sign-out thread and holds it there until the save has written the new token.
  on_forget = [&] {
    sign_out_ready.set_value();
    in_middle.wait();
  };
  // Reacts to the first write only. The save writes a second time when it puts the old token back,
  // and setting the promise again would throw. The flag sits behind a shared_ptr because
  // std::function needs a copyable callable and an atomic isn't one.
  keyring->after_write = [&, first = std::make_shared<std::atomic<bool>>(true)] {
    if (!first->exchange(false)) return;
    save_in_middle.set_value();
    // Limited to 300 ms: while the save keeps the sign-out waiting, signed_out can't be set before
    // this returns, so the wait is expected to run out.
    out_done.wait_for(std::chrono::milliseconds(300));  // the delete may come in meanwhile
  };
  std::jthread sign_out([&] {
    EXPECT_EQ(call("sign_out", {{"everywhere", false}}), Json(nullptr));
    signed_out.set_value();
  });
  // The save begins only when the sign-out is already at its hook; otherwise it might be over
  // before the two could meet.
  sign_out_ready.get_future().wait();
  {
    // The address can't be written, so the save fails and puts "old" back, the very step that
    // could undo a delete.
    FileWritesFail full_disk;
    EXPECT_FALSE(credentials.save("https://new.example", "new"));
  }
  sign_out.join();
  // The delete has the last word, in the keyring and in the cache.
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(tokens.read(), std::nullopt);
}

TEST_F(SigninCommandsTest, SignOutWithoutSettingsMakesNoHubCall) {
  // A token without an address: there is no Hub to tell, but the token still has to go.
  keyring->put("larkspur", "hub-token", "t");
  EXPECT_EQ(call("sign_out", {{"everywhere", false}}), Json(nullptr));
  EXPECT_TRUE(hub.seen().empty());
  EXPECT_EQ(forgot_platform, 1);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(call("sign_out", {{"everywhere", false}}), Json(nullptr)) << "nothing left to delete";
}

// signed_out tells whether the command succeeds, and with that whether the token is gone. A 401
// counts as success, since the Hub no longer knows the token anyway; 500 and 409 are failures that
// keep it.
TEST_F(SigninCommandsTest, SignOutKeepsTheTokenOnlyWhenTheHubRefusesOtherwise) {
  struct Case {
    const char* name;
    int status;
    bool signed_out;
  };
  for (const Case& c : std::vector<Case>{{"ok", 204, true},
                                         {"token gone", 401, true},
                                         {"hub error", 500, false},
                                         {"conflict", 409, false}}) {
    SCOPED_TRACE(c.name);
    // Done anew for each case, because a successful one before it has deleted the token.
    signed_in(hub.url(), "t");
    hub.on("POST /auth/logout", {c.status, R"({"detail":"busy"})"});
    auto r = call("sign_out", {{"everywhere", true}});
    EXPECT_EQ(r.has_value(), c.signed_out);
    EXPECT_EQ(stored_token().has_value(), !c.signed_out);
    EXPECT_EQ(saved_url(), hub.url()) << "the address stays";
    // The Hub's record runs over all rounds, so the last entry is the one for this case.
    const auto last = hub.seen().back();
    EXPECT_EQ(last.authorization, "Bearer t");
    EXPECT_EQ(Json::parse(last.body), (Json{{"everywhere", true}}));
    if (c.status == 500) {
      EXPECT_EQ(r.error(), "http 500: {\"detail\":\"busy\"}");
    }
  }
  // No answer at all is treated differently from a refusal: the token is deleted and the call
  // succeeds.
  signed_in(test::closed_hub_url(), "t");
  EXPECT_TRUE(call("sign_out", {{"everywhere", false}})) << "an unreachable Hub can't keep you in";
  EXPECT_EQ(stored_token(), std::nullopt);
}

// --- refresh_token

TEST_F(SigninCommandsTest, RefreshTokenRotatesOrDeclines) {
  signed_in(hub.url(), "t1");
  hub.on("POST /auth/refresh", {200, R"({"token":"t2"})"});
  // True means a new token was stored. The request itself still went out with the old one.
  EXPECT_EQ(call("refresh_token"), Json(true));
  EXPECT_EQ(stored_token(), "t2");
  EXPECT_EQ(hub.seen().back().authorization, "Bearer t1");
  hub.on("POST /auth/refresh", {409, R"({"detail":"not yet"})"});
  // A 409 is an ordinary answer, not an error: there is no new token yet and the present one
  // stays.
  EXPECT_EQ(call("refresh_token"), Json(false));
  EXPECT_EQ(stored_token(), "t2");
  hub.on("POST /auth/refresh", {200, R"({"rotated":true})"});
  // A 200 without a token is an error, so that a rotation without a result isn't taken for a
  // success.
  auto r = call("refresh_token");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refresh: no token in the answer");
  hub.on("POST /auth/refresh", {401, ""});
  EXPECT_EQ(call("refresh_token").error(), "auth: the Hub rejected the token");
}

TEST_F(SigninCommandsTest, RefreshedTokenIsDroppedOnceTheHubChanged) {
  signed_in(hub.url(), "t1");
  // Changes the address alone, as if the user had moved to another Hub while a refresh was still
  // waiting for its answer.
  ASSERT_TRUE(save_settings_file(home, {"https://other.example"}));
  auto stale = credentials.replace_token(hub.url(), "t2");
  ASSERT_TRUE(stale);
  // The outer value says that nothing failed, the inner false that the token was not stored, as it
  // belongs to a Hub that is no longer the saved one.
  EXPECT_FALSE(*stale);
  EXPECT_EQ(stored_token(), "t1");
  // The saved address has no trailing slash and this one does; they count as the same Hub, so t3
  // is stored.
  auto current = credentials.replace_token("https://other.example/", "t3");
  ASSERT_TRUE(current);
  EXPECT_TRUE(*current);
  EXPECT_EQ(stored_token(), "t3");
}

TEST_F(SigninCommandsTest, CommandsNeedSettingsAndAToken) {
  // With both halves missing the address is reported first; once it is there, the missing token
  // is.
  EXPECT_EQ(call("refresh_token").error(), "settings: not configured");
  ASSERT_TRUE(save_settings_file(home, {hub.url()}));
  EXPECT_EQ(call("refresh_token").error(), "settings: no token in the keyring");
  // Without a home folder, that is said first, whatever else is missing.
  HubCredentials homeless(
      []() -> std::expected<fs::path, std::string> {
        return std::unexpected(
            std::string("no home folder: neither LARKSPUR_HOME nor HOME is set"));
      },
      tokens);
  EXPECT_EQ(homeless.client_from_settings().error(),
            "no home folder: neither LARKSPUR_HOME nor HOME is set");
  // The folder has to be known before the token is stored, or a token would remain with no address
  // to go with it.
  EXPECT_EQ(homeless.save(hub.url(), "t").error(),
            "no home folder: neither LARKSPUR_HOME nor HOME is set");
  EXPECT_EQ(stored_token(), std::nullopt) << "nothing stored without a place for the address";
}

// --- hub_request

TEST_F(SigninCommandsTest, RelayRefusesTheTokenRotation) {
  signed_in(hub.url(), "t");
  // Different spellings of one path: trailing slashes, a query, a fragment, a doubled slash and
  // escaped letters, where %72 is r and %61 is a. The check has to work on the cleaned path, yet
  // the message quotes the path as given.
  const std::vector<std::string> refused = {
      "/auth/refresh",     "/auth/refresh/",    "/auth/refresh///",
      "/auth/refresh?x=1", "/auth/refresh#top", "/auth//refresh",
      "/auth/%72efresh",   "/%61uth/refresh/",  "/auth/refresh/?a/b",
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    // Each path is tried against the saved Hub and against one named in the call; naming a Hub
    // must not get round the refusal.
    for (Json extra : {Json::object(), Json{{"hubUrl", hub.url()}}}) {
      Json args{{"method", "POST"}, {"path", path}};
      args.update(extra);
      auto r = call("hub_request", args);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(),
                (Json{{"detail", nullptr},
                      {"message",
                       "refused: " + path + " is not relayed: refresh_token rotates the token"},
                      {"status", nullptr}}));
    }
  }
  // Relayed: longer paths, other letter case, and escapes of reserved characters.
  const std::vector<std::string> relayed = {"/auth/refreshed", "/AUTH/REFRESH", "/auth/refresh%2F",
                                            "/auth/refresh-token"};
  for (const auto& path : relayed) {
    SCOPED_TRACE(path);
    auto r = call("hub_request", {{"method", "POST"}, {"path", path}});
    ASSERT_FALSE(r);
    // A status of 404 can come only from the Hub, whereas a refusal has a null status. That is how
    // the two are told apart here.
    EXPECT_EQ(r.error()["status"], 404) << "sent, and the Hub has no such route";
  }
  // Counts just the relayed paths, so none of the refused ones reached the Hub.
  EXPECT_EQ(hub.requests().size(), relayed.size());
  // Refusals come before the timing line.
  for (const auto& line : timing_lines(log_text()))
    EXPECT_FALSE(line.starts_with("POST /auth/refresh ")) << line;
}

TEST_F(SigninCommandsTest, RelayNamesThisComputerWhenSignInStarts) {
  hub.on("POST /auth/login/start", {200, R"({"login_id":"L"})"});
  // No settings at all: the address comes with the call and no token goes out.
  EXPECT_EQ(call("hub_request",
                 {{"method", "POST"}, {"path", "/auth/login/start"}, {"hubUrl", hub.url()}}),
            (Json{{"login_id", "L"}}));
  // With a query on the path the device name isn't added: the body recorded for this call below is
  // empty.
  EXPECT_EQ(call("hub_request",
                 {{"method", "POST"}, {"path", "/auth/login/start?x=1"}, {"hubUrl", hub.url()}}),
            (Json{{"login_id", "L"}}));
  // A body given by the caller is sent as it is; its device is not replaced by this computer's
  // name.
  EXPECT_TRUE(call("hub_request", {{"method", "POST"},
                                   {"path", "/auth/login/start"},
                                   {"body", {{"device", "mine"}}},
                                   {"hubUrl", hub.url()}}));
  auto seen = hub.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(Json::parse(seen[0].body), (Json{{"device", "build-box"}}));
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(Json::parse(seen[2].body), (Json{{"device", "mine"}}));
}

TEST_F(SigninCommandsTest, RelayWithoutSettingsFailsAsNotConfigured) {
  // The path has a query, and the log line checked below doesn't show it.
  auto r = call("hub_request", {{"method", "GET"}, {"path", "/me?x=1"}});
  ASSERT_FALSE(r);
  // Errors of the relay are objects with three keys; detail and status are null because no Hub
  // answered.
  EXPECT_EQ(
      r.error(),
      (Json{{"detail", nullptr}, {"message", "settings: not configured"}, {"status", nullptr}}));
  EXPECT_EQ(timing_lines(log_text()), std::vector<std::string>{"GET /me not configured"});
  EXPECT_TRUE(hub.seen().empty());
}

TEST_F(SigninCommandsTest, RelayAnswersAndErrors) {
  signed_in(hub.url(), "tok");
  hub.on("GET /me", {200, R"({"name":"Ada"})"});
  hub.on("DELETE /sessions/s1", {204, ""});
  hub.on("GET /gone", {401, ""});
  hub.on("POST /busy", {409, R"({"detail":"already answered"})"});
  hub.on("POST /plain409", {409, "nope"});
  hub.on("GET /boom", {500, R"({"detail":"oops"})"});
  hub.on("GET /text", {200, "not json", "text/plain"});
  struct Case {
    std::string method, path;
    Json expected;  // the answer, or {"error": the error object}
  };
  // Wraps the error object in a key of its own, so that a case expecting an error can be told from
  // one expecting an answer. A plain null stands for an empty answer, as with the 204.
  auto err = [](Json message, Json status, Json detail) {
    return Json{{"error", {{"message", message}, {"status", status}, {"detail", detail}}}};
  };
  const std::vector<Case> cases = {
      {"GET", "/me", {{"name", "Ada"}}},
      {"DELETE", "/sessions/s1", nullptr},
      {"GET", "/gone", err("auth: the Hub rejected the token", 401, nullptr)},
      {"GET", "/nowhere", err("not_found: " + hub.url() + "/nowhere", 404, nullptr)},
      {"POST", "/busy", err("already answered", 409, "already answered")},
      {"POST", "/plain409",
       err("The Hub rejected the request.", 409, "The Hub rejected the request.")},
      {"GET", "/boom", err("http 500: {\"detail\":\"oops\"}", 500, "oops")},
      {"GET", "/text", nullptr},
      {"get", "/me", err("refused: method get", nullptr, nullptr)},
      {"GET", "/../etc", err("refused: /../etc is not a Hub path", nullptr, nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto r = call("hub_request", {{"method", c.method}, {"path", c.path}});
    // Picked out by its path, because only the start of the message is fixed. The null in the
    // table isn't used for it, and the status is null although the Hub sent a 200.
    if (c.path == "/text") {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error()["message"].get<std::string>().starts_with("stream: "));
      EXPECT_EQ(r.error()["status"], nullptr);
    } else if (c.expected.is_object() && c.expected.contains("error")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected["error"]);
    } else {
      ASSERT_TRUE(r) << r.error();
      // Also covers the 204, whose missing body becomes null.
      EXPECT_EQ(*r, c.expected);
    }
  }
  EXPECT_EQ(hub.seen().front().authorization, "Bearer tok");
  // Ten cases, of which two are refused before sending: the lower-case method and the path with
  // "..". The Hub has seen eight.
  EXPECT_EQ(hub.requests().size(), cases.size() - 2) << "refused calls never go out";
  auto lines = timing_lines(log_text());
  EXPECT_EQ(lines.front(), "GET /me ok");
  // Lines follow the order of the calls, so index 2 is the third case, the 401.
  EXPECT_EQ(lines.at(2), "GET /gone error");

  // The address in the call wins over the saved one, which still points to a Hub that is running.
  auto down =
      call("hub_request", {{"method", "GET"}, {"path", "/me"}, {"hubUrl", test::closed_hub_url()}});
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error()["message"].get<std::string>().starts_with("unreachable: "))
      << down.error();
  EXPECT_EQ(down.error()["status"], nullptr);
}

// --- device name

TEST(DeviceName, TakesTheFirstNameThatIsSet) {
  const std::string eighty(80, 'x');
  // 59 letters and two é of two bytes each: 61 characters in 63 bytes. Cut to 60 characters, 59
  // letters and one whole é remain; a cut at 60 bytes would split the first é.
  const std::string long_unicode = std::string(59, 'a') + "\xC3\xA9\xC3\xA9";
  // env holds the variables that are set, host the system's own name, or nothing if it can't be
  // had.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> host;
    std::string expected;
  };
  // COMPUTERNAME goes before HOSTNAME, and the system's name comes last. The first one that is set
  // decides, even if it is blank: " \t" trims to nothing and gives "this computer", though
  // HOSTNAME is "box". Trimming also removes the Unicode blank U+3000, written here as three
  // bytes.
  const std::vector<Case> cases = {
      {"computer name first", {{"COMPUTERNAME", "desk"}, {"HOSTNAME", "box"}}, "h", "desk"},
      {"host name next", {{"HOSTNAME", "box"}}, "h", "box"},
      {"system host name last", {}, "h", "h"},
      {"nothing at all", {}, std::nullopt, "this computer"},
      {"set but blank stops the search",
       {{"COMPUTERNAME", " \t"}, {"HOSTNAME", "box"}},
       "h",
       "this computer"},
      {"trimmed", {{"HOSTNAME", "\xE3\x80\x80 box \n"}}, "h", "box"},
      {"inner blanks kept", {{"HOSTNAME", " my box "}}, "h", "my box"},
      {"cut to 60", {{"HOSTNAME", eighty}}, "h", std::string(60, 'x')},
      {"cut by characters", {{"HOSTNAME", long_unicode}}, "h", std::string(59, 'a') + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = [&](std::string_view k) -> std::optional<std::string> {
      auto it = c.env.find(std::string(k));
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    // The host name is passed as a function too, so the test never depends on the machine's real
    // name.
    EXPECT_EQ(device_name(env, [&] { return c.host; }), c.expected);
  }
}

}  // namespace
}  // namespace larkspur::signin
