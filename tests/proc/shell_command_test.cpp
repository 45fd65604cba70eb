#include "proc/shell_command.hpp"

#include <algorithm>
#include <filesystem>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/process_scan.hpp"
#include "support/temp_dir.hpp"
#include "tools/client_calls.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using tools::CallOutcome;

struct Captured {
  std::vector<std::pair<std::string, std::string>> chunks;
  OutputSink sink() {
    return [this](std::string_view stream, std::string_view text) {
      chunks.emplace_back(std::string(stream), std::string(text));
    };
  }
  std::string all(std::string_view stream) const {
    std::string out;
    for (const auto& [s, t] : chunks)
      if (s == stream) out += t;
    return out;
  }
};

class CmdRun : public ::testing::Test {
 protected:
  fs::path folder() const { return fs::canonical(dir_.path()); }
  CallOutcome run(Json args, const OutputSink& sink = {}, const EnvPairs& extra = {},
                  RunOptions options = {}) {
    return cmd_run(folder(), args, SandboxSetting::none, sink, extra, options);
  }
  test::TempDir dir_;
};

TEST(ScreenCommand, RefusesOtherUsersContainersAndGitPush) {
  const std::string sudo =
      "a command as another user (sudo) can't run here: ask the user to run it in a terminal";
  const std::string docker(kDockerRefusal);
  const std::string push =
      "git push doesn't run as a command: commit, then push with the git tool's push (the user "
      "approves it in the chat)";
  struct Case {
    std::string line, refusal;
  } cases[] = {
      // another user, wherever a command can start
      {"sudo apt install x", sudo},
      {"make && sudo make install", sudo},
      {"ls; doas ls", sudo},
      {"echo $(su -c id)", sudo},
      {"/usr/bin/sudo ls", sudo},
      {"x|su", sudo},
      // words that merely contain the names
      {"sudoku --solve", ""},
      {"echo pseudo su-like", ""},
      {"cat issue.txt", ""},
      // containers
      {"ls; docker ps", docker},
      {"podman run x", docker},
      {"`nerdctl ps`", docker},
      {"echo docker is fine", ""},
      // git push
      {"git push", push},
      {"git -C repo push origin main", push},
      {"git commit -m x; git push", push},
      {"bash -c 'git push'", push},
      {"git commit -m push", ""},
      {"git log --grep push", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(screen_command(c.line).value_or(""), c.refusal);
  }
}

TEST_F(CmdRun, RefusesBadArguments) {
  test::write_file(dir_ / "file.txt", "x");
  struct Case {
    Json args;
    CallOutcome::Kind kind;
    std::string message;
  } cases[] = {
      {Json{{"command", " \t\xC2\xA0 "}}, CallOutcome::Kind::failed, "an empty command"},
      {Json{{"command", 5}}, CallOutcome::Kind::failed, "an empty command"},
      {Json::object(), CallOutcome::Kind::failed, "an empty command"},
      {Json{{"command", "ls"}, {"cwd", "file.txt"}}, CallOutcome::Kind::failed,
       "file.txt: not a folder"},
      {Json{{"command", "ls"}, {"cwd", "nope/x"}}, CallOutcome::Kind::failed,
       "no such file or folder: nope/x"},
      {Json{{"command", "ls"}, {"cwd", "../x"}}, CallOutcome::Kind::refused,
       "../x: outside the folder ('..' is not allowed)"},
      {Json{{"command", "sudo ls"}}, CallOutcome::Kind::refused,
       "a command as another user (sudo) can't run here: ask the user to run it in a terminal"},
      {Json{{"command", "  docker compose up -d  "}}, CallOutcome::Kind::refused,
       "Larkspur runs Docker's commands only in a Fully free chat for now: run it in a terminal"},
      {Json{{"command", "/usr/local/bin/docker-compose ps"}}, CallOutcome::Kind::refused,
       "Larkspur runs Docker's commands only in a Fully free chat for now: run it in a terminal"},
      {Json{{"command", "ls; docker ps"}}, CallOutcome::Kind::refused, std::string(kDockerRefusal)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    CallOutcome out = run(c.args);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.message, c.message);
  }
}

TEST_F(CmdRun, HandsDockerLinesToTheGate) {
  RunOptions options;
  std::string seen;
  options.docker_gate = [&](const DockerLine& call) -> std::optional<CallOutcome> {
    if (!call.line.starts_with("docker")) return std::nullopt;
    seen = std::string(call.line) + " in " + call.work.display;
    return CallOutcome::ok("ran");
  };
  fs::create_directory(dir_ / "app");
  EXPECT_EQ(run(Json{{"command", "docker compose ps"}, {"cwd", "app"}}, {}, {}, options).value,
            "ran");
  EXPECT_EQ(seen, "docker compose ps in app");
  EXPECT_TRUE(run(Json{{"command", "true"}}, {}, {}, options).is_ok());
}

TEST_F(CmdRun, RunsTheLineInItsFolderWithTheCommandEnvironment) {
  fs::create_directory(dir_ / "sub");
  Captured out;
  CallOutcome r = run(Json{{"command",
                            "pwd; echo \"$TERM $NO_COLOR $PAGER $GIT_PAGER $GIT_TERMINAL_PROMPT "
                            "$PYTHONUTF8 $PYTHONIOENCODING $CI\"; echo err >&2; exit 3"},
                           {"cwd", "sub"}},
                      out.sink(), {{"CI", "0"}, {"CI", "1"}});
  ASSERT_TRUE(r.is_ok()) << r.message;
  const std::string expected = (folder() / "sub").string() + "\ndumb 1 cat cat 0 1 utf-8 1\n";
  EXPECT_EQ(r.value["stdout"], expected);
  EXPECT_EQ(r.value["stderr"], "err\n");
  EXPECT_EQ(r.value["exit_code"], 3);
  EXPECT_EQ(r.value["timed_out"], false);
  EXPECT_EQ(r.value["truncated"], false);
  EXPECT_EQ(r.value["approval"], "policy");
  EXPECT_EQ(r.value["sandboxed"], false);
  EXPECT_TRUE(r.value["duration_s"].is_number());
  EXPECT_EQ(out.all("stdout"), expected);
  EXPECT_EQ(out.all("stderr"), "err\n");
}

TEST_F(CmdRun, CutsLongOutputButStreamsAllOfIt) {
  Captured out;
  // 10,000 characters, "é" among them, on standard output.
  CallOutcome r = run(Json{{"command",
                            "i=0; while [ $i -lt 1000 ]; do printf '%s' 'abcdefgh\xC3\xA9.'; "
                            "i=$((i+1)); done"}},
                      out.sink());
  ASSERT_TRUE(r.is_ok()) << r.message;
  std::string unit = "abcdefgh\xC3\xA9.", all;
  for (int i = 0; i < 1000; ++i)
    all += unit;
  EXPECT_EQ(out.all("stdout"), all);
  std::string expected_head, expected_tail;
  for (int i = 0; i < 250; ++i)
    expected_head += unit;  // 10 characters each
  for (int i = 0; i < 450; ++i)
    expected_tail += unit;
  EXPECT_EQ(r.value["stdout"],
            expected_head + "\n[\u2026 3000 characters cut \u2026]\n" + expected_tail);
  EXPECT_EQ(r.value["truncated"], true);
}

TEST_F(CmdRun, EndsTheWholeGroupAtTheLimit) {
  Captured out;
  // The shell starts grandchildren that would outlive it, then waits past its limit.
  CallOutcome r =
      run(Json{{"command", "echo $$; sleep 60 & (sleep 60; echo never) & wait"}, {"timeout_s", 0}},
          out.sink());
  ASSERT_TRUE(r.is_ok()) << r.message;
  EXPECT_EQ(r.value["timed_out"], true);
  EXPECT_EQ(r.value["exit_code"], 1);
  double took = r.value["duration_s"];
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 10.0);  // far below the sleep it must not wait for
  pid_t group = std::stoi(out.all("stdout"));
  EXPECT_EQ(test::wait_group_gone(group), std::vector<pid_t>{});
}

TEST_F(CmdRun, ReturnsSoonAfterExitAndEndsWhatTheCommandLeftRunning) {
  Captured out;
  CallOutcome r = run(Json{{"command", "echo $$; sleep 60 & echo started"}}, out.sink());
  ASSERT_TRUE(r.is_ok()) << r.message;
  EXPECT_EQ(r.value["timed_out"], false);
  EXPECT_EQ(r.value["exit_code"], 0);
  double took = r.value["duration_s"];
  EXPECT_GE(took, 0.9);  // the grace for output of what is left
  EXPECT_LT(took, 10.0);  // far below the sleep it must not wait for
  pid_t group = std::stoi(out.all("stdout"));
  EXPECT_EQ(test::wait_group_gone(group), std::vector<pid_t>{});
}

TEST_F(CmdRun, ReportsExitCodes) {
  struct Case {
    const char* line;
    int code;
  } cases[] = {
      {"exit 3", 3},
      {"false", 1},
      {"kill -TERM $$", 128 + SIGTERM},  // killed by a signal it did not get from us
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CallOutcome r = run(Json{{"command", c.line}});
    ASSERT_TRUE(r.is_ok()) << r.message;
    EXPECT_EQ(r.value["exit_code"], c.code);
    EXPECT_EQ(r.value["timed_out"], false);
  }
}

// With SIGCHLD ignored the kernel reaps this program's children itself; the run must still end
// at the exit instead of waiting out its limit. The command's own status survives: its
// supervisor reaps it.
TEST_F(CmdRun, EndsWhenTheExitWasReapedElsewhere) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  CallOutcome r = run(Json{{"command", "echo done; exit 3"}, {"timeout_s", 30}});
  ::sigaction(SIGCHLD, &old, nullptr);
  ASSERT_TRUE(r.is_ok()) << r.message;
  EXPECT_EQ(r.value["stdout"], "done\n");
  EXPECT_EQ(r.value["timed_out"], false);
  EXPECT_EQ(r.value["exit_code"], 3);
  EXPECT_LT(r.value["duration_s"].get<double>(), 5.0);
}

// A process group is not a job: a command that detached used to outlive its run, and a
// setsid one even the program. Each way of detaching, each way a run ends, both containments.
class CmdRunContainment : public CmdRun, public ::testing::WithParamInterface<Containment> {};

TEST_P(CmdRunContainment, NothingACommandStartsOutlivesItsRun) {
  if (GetParam() == Containment::cgroup && containment_in_use() != Containment::cgroup)
    GTEST_SKIP() << "no cgroup may be made here";
  RunOptions options;
  options.spawn.containment = GetParam();
  // Each detached process writes its id, then lives on; the command waits for the id.
  const std::string lives_on = "sh -c 'echo $$ >> pids; exec sleep 300'";
  struct Case {
    std::string detach;
    int timeout_s;
  } cases[] = {
      {"setsid " + lives_on + " &", 120},
      {"(" + lives_on + " &) &", 120},  // a double fork: its parent is gone at once
      {"nohup " + lives_on + " >/dev/null 2>&1 &", 120},
      {"setsid " + lives_on + " >/dev/null 2>&1 & sleep 30", 3},  // ended by the limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detach);
    fs::remove(folder() / "pids");
    CallOutcome r = run(Json{{"command", c.detach + "\nuntil [ -s pids ]; do sleep 0.01; done"},
                             {"timeout_s", c.timeout_s}},
                        {}, {}, options);
    ASSERT_TRUE(r.is_ok()) << r.message;
    auto pids = test::pids_in_file((folder() / "pids").string());
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(test::wait_pids_gone(pids), std::vector<pid_t>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Both, CmdRunContainment,
                         ::testing::Values(Containment::cgroup, Containment::subreaper),
                         [](const auto& info) {
                           return std::string(containment_name(info.param));
                         });

TEST_F(CmdRun, ReadsTimeLimits) {
  // Only the limit changes between these; a command that ends at once shows which was taken by
  // a command that would outlive a wrong one.
  RunOptions options;
  options.default_limit = std::chrono::seconds(1);
  options.max_limit = std::chrono::seconds(5);
  struct Case {
    Json timeout;
    bool times_out;
  } cases[] = {
      {Json(-1), true},       // the default (1 s here)
      {Json(1.5), true},      // fractional: the default
      {Json("30"), true},     // a numeric string: the default
      {Json(100000), false},  // capped at 5 s, longer than the command's 1.5 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout.dump());
    CallOutcome r = run(Json{{"command", "sleep 1.5"}, {"timeout_s", c.timeout}}, {}, {}, options);
    ASSERT_TRUE(r.is_ok()) << r.message;
    EXPECT_EQ(r.value["timed_out"], c.times_out);
  }
}

TEST_F(CmdRun, DeliversFiftyMegabytesInOrderWithinBoundedMemory) {
  // `seq` prints about 50 MB; the sink hashes it as it comes and the test compares with the
  // same text made here.
  constexpr int kLast = 6'000'000;
  EVP_MD_CTX* got = EVP_MD_CTX_new();
  EVP_DigestInit_ex(got, EVP_sha256(), nullptr);
  std::uint64_t bytes = 0;
  std::size_t largest_chunk = 0;
  OutputSink sink = [&](std::string_view stream, std::string_view text) {
    if (stream != "stdout") return;
    EVP_DigestUpdate(got, text.data(), text.size());
    bytes += text.size();
    largest_chunk = std::max(largest_chunk, text.size());
  };
  long rss_before = test::peak_rss_kib();
  CallOutcome r = run(Json{{"command", "seq 1 " + std::to_string(kLast)}}, sink);
  long rss_growth = test::peak_rss_kib() - rss_before;
  ASSERT_TRUE(r.is_ok()) << r.message;

  EVP_MD_CTX* want = EVP_MD_CTX_new();
  EVP_DigestInit_ex(want, EVP_sha256(), nullptr);
  std::uint64_t want_bytes = 0;
  std::string line;
  for (int i = 1; i <= kLast; ++i) {
    line = std::to_string(i);
    line += '\n';
    EVP_DigestUpdate(want, line.data(), line.size());
    want_bytes += line.size();
  }
  unsigned char a[32], b[32];
  EVP_DigestFinal_ex(got, a, nullptr);
  EVP_DigestFinal_ex(want, b, nullptr);
  EVP_MD_CTX_free(got);
  EVP_MD_CTX_free(want);
  EXPECT_EQ(bytes, want_bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 32),
            std::string(reinterpret_cast<char*>(b), 32));
  EXPECT_LE(largest_chunk, 8192u);

  const std::string out = r.value["stdout"];
  EXPECT_TRUE(out.starts_with("1\n2\n3\n")) << out.substr(0, 20);
  EXPECT_TRUE(out.ends_with("5999999\n6000000\n"));
  EXPECT_LT(out.size(), 7000u + 100u);
  EXPECT_EQ(r.value["truncated"], true);
  EXPECT_LT(rss_growth, 16 * 1024) << "peak memory grew by " << rss_growth << " KiB";
}

TEST(ChannelSink, SendsOneMessagePerChunk) {
  struct Lines : ipc::Channel {
    std::vector<Json> sent;
    void send(Json m) override { sent.push_back(std::move(m)); }
  };
  auto lines = std::make_shared<Lines>();
  test::TempDir dir;
  CallOutcome r = run_line(dir.path(), "printf out; printf err >&2", std::chrono::seconds(5),
                           SandboxSetting::none, tools::channel_sink(lines));
  ASSERT_TRUE(r.is_ok()) << r.message;
  // The two streams may arrive in either order.
  std::vector<Json> sent = lines->sent;
  std::sort(sent.begin(), sent.end(),
            [](const Json& a, const Json& b) { return a["stream"] < b["stream"]; });
  EXPECT_EQ(Json(sent),
            Json::parse(R"([{"stream":"stderr","text":"err"},{"stream":"stdout","text":"out"}])"));
}

TEST(DrainPipe, KeepsTheFirst64KiBAndReadsToTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  os::UniqueFd read_end(fds[0]);
  std::thread writer([w = os::UniqueFd(fds[1])] {
    std::string block(10000, 'a');
    for (int i = 0; i < 20; ++i) {
      block[0] = static_cast<char>('A' + i);
      os::write_all(w.get(), block.data(), block.size());
    }
  });
  std::string kept = drain_pipe(std::move(read_end));
  writer.join();  // it could finish only because the rest was read
  ASSERT_EQ(kept.size(), 65536u);
  EXPECT_EQ(kept[60000], 'G');
}

TEST(RunArgv, RunsAProgramWithoutAShell) {
  test::TempDir dir;
  CallOutcome r = run_argv(dir.path(), {"printf", "%s|", "a b", "$HOME"}, std::chrono::seconds(5),
                           SandboxSetting::none, {}, {{"LARKSPUR_WORKSPACE", "w"}});
  ASSERT_TRUE(r.is_ok()) << r.message;
  EXPECT_EQ(r.value["stdout"], "a b|$HOME|");
  EXPECT_EQ(run_argv(dir.path(), {}, std::chrono::seconds(5), SandboxSetting::none, {}).message,
            "an empty command");
  CallOutcome missing = run_argv(dir.path(), {"no-such-program-here"}, std::chrono::seconds(5),
                                 SandboxSetting::none, {});
  EXPECT_EQ(missing.kind, CallOutcome::Kind::failed);
  EXPECT_EQ(missing.message, "the command couldn't start: No such file or directory");
}

}  // namespace
}  // namespace larkspur::proc
