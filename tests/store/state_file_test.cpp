#include "store/state_file.hpp"

#include <atomic>
#include <fcntl.h>
#include <future>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/text_file.hpp"
#include "support/ended_processes.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace larkspur::store {
namespace {

using namespace std::chrono_literals;

std::string lock_json(std::int64_t at) {
  return "{\"pid\": 1, \"at\": " + std::to_string(at) + "}\n";
}

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::expected<void, std::string> set_member(const fs::path& target, const char* key, OrderedJson v,
                                            const LockOptions& o = {}) {
  return edit_state_file(
      target, true,
      [&](OrderedJson& doc) -> std::expected<void, std::string> {
        json_put(doc, key, v);
        return {};
      },
      o);
}

TEST(StateFile, WriteReplacesWholeFileAndLeavesNoTemporary) {
  test::TempDir dir;
  auto target = dir / "folders.json";
  ASSERT_TRUE(write_state_file(target, "one"));
  ASSERT_TRUE(write_state_file(target, "two"));
  EXPECT_EQ(test::read_file(target), "two");
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.path()))
    entries += 1, (void)e;
  EXPECT_EQ(entries, 1);

  auto bad = write_state_file(dir / "missing-folder" / "x.json", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            (dir / "missing-folder" / "x.json").string() + ": No such file or directory");
  EXPECT_EQ(sibling_path(dir / "a.json", ".lock"), dir / "a.json.lock");
}

// Writers killed mid-write leave "<name>.<pid>.<hex>.tmp" behind; these used to pile up (in
// projects' .larkspur folders too, with copies of the user's rules). The next writer of the same
// file removes those of processes that no longer run, and only those.
TEST(StateFile, WriteRemovesTemporariesOfWritersThatAreGone) {
  test::TempDir dir;
  const pid_t gone = test::reaped_pid();
  ASSERT_GT(gone, 0);
  const std::string dead = std::to_string(gone), mine = std::to_string(::getpid());
  const std::vector<std::string> removed = {"rules.json." + dead + ".0000abcd.tmp",
                                            "rules.json." + dead + ".ffffffff.tmp"};
  const std::vector<std::string> kept = {
      "rules.json." + mine + ".0000abcd.tmp",  // this process may be writing it now
      "rules.json.1.0000abcd.tmp",             // a writer that still runs
      "other.json." + dead + ".0000abcd.tmp",  // another file's
      "rules.json." + dead + ".abc.tmp",       // not a name writers make
      "rules.json." + dead + ".0000ABCD.tmp",
  };
  for (const auto& name : removed)
    test::write_file(dir / name, "{}");
  for (const auto& name : kept)
    test::write_file(dir / name, "{}");
  ASSERT_TRUE(write_state_file(dir / "rules.json", "{}\n"));
  for (const auto& name : removed)
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept)
    EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// A writer killed mid-write but not yet reaped by its parent used to count as running: its
// temporary file outlived the next write (one of 400 kills of a rule writer left a
// folders.json.{pid}.{tag}.tmp behind). Ended is ended, reaped or not.
TEST(StateFile, WriteRemovesTemporariesOfWritersKilledButNotReaped) {
  test::TempDir dir;
  test::Zombie zombie;
  ASSERT_GT(zombie.pid, 0);
  ASSERT_EQ(::kill(zombie.pid, 0), 0) << "not a zombie";
  const std::string left = "rules.json." + std::to_string(zombie.pid) + ".0000abcd.tmp";
  test::write_file(dir / left, "{}");
  ASSERT_TRUE(write_state_file(dir / "rules.json", "{}\n"));
  EXPECT_FALSE(fs::exists(dir / left));
}

// Under the target's lock no other writer can be midway, so every temporary file of the target
// is abandoned, whatever its pid names by now: a process that took a dead writer's pid, or this
// one. Without the lock, only those of writers that no longer run go.
TEST(StateFile, EditUnderItsLockRemovesEveryTemporaryOfTheTarget) {
  test::TempDir dir;
  const std::string mine = std::to_string(::getpid());
  const std::vector<std::string> removed = {
      "folders.json.1.0000abcd.tmp",  // pid 1 runs, but not as a writer of this file
      "folders.json." + mine + ".0000abcd.tmp",
  };
  const std::vector<std::string> kept = {"other.json.1.0000abcd.tmp", "folders.json.1.abc.tmp"};
  for (const auto& name : removed)
    test::write_file(dir / name, "{}");
  for (const auto& name : kept)
    test::write_file(dir / name, "{}");
  ASSERT_TRUE(set_member(dir / "folders.json", "version", 1));
  for (const auto& name : removed)
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept)
    EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST(StateFile, EditCreatesKeepsOrderAndSkipsUnchangedWrites) {
  test::TempDir dir;
  auto target = dir / "state" / "folders.json";
  ASSERT_TRUE(set_member(target, "version", 1));
  EXPECT_EQ(test::read_file(target), "{\n  \"version\": 1\n}\n");

  test::write_file(target, "{\"z\": 1, \"a\": {\"keep\": true}}");
  ASSERT_TRUE(set_member(target, "m", "x"));
  EXPECT_EQ(test::read_file(target),
            "{\n  \"z\": 1,\n  \"a\": {\n    \"keep\": true\n  },\n  \"m\": \"x\"\n}\n");

  // Same value again: the bytes stay exactly as they were (no rewrite).
  test::write_file(target, "{\"m\":\"x\"}");
  ASSERT_TRUE(set_member(target, "m", "x"));
  EXPECT_EQ(test::read_file(target), "{\"m\":\"x\"}");

  test::write_file(target, "");
  ASSERT_TRUE(set_member(target, "m", "y"));
  EXPECT_EQ(test::read_file(target), "{\n  \"m\": \"y\"\n}\n");
  EXPECT_FALSE(fs::exists(sibling_path(target, ".lock")));
}

TEST(StateFile, EditNeverOverwritesWhatItCannotRead) {
  test::TempDir dir;
  auto target = dir / "settings.local.json";
  struct Case {
    std::string bytes, error;
  };
  const std::vector<Case> cases = {
      {"[1, 2]", target.string() + " isn't a JSON object: fix or remove it first"},
      {"{\"a\": ", target.string() + " isn't a JSON object: fix or remove it first"},
      {"{\"a\": \"\xFF\"}", target.string() + ": not_utf8"},
      {std::string(kTextFileLimit + 1, ' '), target.string() + ": too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    test::write_file(target, c.bytes);
    auto r = set_member(target, "k", 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(test::read_file(target), c.bytes);
  }
  test::write_file(target, "[1]");
  auto failing =
      edit_state_file(target, false, [](OrderedJson&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("caller says no"));
      });
  EXPECT_EQ(failing.error(), target.string() + " isn't a JSON object: fix or remove it first");
  test::write_file(target, "{}");
  failing = edit_state_file(target, false, [](OrderedJson&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("caller says no"));
  });
  EXPECT_EQ(failing.error(), "caller says no");
  EXPECT_FALSE(fs::exists(sibling_path(target, ".lock")));  // released on every way out
}

// Runs `edit` on a thread of its own and waits at most a few seconds. An edit still stuck opening
// the FIFO at `fifo` by then is let go (a writer's open gives it an end of file) and reported.
std::expected<void, std::string> edit_within_bounds(
    const fs::path& fifo, std::function<std::expected<void, std::string>()> edit) {
  auto running = std::async(std::launch::async, std::move(edit));
  if (running.wait_for(5s) == std::future_status::ready) return running.get();
  ADD_FAILURE() << "the edit waited on the FIFO at " << fifo;
  int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  return running.get();
}

// A FIFO, a folder or a link at a state file is refused, never followed and never waited on: the
// edit used to open its target with a plain blocking open, so a FIFO put there froze the caller
// (the main thread, with the registry lock held) until some writer came.
TEST(StateFile, EditRefusesWhatIsNotARegularFileWithoutWaiting) {
  test::TempDir dir;
  const fs::path target = dir / "settings.local.json";
  test::write_file(dir / "real.json", "{\"a\": 1}\n");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"a fifo", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); },
       target.string() + ": not a regular file"},
      {"a link to a fifo", [&] { fs::create_symlink(dir / "pipe", target); },
       target.string() + ": a link; Larkspur won't write through it"},
      {"a link to a file", [&] { fs::create_symlink(dir / "real.json", target); },
       target.string() + ": a link; Larkspur won't write through it"},
      {"a folder", [&] { fs::create_directory(target); }, target.string() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    c.arrange();
    const auto type = fs::symlink_status(target).type();
    auto r = edit_within_bounds(fs::is_symlink(fs::symlink_status(target)) ? dir / "pipe" : target,
                                [&] { return set_member(target, "k", 1); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(fs::symlink_status(target).type(), type) << "replaced";
    EXPECT_FALSE(fs::exists(sibling_path(target, ".lock")));
  }
  EXPECT_EQ(test::read_file(dir / "real.json"), "{\"a\": 1}\n");
}

TEST(StateFile, JsonPutAndChildObject) {
  OrderedJson doc = parse_json_text(R"({"a": 1, "b": "s", "c": 3})").value();
  json_put(doc, "a", 9);
  json_put(doc, "d", 4);
  EXPECT_EQ(json_compact_text(doc), R"({"a":9,"b":"s","c":3,"d":4})");
  json_child_object(doc, "b")["x"] = 1;
  EXPECT_EQ(json_compact_text(doc), R"({"a":9,"b":{"x":1},"c":3,"d":4})");
  OrderedJson arr = OrderedJson::array({1, 2});
  json_put(arr, "k", true);
  EXPECT_EQ(json_compact_text(arr), R"({"k":true})");
  EXPECT_FALSE(parse_json_text("{} {}"));
  EXPECT_TRUE(parse_json_text(" {}\t\r\n"));
}

TEST(StateFileLock, StaleRuleByRecordedTimeOrModificationTime) {
  test::TempDir dir;
  auto lock = dir / "x.json.lock";
  // One clock reading for the recorded times and the judgement, so a second turning over between
  // them can't make "10 s old" eleven.
  const auto now = now_s();
  struct Case {
    const char* what;
    std::string content;
    bool stale;
  };
  const std::vector<Case> cases = {
      {"11 s old", lock_json(now - 11), true},
      {"10 s old", lock_json(now - 10), false},
      {"0 s old", lock_json(now), false},
      {"in the future", lock_json(now + 100), false},
      // malformed: judged by the file's modification time, which is now
      {"no JSON", "garbage", false},
      {"negative at", lock_json(-5), false},
      {"fractional at", "{\"pid\": 1, \"at\": 1.5}", false},
      {"text at", "{\"pid\": 1, \"at\": \"1\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(lock, c.content);
    EXPECT_EQ(lock_is_stale(lock, 10s, now).stale, c.stale);
  }
  test::write_file(lock, "garbage");
  fs::last_write_time(lock, fs::file_time_type::clock::now() - 60s);
  EXPECT_TRUE(lock_is_stale(lock).stale);
  EXPECT_TRUE(lock_is_stale(dir / "gone.lock").stale);  // attributes cannot be read
}

TEST(StateFileLock, TakesOverStaleLockOnly) {
  test::TempDir dir;
  auto target = dir / "x.json";
  auto lock = sibling_path(target, ".lock");

  test::write_file(lock, lock_json(now_s() - 11));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(set_member(target, "k", 1));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // taken at once
  EXPECT_FALSE(fs::exists(lock));

  test::write_file(lock, lock_json(now_s() - 7));  // fresh for the whole wait
  t0 = std::chrono::steady_clock::now();
  auto busy = set_member(target, "k", 2);
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), target.string() + " is being changed by another Larkspur: try again");
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 4s);
  EXPECT_TRUE(fs::exists(lock));  // a fresh lock is left to its owner
  EXPECT_EQ(parse_json_text(test::read_file(target)).value()["k"], 1);
}

TEST(StateFileLock, LiveHolderIsNeverTakenOverHoweverOld) {
  test::TempDir dir;
  auto target = dir / "x.json";
  auto held = lock_state_file(target);
  ASSERT_TRUE(held);
  auto lock = sibling_path(target, ".lock");
  auto content = test::read_file(lock);
  EXPECT_TRUE(content.starts_with("{\"pid\": " + std::to_string(::getpid()) + ", \"at\": "))
      << content;
  EXPECT_TRUE(content.ends_with("}\n"));
  // Age the file as if its writer had been stuck for a minute.
  fs::last_write_time(lock, fs::file_time_type::clock::now() - 60s);
  auto other = lock_state_file(target, {.wait = 200ms});
  ASSERT_FALSE(other);
  EXPECT_TRUE(fs::exists(lock));
  held->unlock();
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(lock_state_file(target, {.wait = 200ms}));
}

TEST(StateFileLock, ThreadsSerialiseTheirEdits) {
  test::TempDir dir;
  auto target = dir / "count.json";
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        for (;;) {
          auto r = edit_state_file(target, false,
                                   [](OrderedJson& doc) -> std::expected<void, std::string> {
                                     json_put(doc, "n", doc.value("n", 0) + 1);
                                     return {};
                                   });
          if (r) break;
        }
      }
    });
  threads.clear();
  EXPECT_EQ(parse_json_text(test::read_file(target)).value()["n"], 200);
}

pid_t spawn_worker(std::vector<std::string> args, int* out_fd = nullptr) {
  args.insert(args.begin(), STATE_FILE_WORKER);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipefd[2] = {-1, -1};
  if (out_fd) {
    EXPECT_EQ(::pipe(pipefd), 0);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  }
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, STATE_FILE_WORKER, &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  if (out_fd) {
    ::close(pipefd[1]);
    *out_fd = pipefd[0];
  }
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StateFileProcesses, NoUpdateLostBetweenProcesses) {
  test::TempDir dir;
  auto target = dir / "state" / "count.json";
  constexpr int kProcs = 6, kEach = 40;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p)
    pids.push_back(spawn_worker({"increment", target.string(), std::to_string(kEach)}));

  // Meanwhile the file parses at every moment it exists.
  std::atomic<bool> running{true};
  int reads = 0;
  std::jthread reader([&] {
    while (running) {
      auto bytes = read_file_capped(target);
      if (bytes) {
        ++reads;
        ASSERT_TRUE(parse_json_text(*bytes)) << *bytes;
      }
    }
  });
  for (pid_t pid : pids)
    EXPECT_EQ(wait_exit(pid), 0);
  running = false;
  reader.join();

  auto doc = parse_json_text(test::read_file(target)).value();
  EXPECT_EQ(doc["n"], kProcs * kEach);
  EXPECT_EQ(doc["by"].size(), static_cast<std::size_t>(kProcs));
  for (auto& [pid, n] : doc["by"].items())
    EXPECT_EQ(n, kEach) << pid;
  EXPECT_GT(reads, 0);
  for (auto& e : fs::directory_iterator(target.parent_path()))
    EXPECT_EQ(e.path().filename(), "count.json") << "left behind: " << e.path();
}

TEST(StateFileProcesses, KilledWriterLeavesLastCompleteVersion) {
  test::TempDir dir;
  auto target = dir / "big.json";
  for (int round = 0; round < 5; ++round) {
    int out = -1;
    pid_t pid = spawn_worker({"rewrite", target.string()}, &out);
    char buf[8] = {};
    ASSERT_GT(::read(out, buf, sizeof buf), 0);  // at least one version is complete
    ::close(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    auto doc = parse_json_text(test::read_file(target));
    ASSERT_TRUE(doc) << "round " << round;
    EXPECT_EQ((*doc)["n"], (*doc)["end"]);
  }
}

}  // namespace
}  // namespace larkspur::store
