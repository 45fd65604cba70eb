/*
 * Runs run_git against small shell scripts in place of git, to pin down what happens at the time
 * limit, when the program can't start and when it prints a lot. A test points
 * GitRunOptions::program at a path in its own TempDir, sends a request and checks the value or the
 * error text that comes back. A script that exits with 3 still gives a value; the errors here are
 * for a run cut off or not begun.
 */
#include "proc/git_run.hpp"

#include <fmt/format.h>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using larkspur::test::TempDir;

// A stand-in for git: a shell script that ignores its arguments.
fs::path fake_git(const TempDir& tmp, std::string_view body) {
  fs::path script = tmp / "fake-git";
  larkspur::test::write_file(script, fmt::format("#!/bin/sh\n{}\n", body));
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Gone, or a zombie that only waits for whoever adopted it to reap it.
bool ended(pid_t pid) {
  // Polls for up to 100 x 20 ms, about 2 s, since a killed process may take a moment to go.
  for (int i = 0; i < 100; ++i) {
    std::string stat = larkspur::test::read_file(fmt::format("/proc/{}/stat", pid));
    if (stat.empty()) return true;
    // The process name may itself hold ')' or spaces, so the state letter is looked up from the
    // last ')': in "7 (a) b) Z 1" it stands two characters after it.
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

tools::GitRequest request(const fs::path& folder,
                          std::chrono::seconds limit = std::chrono::seconds(30)) {
  tools::GitRequest r;
  r.folder = folder;
  r.args = {"status"};
  r.limit = limit;
  return r;
}

TEST(RunGit, KillsGitAndWhatItStartedAtTheTimeLimit) {
  TempDir tmp;
  const fs::path pid_file = tmp / "child.pid";
  GitRunOptions options;
  // The script notes its background child's pid and then waits, so at the limit both the shell and
  // the sleep are alive and the test has a pid to look up.
  options.program =
      fake_git(tmp, fmt::format("sleep 30 &\necho $! > '{}'\nwait", pid_file.string())).string();
  auto started = std::chrono::steady_clock::now();
  auto run = run_git(request(tmp.path(), std::chrono::seconds(1)), options);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "git took more than 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(ended(std::stoi(larkspur::test::read_file(pid_file))));
}

TEST(RunGit, AProgramThatCannotStartIsNotAvailable) {
  TempDir tmp;
  GitRunOptions options;
  options.program = (tmp / "no-such-git").string();
  auto run = run_git(request(tmp.path()), options);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "git is not available: No such file or directory");
}

TEST(RunGit, KeepsTheHeadOfOutputsOrStreamsAllOfIt) {
  TempDir tmp;
  GitRunOptions options;
  options.program =
      fake_git(tmp, "head -c 300000 /dev/zero | tr '\\000' a\necho '  trouble  ' >&2\nexit 3")
          .string();
  auto kept = run_git(request(tmp.path()), options);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_FALSE(kept->success);
  // Of 300000 bytes only the first 65536 are kept, and stdout_cut tells that there was more.
  EXPECT_EQ(kept->stdout_text, std::string(65536, 'a'));
  EXPECT_TRUE(kept->stdout_cut);
  EXPECT_EQ(kept->stderr_text, "trouble");

  auto streamed_request = request(tmp.path());
  std::size_t streamed = 0;
  streamed_request.on_stdout = [&](std::string_view bytes) { streamed += bytes.size(); };
  auto all = run_git(streamed_request, options);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(streamed, 300000u);
  EXPECT_EQ(all->stdout_text, "");
}

}  // namespace
}  // namespace larkspur::proc
