// Runs against the session's real Secret Service (scripts/test starts a private bus with an
// unlocked gnome-keyring). Each test uses its own account so parallel runs don't meet.

#include "os/credential_store.hpp"

#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "signin/hub_token.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace larkspur::os {
namespace {

// A read's outcome as one comparable text.
std::string shown(const std::expected<std::optional<std::string>, std::string>& r) {
  if (!r) return "error: " + r.error();
  return *r ? "secret: " + **r : "none";
}

std::string unique_account(std::string_view what) {
  return "test-" + std::string(what) + "-" + std::to_string(::getpid());
}

struct SecretServiceTest : ::testing::Test {
  std::shared_ptr<CredentialStore> store = secret_service_store();
  std::string account;
  void SetUp() override {
    account = unique_account(::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto gone = store->remove("larkspur-test", account);
    ASSERT_TRUE(gone) << "no usable Secret Service in this session (scripts/test provides one): "
                      << gone.error();
  }
  void TearDown() override { (void)store->remove("larkspur-test", account); }
};

TEST_F(SecretServiceTest, WritesReadsReplacesAndRemoves) {
  EXPECT_EQ(shown(store->read("larkspur-test", account)), "none");
  ASSERT_TRUE(store->write("larkspur-test", account, "label", "first"));
  ASSERT_TRUE(store->write("larkspur-test", account, "label", "second"));
  EXPECT_EQ(shown(store->read("larkspur-test", account)), "secret: " + std::string("second"));
  ASSERT_TRUE(store->remove("larkspur-test", account));
  EXPECT_EQ(shown(store->read("larkspur-test", account)), "none");
  EXPECT_TRUE(store->remove("larkspur-test", account)) << "a missing item is no error";
}

TEST_F(SecretServiceTest, KeepsEveryByteOfTheSecret) {
  const std::string secret("tok\xC3\xA9n\0with nul \n", 18);
  ASSERT_TRUE(store->write("larkspur-test", account, "label", secret));
  EXPECT_EQ(shown(store->read("larkspur-test", account)), "secret: " + std::string(secret));
}

TEST_F(SecretServiceTest, ItemsAreKeptApartByServiceAndAccount) {
  ASSERT_TRUE(store->write("larkspur-test", account, "label", "mine"));
  EXPECT_EQ(shown(store->read("larkspur-test-other", account)), "none");
  EXPECT_EQ(shown(store->read("larkspur-test", account + "-other")), "none");
  ASSERT_TRUE(store->remove("larkspur-test-other", account));
  EXPECT_EQ(shown(store->read("larkspur-test", account)), "secret: " + std::string("mine"));
}

// The Hub token item itself: what one process stores, the next one reads, and a sign-out
// leaves nothing behind. Two caches over one store stand for two runs of the program.
TEST(HubTokenInKeyring, SurvivesARestartUntilRemoved) {
  auto store = secret_service_store();
  const auto before = store->read("larkspur", "hub-token");
  ASSERT_TRUE(before) << before.error();
  {
    signin::HubTokenCache first_run(store);
    ASSERT_TRUE(first_run.store("token-" + std::to_string(::getpid())));
  }
  signin::HubTokenCache second_run(store);
  EXPECT_EQ(second_run.read(), "token-" + std::to_string(::getpid()));
  ASSERT_TRUE(second_run.remove());
  EXPECT_EQ(shown(store->read("larkspur", "hub-token")), "none");
  if (*before) {
    ASSERT_TRUE(store->write("larkspur", "hub-token", "restored", **before));
  }
}

// What the store answers when it can't be used, seen from a fresh process (the bus connection
// is made once per process, so each situation needs its own).
struct Probe {
  int status = -1;
  std::string out;
};

Probe run_probe(const std::vector<std::string>& env_changes, const std::vector<std::string>& args) {
  test::TempDir dir;
  const std::string out_path = (dir / "out").string();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& change : env_changes)
      if (entry.substr(0, entry.find('=') + 1) == change.substr(0, change.find('=') + 1))
        replaced = true;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& change : env_changes)
    env.push_back(change);
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = {CREDENTIAL_PROBE, out_path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Probe p;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return p;
  int status = 0;
  ::waitpid(pid, &status, 0);
  p.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(out_path);
  p.out.assign(std::istreambuf_iterator<char>(in), {});
  return p;
}

void expect_all_unavailable(const Probe& p) {
  ASSERT_EQ(p.status, 0) << p.out;
  // One line per operation: read, write, remove, the token cache's lookup and store, and a
  // save of address and token; a line "settings.json written" would fail it.
  std::istringstream lines(p.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    SCOPED_TRACE(line);
    EXPECT_NE(line.find(" error: "), std::string::npos);
    EXPECT_NE(line.find("credential store unavailable: "), std::string::npos);
  }
  EXPECT_EQ(n, 6) << p.out;
}

TEST(SecretServiceUnavailable, NoSessionBus) {
  test::TempDir home;
  expect_all_unavailable(run_probe({"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
                                    "HOME=" + home.path().string(), "DISPLAY="},
                                   {}));
}

TEST(SecretServiceUnavailable, BusWithoutASecretService) {
  test::TempDir home;
  expect_all_unavailable(run_probe({"HOME=" + home.path().string()}, {"--private-bus"}));
}

}  // namespace
}  // namespace larkspur::os
