// Several running copies of the program opening, editing and forgetting workspaces and allowing
// rules at once: nothing is lost, every file parses whenever it exists, nothing is left behind.
#include <atomic>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/digest.hpp"
#include "store/text_file.hpp"
#include "workspaces/folder_records.hpp"
#include "workspaces/local_settings.hpp"
#include "workspaces/places_fixture.hpp"
#include "workspaces/workspace_registry.hpp"

// POSIX leaves it to the program to declare this variable. It is passed on so that the workers
// inherit the test's environment.
extern char** environ;

namespace larkspur {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kWorkers = 4;
// Handed to the workers as an argument and used again to build the expected rules, so both sides
// follow a change here.
constexpr int kRounds = 10;

// Starts one worker with its standard output going into a pipe. The caller takes over the read end
// through `out_fd` and has to read it, close it and wait for the returned process.
pid_t spawn_worker(const fs::path& root, int index, bool home, int* out_fd) {
  std::vector<std::string> args{WORKSPACE_WORKER, root.string(), std::to_string(index),
                                std::to_string(kRounds), home ? "1" : "0"};
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, so that vector must stay unchanged until the
  // spawn is done.
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipefd[2];
  EXPECT_EQ(::pipe(pipefd), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the worker the pipe's write end becomes standard output, and the read end, which it has no
  // use for, is closed.
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, WORKSPACE_WORKER, &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  *out_fd = pipefd[0];
  return pid;
}

// Reads until the end of the pipe and then closes it. The end comes only when every write end is
// closed, which is why `spawn_worker` closes the parent's copy.
std::string read_all(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The parameter says whether the workers run with a program home folder, which decides where the
// rules are kept.
class WorkspaceProcesses : public ::testing::TestWithParam<bool> {};

TEST_P(WorkspaceProcesses, NothingLostNothingLeft) {
  const bool home = GetParam();
  test::TempDir dir;
  std::vector<fs::path> folders{dir / "shared"};
  for (int i = 0; i < kWorkers; ++i) {
    folders.push_back(dir / ("proj" + std::to_string(i)));
    // The spare folders exist on disk but are left out of `folders`, so they are not expected in
    // the final registry.
    for (int k = 0; k < 3; ++k)
      fs::create_directories(dir / ("spare" + std::to_string(i) + "-" + std::to_string(k)));
  }
  for (const auto& f : folders)
    fs::create_directories(f);
  const fs::path config = dir / "config" / "ai.velmor.larkspur";
  std::vector<fs::path> watched{config / "workspaces.json", dir / "lh" / "state" / "folders.json"};
  for (const auto& f : folders)
    watched.push_back(workspaces::local_settings_file(f));

  std::atomic<bool> running{true};
  std::atomic<int> reads{0}, broken{0};
  // Reads the shared files over and over while the workers write. A file that is not there yet is
  // skipped, but one that exists must parse at every moment, so a half-written state would be
  // counted.
  std::jthread reader([&] {
    while (running) {
      for (const auto& p : watched) {
        auto bytes = store::read_file_capped(p);
        if (!bytes) continue;
        ++reads;
        if (!store::parse_record_json(*bytes)) ++broken;
      }
    }
  });

  // All workers are started before any is waited for, so that their work overlaps.
  std::vector<std::pair<pid_t, int>> workers;
  for (int i = 0; i < kWorkers; ++i) {
    int fd = -1;
    pid_t pid = spawn_worker(dir.path(), i, home, &fd);
    workers.emplace_back(pid, fd);
  }
  std::vector<std::pair<int, std::string>> results;
  for (auto [pid, fd] : workers) {
    // The output is drained before the wait; a worker blocked on a full pipe would otherwise never
    // exit.
    std::string out = read_all(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A worker ended by a signal has no exit code; -1 makes it fail the check for 0.
    results.emplace_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
  }
  // The reader must stop before the first ASSERT. A failed one returns from the test, and the
  // jthread would then wait for ever on a loop that only looks at `running`.
  running = false;
  reader.join();
  for (const auto& [code, out] : results) {
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(out.substr(0, out.find(' ')), std::to_string(kRounds));
  }
  // Guards against an empty success in which the reader never caught a file.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(broken, 0);

  // Every folder's rules, each worker's in its order; the shared folder holds everyone's.
  auto registry = workspaces::read_workspace_registry(config);
  ASSERT_EQ(registry.size(), folders.size());  // the spare folders were all forgotten
  // With a home folder the rules come from the folder's own settings file, which must also match
  // the record kept under `lh`. Without one they are in the registry entry itself.
  auto rules_of = [&](const fs::path& folder) -> std::pair<std::vector<std::string>, bool> {
    std::string path = fs::canonical(folder).string();
    if (!home) {
      for (const auto& e : registry)
        if (e.path == path) return {e.rules, e.check};
      ADD_FAILURE() << "no entry for " << path;
      return {};
    }
    std::string bytes = test::read_file(workspaces::local_settings_file(folder));
    EXPECT_TRUE(workspaces::local_settings_match(
        bytes, workspaces::read_folder_record(dir / "lh", fs::canonical(folder))))
        << "seal of " << path;
    auto doc = json::parse(bytes);
    return {doc["permissions"]["allow"].get<std::vector<std::string>>(), doc.value("check", true)};
  };
  std::set<std::string> shared_want;
  for (int i = 0; i < kWorkers; ++i) {
    std::vector<std::string> want;
    for (int r = 0; r < kRounds; ++r) {
      want.push_back("cmd.run: w" + std::to_string(i) + "-r" + std::to_string(r));
      shared_want.insert("cmd.run: shared-w" + std::to_string(i) + "-r" + std::to_string(r));
    }
    // Index 0 is the shared folder, so worker i owns entry i + 1. Only that worker writes there,
    // which is why the order of the rules is compared too.
    auto [rules, check] = rules_of(folders[static_cast<std::size_t>(i) + 1]);
    EXPECT_EQ(rules, want);
    // The last round is number 9, which is odd, so `check` must end up false.
    EXPECT_EQ(check, (kRounds - 1) % 2 == 0);
  }
  auto shared = rules_of(folders[0]).first;
  EXPECT_EQ(std::set<std::string>(shared.begin(), shared.end()), shared_want);
  // Sets hide duplicates, so the count is compared as well: 4 workers with 10 rounds give 40
  // rules. Their order is left open because the workers interleave.
  EXPECT_EQ(shared.size(), shared_want.size());

  // No lock, temporary file or set-aside copy may remain anywhere under the root; a set-aside copy
  // would mean that some worker found a file it could not read.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.ends_with(".lock") || name.ends_with(".tmp") ||
                 name.find(".unreadable-") != std::string::npos)
        << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Store, WorkspaceProcesses, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithHome" : "WithoutHome"; });

}  // namespace
}  // namespace larkspur
