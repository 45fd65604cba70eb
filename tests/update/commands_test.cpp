// check_update and install_update against the stand-in Hub, installing into a real folder.
#include "update/commands.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "devhub/devhub.hpp"
#include "signing.hpp"
#include "update_fixture.hpp"

namespace larkspur::update {
namespace {

class UpdateCommands : public ::testing::Test {
 protected:
  // The mark path goes into the environment because the fake program runs as a child process and
  // reads it from there. The settings file comes last, since it holds the address of the Hub
  // started just before.
  void SetUp() override {
    ::setenv("UPDATE_TEST_MARK", (settings / "mark").c_str(), 1);
    fs::create_directories(release_dir.path());
    devhub::Options options;
    options.release_dir = release_dir.path().string();
    hub = std::make_unique<devhub::DevHub>(options);
    ASSERT_TRUE(hub->start());
    // The address ends in a slash here, while the download_url expected further down has a single
    // slash before "downloads", so joining the two must not double it.
    test::write_file(settings / "settings.json", "{\"hub_url\": \"" + hub->base_url() + "/\"}");

    s.pending = &pending;
    s.settings_folder = [this]() -> std::expected<fs::path, std::string> {
      return settings.path();
    };
    // This matches the versions/0.3.24 folder that InstalledRelease builds, so 0.3.25 counts as
    // newer and 0.3.24 does not.
    s.current_version = "0.3.24";
    s.public_key = key.public_base64();
    s.executable = installed.program;
    s.args = {"--automation"};
    s.start_wait = std::chrono::seconds(10);
    // Counting the calls replaces ending the process, so a test can tell whether the old program
    // was asked to leave.
    s.quit = [this] { ++quits; };
  }

  // A release of `version` with a package that runs and says so.
  void offer(const std::string& version, bool updater = true,
             const test::SigningKey* signer = nullptr, const std::string& manifest_version = "") {
    const std::string package = test::good_package(version);
    test::write_file(release_dir / "p.tar.gz", package);
    // release.json announces the version, and its linux_updater flag says whether a manifest is
    // offered. Without the flag the update is still announced, but not as installable.
    test::write_file(release_dir / "release.json",
                     nlohmann::json{{"version", version},
                                    {"notes", "Notes."},
                                    {"linux", {{"path", "/downloads/p.tar.gz"}}},
                                    {"linux_updater", updater}}
                         .dump());
    // With no signer given, the fixture's key signs, and its public half is in s.public_key.
    // Another signer gives a well-formed manifest whose signature can't verify.
    const auto& by = signer ? *signer : key;
    // Size and hash are taken from `package`, so a test that swaps p.tar.gz afterwards must write
    // a new manifest too.
    test::write_file(release_dir / "manifest.json",
                     by.manifest(manifest_version.empty() ? version : manifest_version,
                                 "/downloads/p.tar.gz", package)
                         .dump());
  }

  test::SigningKey key;
  test::InstalledRelease installed;
  test::TempDir settings, release_dir;
  std::unique_ptr<devhub::DevHub> hub;
  update::PendingUpdate pending;
  UpdateServices s;
  int quits = 0;
};

TEST_F(UpdateCommands, NoSettingsMeansNoUpdateAndNoRequest) {
  fs::remove(settings / "settings.json");
  // No update is a success that holds JSON null, not an error.
  EXPECT_EQ(check_update(s), nlohmann::json(nullptr));
  EXPECT_TRUE(hub->requests().empty());
}

TEST_F(UpdateCommands, NoReleaseIsNoUpdate) {
  EXPECT_EQ(check_update(s), nlohmann::json(nullptr));  // the stand-in answers 404
  offer("0.3.24");
  EXPECT_EQ(check_update(s), nlohmann::json(nullptr));  // not newer
}

TEST_F(UpdateCommands, InstallsTheCheckedUpdateAndStartsIt) {
  offer("0.3.25");
  auto info = check_update(s);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (nlohmann::json{{"current", "0.3.24"},
                                   {"version", "0.3.25"},
                                   {"notes", "Notes."},
                                   {"download_url", hub->base_url() + "/downloads/p.tar.gz"},
                                   {"installable", true}}));
  // The release asks without the token.
  for (const auto& r : hub->requests())
    EXPECT_FALSE(r["has_authorization"]) << r.dump();

  std::vector<nlohmann::json> progress;
  s.on_progress = [&](nlohmann::json p) { progress.push_back(std::move(p)); };
  auto installed_now = install_update(s);
  // By now the new program has run and said it is ready, so the mark, the link and the quit count
  // can be read without waiting.
  ASSERT_TRUE(installed_now) << installed_now.error();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(test::read_file(settings / "mark"), "0.3.25 --automation\n");
  // The link target is relative to the install root, not an absolute path.
  EXPECT_EQ(fs::read_symlink(installed.layout.current_link()), "versions/0.3.25");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["received"], progress.back()["total"]);

  // Taken: a second install needs a new check.
  EXPECT_EQ(install_update(s).error(), "no update to install: check again");
}

TEST_F(UpdateCommands, AFailedInstallLeavesTheProgramInPlace) {
  test::SigningKey other;
  offer("0.3.25", true, &other);
  auto info = check_update(s);
  // A wrong signer doesn't show at the check: the update is still offered as installable, and the
  // refusal comes from install_update once the package is down.
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["installable"], true);  // the signature is checked on the whole download
  EXPECT_EQ(install_update(s).error(),
            "the update failed: the package's signature does not verify");
  EXPECT_EQ(quits, 0);
  // No mark means the refused program was not run.
  EXPECT_FALSE(fs::exists(settings / "mark"));
  EXPECT_EQ(fs::read_symlink(installed.layout.current_link()), "versions/0.3.24");
  // The five names are current, versions, 0.3.24, its bin and the program, so neither a download
  // nor an unpacked folder is left.
  EXPECT_EQ(installed.names().size(), 5u);
  // A failed install uses up the checked update as well, so trying again needs a new check_update.
  EXPECT_EQ(install_update(s).error(), "no update to install: check again");
}

TEST_F(UpdateCommands, ANewVersionThatDoesntStartIsRolledBack) {
  // This program writes its mark and exits without saying it is ready.
  const std::string package =
      test::make_package({{"bin/larkspur", test::fake_program("0.3.25", false), 0755}});
  offer("0.3.25");
  // offer() has already written a package that works. Both it and the manifest are replaced, so
  // size, hash and signature match and the failure can come only from the start.
  test::write_file(release_dir / "p.tar.gz", package);
  test::write_file(release_dir / "manifest.json",
                   key.manifest("0.3.25", "/downloads/p.tar.gz", package).dump());
  ASSERT_TRUE(check_update(s));
  EXPECT_EQ(install_update(s).error(), "the update failed: the new version ended as it started");
  EXPECT_EQ(fs::read_symlink(installed.layout.current_link()), "versions/0.3.24");
  EXPECT_FALSE(fs::exists(installed.layout.versions() / "0.3.25"));
  EXPECT_EQ(quits, 0);
}

TEST_F(UpdateCommands, OffersADownloadOnlyWhenTheUpdaterCantInstall) {
  struct Case {
    const char* what;
    // Runs after the key and the executable are reset in the loop, so what one case changes
    // doesn't reach the next.
    std::function<void()> arrange;
    // Whether the case is also reported on stderr. An updater that is not offered, or a manifest
    // for another version, stays quiet.
    bool stderr_line;
  };
  const std::vector<Case> cases = {
      {"no manifest offered", [&] { offer("0.3.25", false); }, false},
      {"another version in the manifest", [&] { offer("0.3.25", true, nullptr, "0.3.26"); }, false},
      {"no updater key",
       [&] {
         offer("0.3.25");
         s.public_key = "";
       },
       true},
      {"not an installed release",
       [&] {
         offer("0.3.25");
         s.executable = settings / "larkspur";
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A marker that no check would write. Finding it unchanged shows that an update which can't be
    // installed is not stored for install_update.
    pending.update = nlohmann::json{{"kept", true}};
    s.public_key = key.public_base64();
    s.executable = installed.program;
    c.arrange();
    ::testing::internal::CaptureStderr();
    auto info = check_update(s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["installable"], false);
    EXPECT_EQ(pending.update, (nlohmann::json{{"kept", true}}));
    EXPECT_EQ(err.starts_with("larkspur: the updater could not check " + hub->base_url() + ": "),
              c.stderr_line)
        << err;
  }
}

TEST_F(UpdateCommands, AHubErrorIsTheCommandsError) {
  // Settings that name a Hub that doesn't answer at all.
  test::write_file(settings / "settings.json", "{\"hub_url\": \"http://127.0.0.1:9\"}");
  auto r = check_update(s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("unreachable: ")) << r.error();
}

}  // namespace
}  // namespace larkspur::update
