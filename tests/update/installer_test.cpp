// Downloading, checking, unpacking and switching to a release package, on real folders.
#include "update/installer.hpp"

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include "os/process_info.hpp"
#include "signing.hpp"
#include "support/process_scan.hpp"
#include "update_fixture.hpp"

namespace larkspur::update {
namespace {

using test::InstalledRelease;
using test::PackageServer;

// In the sorted order that InstalledRelease::names() returns, so the whole lists can be compared
// and any stray file or folder fails the test. names() lists the current link but doesn't follow
// it.
const std::vector<std::string> kUntouched = {"current", "versions", "versions/0.3.24",
                                             "versions/0.3.24/bin", "versions/0.3.24/bin/larkspur"};

TEST(InstallLayout, IsFoundFromTheProgramsOwnPath) {
  InstalledRelease release;
  // The path goes through the current link, not through versions/0.3.24, and must still lead back
  // to the install root.
  auto layout = layout_of(release.layout.current_link() / "bin" / "larkspur");
  ASSERT_TRUE(layout) << layout.error();
  // Both sides are made canonical, since the temporary folder's own path may hold a link.
  EXPECT_EQ(fs::canonical(layout->root), fs::canonical(release.dir.path()));
  // A program that was not installed from a package (a build folder) can't update itself.
  test::TempDir elsewhere;
  test::write_file(elsewhere / "larkspur", "");
  EXPECT_EQ(layout_of(elsewhere / "larkspur").error(),
            "this copy of Larkspur was not installed from a release package");
}

TEST(DownloadPackage, KeepsOnlyAWholeSignedPackage) {
  test::SigningKey key, other;
  const std::string package = test::good_package("0.3.25");
  PackageServer server(package);
  hub::HubClient client(server.url(""), "");

  struct Case {
    const char* what;
    std::string path;
    const test::SigningKey& signer;
    std::string error;  // empty: kept
  };
  // In each case the manifest states the size and hash of the whole package, and only the address
  // or the signer changes. /cut sends half the bytes, /long adds the 8 bytes of "and more", and
  // /stall sends half and then goes quiet.
  const std::vector<Case> cases = {
      {"whole and signed", "/p", key, ""},
      {"signed by another key", "/p", other, "the package's signature does not verify"},
      {"cut", "/cut", key, "the download was cut at " + std::to_string(package.size() / 2)},
      {"longer than it says", "/long", key, "the download is bigger than its"},
      {"stalled", "/stall", key, "the download stalled"},
      {"not there", "/missing", key, "the download failed: not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledRelease release;
    // The manifest is signed with the case's key but checked below against `key`, so `other` makes
    // a manifest that parses and then fails at the signature.
    auto manifest = parse_manifest(c.signer.manifest("0.3.25", server.url(c.path), package));
    ASSERT_TRUE(manifest);
    // Only the stalling download is timed short: a first byte can be late on a busy machine.
    const DownloadLimits limits = c.path == "/stall"
                                      ? DownloadLimits{.stall = std::chrono::milliseconds(600)}
                                      : DownloadLimits{};
    auto got = download_package(client, *manifest, key.public_bytes(), release.layout.versions(),
                                {}, limits);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(test::read_file(*got), package);
      // The kept download can be read and written by its owner alone.
      EXPECT_EQ(fs::status(*got).permissions() & fs::perms::all, fs::perms(0600));
    } else {
      ASSERT_FALSE(got);
      // The table holds only part of each message, since some go on with numbers that depend on
      // the package.
      EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
      // A refused download must not leave a partial file in the versions folder.
      EXPECT_EQ(release.names(), kUntouched);
    }
  }
}

TEST(DownloadPackage, RefusesAFlippedByte) {
  test::SigningKey key;
  const std::string package = test::good_package("0.3.25");
  std::string flipped = package;
  // One bit changes and the length stays the same, so the size check can't catch it and the hash
  // has to.
  flipped[flipped.size() / 2] ^= 0x40;
  PackageServer server(flipped);
  InstalledRelease release;
  auto manifest = parse_manifest(key.manifest("0.3.25", server.url("/p"), package));
  auto got = download_package(hub::HubClient(server.url(""), ""), *manifest, key.public_bytes(),
                              release.layout.versions(), {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the package does not match its manifest");
  EXPECT_EQ(release.names(), kUntouched);
}

TEST(DownloadPackage, ReportsProgressUpToTheWhole) {
  test::SigningKey key;
  const std::string package = test::good_package("0.3.25") + std::string();
  PackageServer server(package);
  InstalledRelease release;
  auto manifest = parse_manifest(key.manifest("0.3.25", server.url("/p"), package));
  std::uint64_t last = 0, total = 0;
  auto got = download_package(hub::HubClient(server.url(""), ""), *manifest, key.public_bytes(),
                              release.layout.versions(), [&](std::uint64_t r, std::uint64_t t) {
                                // Reports may repeat a number but not go back. After the last one
                                // both numbers equal the package size, so a progress display ends
                                // at the whole.
                                EXPECT_GE(r, last);
                                last = r;
                                total = t;
                              });
  ASSERT_TRUE(got);
  EXPECT_EQ(last, package.size());
  EXPECT_EQ(total, package.size());
}

TEST(InstallPackage, UnpacksBesideAndSwitchesTheLink) {
  InstalledRelease release;
  const fs::path file = release.layout.versions() / "p.tar.gz";
  test::write_file(file, test::good_package("0.3.25"));
  // The return value is the old target of the current link, in the form restore_current takes to
  // undo the switch.
  auto previous = install_package(release.layout, file, "0.3.25");
  ASSERT_TRUE(previous) << previous.error();
  EXPECT_EQ(*previous, "versions/0.3.24");
  EXPECT_EQ(fs::read_symlink(release.layout.current_link()), "versions/0.3.25");
  const fs::path program = release.layout.current_link() / "bin" / "larkspur";
  // The mode comes from the archive entry. Without the execute bits the new version could not be
  // started.
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
  // The package has no entry for share or share/doc, so unpacking has to create the parent folders
  // of a file itself. Its names also begin with "./", which must be accepted.
  EXPECT_EQ(test::read_file(release.layout.current_link() / "share" / "doc" / "README"),
            "Larkspur 0.3.25\n");
  // The program in place before stays until the new one has started.
  EXPECT_TRUE(fs::exists(release.program));
  // Going back only needs the old link target, because the 0.3.24 folder is still there.
  ASSERT_TRUE(restore_current(release.layout, *previous));
  EXPECT_EQ(fs::read_symlink(release.layout.current_link()), "versions/0.3.24");
}

TEST(InstallPackage, RefusesHostileEntriesAndLeavesNothing) {
  using test::PackageEntry;
  const std::string program = test::fake_program("0.3.25");
  struct Case {
    const char* what;
    std::vector<PackageEntry> entries;
    const char* error;
  };
  // Four of the cases begin with a good bin/larkspur entry, so three of them fail at a later
  // entry, when there may already be unpacked files to clear away. The other one fails because its
  // program lacks the execute bits.
  const std::vector<Case> cases = {
      {"a climb out", {{"bin/larkspur", program, 0755}, {"../escaped", "x"}}, "outside its folder"},
      {"an absolute name", {{"/tmp/escaped", "x"}}, "outside its folder"},
      {"a link",
       {{"bin/larkspur", program, 0755}, {"bin/sh", "/bin/sh", 0777, AE_IFLNK}},
       "holds a link: bin/sh"},
      {"a device",
       {{"bin/larkspur", program, 0755}, {"dev", "", 0644, AE_IFCHR}},
       "neither a file nor a folder"},
      {"no program", {{"share/README", "x"}}, "holds no program bin/larkspur"},
      {"a program that can't run",
       {{"bin/larkspur", program, 0644}},
       "holds no program bin/larkspur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledRelease release;
    // The package lies in the install root, so it has to be removed before the names are compared
    // with kUntouched.
    const fs::path file = release.dir / "p.tar.gz";
    test::write_file(file, test::make_package(c.entries));
    auto r = install_package(release.layout, file, "0.3.25");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    fs::remove(file);
    EXPECT_EQ(release.names(), kUntouched);
    // An absolute name must not be written where it points, even though the install is refused.
    EXPECT_FALSE(fs::exists("/tmp/escaped"));
  }
  // Not a package at all.
  InstalledRelease release;
  // Plain text fails in the archive reader, before there are any entries to judge.
  test::write_file(release.dir / "p.tar.gz", "not a tar");
  auto r = install_package(release.layout, release.dir / "p.tar.gz", "0.3.25");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("the package can't be read"), std::string::npos) << r.error();
}

TEST(InstallPackage, FailsWhereTheInstallFolderCantBeWritten) {
  InstalledRelease release;
  const fs::path file = release.dir / "p.tar.gz";
  test::write_file(file, test::good_package("0.3.25"));
  // Making the mount read-only takes two calls: the first binds the folder onto itself, and Linux
  // applies MS_RDONLY to a bind mount only on a remount.
  const std::string folder = release.layout.versions().string();
  // As root, file modes don't stop a write; a read-only mount does.
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    ::umount(folder.c_str());
    // Mounting needs privileges that a test run may lack, so this counts as skipped, not as
    // failed.
    GTEST_SKIP() << "no read-only mount here: " << std::strerror(errno);
  }
  auto r = install_package(release.layout, file, "0.3.25");
  ::umount(folder.c_str());
  // The folder is unmounted before this line because a failed ASSERT returns at once, and a
  // read-only mount left behind would keep the temporary folder from being removed.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Read-only file system"), std::string::npos) << r.error();
  fs::remove(file);
  EXPECT_EQ(release.names(), kUntouched);
}

TEST(StartAndWait, WaitsForTheNewProgramToSayItRuns) {
  test::TempDir dir;
  ::setenv("UPDATE_TEST_MARK", (dir / "mark").c_str(), 1);
  const fs::path ready = dir / "ready";
  test::write_file(ready, test::fake_program("0.3.25"));
  fs::permissions(ready, fs::perms(0755));
  // Success means the program wrote its ready line to the descriptor named in LARKSPUR_READY_FD.
  // The mark shows that the arguments reached it.
  ASSERT_TRUE(start_and_wait(ready, {"--automation"}, std::chrono::seconds(10)));
  EXPECT_EQ(test::read_file(dir / "mark"), "0.3.25 --automation\n");

  const fs::path silent = dir / "silent";
  test::write_file(silent, test::fake_program("0.3.25", false));
  fs::permissions(silent, fs::perms(0755));
  // The program exits without a ready line. The error differs from the timeout one, so the end of
  // the process is noticed before the ten seconds are over.
  EXPECT_EQ(start_and_wait(silent, {}, std::chrono::seconds(10)).error(),
            "the new version ended as it started");

  const fs::path hangs = dir / "hangs";
  // exec makes sleep take over the shell's pid, so the process that was started stays alive and
  // silent well past the 300 ms limit.
  test::write_file(hangs, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(hangs, fs::perms(0755));
  EXPECT_EQ(start_and_wait(hangs, {}, std::chrono::milliseconds(300)).error(),
            "the new version did not start in time");
}

// A new version that never says it runs is ended whole: what it started in its process group,
// in a group of its own and in a session of its own goes with it. Only its own pid used to be
// killed, and the rest ran on as children of init, from a folder the rollback removes.
TEST(StartAndWait, EndsAllOfANewProgramThatNeverSaysItRuns) {
  test::TempDir dir;
  const fs::path pids = dir / "pids";
  ::setenv("UPDATE_TEST_PIDS", pids.c_str(), 1);
  const fs::path launcher = dir / "launcher";
  // The launcher's own pid stays valid through the final exec. The first sleep stays in its
  // process group, the perl child moves to a new group, and setsid starts a new session. "spawned"
  // is written after the four pids, so finding it means the list is complete.
  test::write_file(launcher,
                   "#!/bin/sh\n"
                   "echo $$ >> \"$UPDATE_TEST_PIDS\"\n"
                   "sleep 30 & echo $! >> \"$UPDATE_TEST_PIDS\"\n"
                   "perl -e 'setpgrp(0, 0); sleep 30' & echo $! >> \"$UPDATE_TEST_PIDS\"\n"
                   "setsid sleep 30 & echo $! >> \"$UPDATE_TEST_PIDS\"\n"
                   "echo spawned >> \"$UPDATE_TEST_PIDS\"\n"
                   "exec sleep 30\n");
  fs::permissions(launcher, fs::perms(0755));
  // Three seconds give the launcher time to start its helpers and write their pids, while each
  // sleep lasts 30, so none ends by itself before the check.
  EXPECT_EQ(start_and_wait(launcher, {}, std::chrono::milliseconds(3000)).error(),
            "the new version did not start in time");
  ::unsetenv("UPDATE_TEST_PIDS");

  std::vector<pid_t> started;
  std::istringstream lines(test::read_file(pids));
  std::string line;
  bool spawned = false;
  while (std::getline(lines, line)) {
    // The other lines are pids, one on each line.
    if (line == "spawned")
      spawned = true;
    else
      started.push_back(static_cast<pid_t>(std::stol(line)));
  }
  ASSERT_TRUE(spawned) << "the launcher had not started its helpers in time";
  // The launcher, the plain sleep, the perl child and the setsid child.
  ASSERT_EQ(started.size(), 4u);
  // Each was sent its end; one that has not yet gone on a busy machine gets a moment more.
  test::wait_pids_gone(started);
  for (pid_t pid : started) {
    // Read only for the failure message, which shows the group and session the process escaped in,
    // or 0 where its stat can't be read.
    auto st = os::read_process_stat(pid);
    EXPECT_FALSE(os::is_process_running(pid))
        << pid << " runs on, in group " << (st ? st->group : 0) << " of session "
        << (st ? st->session : 0);
  }
  // The checks above use EXPECT, so a failure still gets here and no helper runs on after the
  // test.
  for (pid_t pid : started)
    if (os::is_process_running(pid)) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace larkspur::update
