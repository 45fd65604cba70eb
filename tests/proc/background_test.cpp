/*
 * Runs real shell commands through a table of background processes and checks both the JSON it
 * answers and which processes are still alive afterwards. A start gives out an id such as bg-1,
 * and later calls use that id, together with the chat's session name, to read output by byte
 * offset, to stop the command or to list it. Tests with the first fixture share one table per
 * test, so the ids they expect depend on the order of the starts. The later tests look past the
 * answers: they collect process ids from the commands themselves or from a helper program, then
 * check that stopping, killing everything or the program's own end leaves none of them.
 */
#include "proc/background.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/command_table.hpp"
#include "proc/commands.hpp"
#include "support/process_scan.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using tools::CallOutcome;

// Each test gets a fresh folder and table, so numbering begins again at bg-1. The folder is
// declared first and therefore destroyed last: the table goes while the folder its commands ran in
// still exists.
class Background : public ::testing::Test {
 protected:
  // The canonical path has its symlinks resolved, so comparisons with the folder's name don't
  // depend on how the temporary directory is reached.
  fs::path folder() const { return fs::canonical(dir_.path()); }
  CallOutcome start(std::string_view session, Json args) {
    return table_.start(folder(), session, args, SandboxSetting::none);
  }
  // Starts a command that prints its group id and keeps running; answers the group id.
  pid_t start_running(std::string_view session, const std::string& rest = "sleep 60") {
    // The shell's own id serves as the group id, which holds because the shell leads its group.
    // Starting with wait_s 0 returns without waiting for the echo, so the id has to be read by the
    // output call below.
    CallOutcome r = start(session, Json{{"command", "echo $$; " + rest}, {"wait_s", 0}});
    EXPECT_TRUE(r.is_ok()) << r.message;
    // Offset 0 with a wait of up to 5 s returns once the first bytes are there.
    Json out =
        table_.output(session, Json{{"id", r.value["id"]}, {"offset", 0}, {"wait_s", 5}}).value;
    // stoi stops at the first character that isn't a digit, so further output after the id does no
    // harm. With no output at all it throws, which fails the test.
    return std::stoi(out["output"].get<std::string>());
  }
  test::TempDir dir_;
  BackgroundProcesses table_;
};

TEST_F(Background, StartAnswersOnceTheCommandEnds) {
  fs::create_directory(dir_ / "web");
  // No wait_s is given, so the answer already holds the exit code and the whole output. Both
  // streams land in one text in the order written: "hi\n" is 3 bytes and "err" 3 more, hence
  // next_offset 6. The command comes back trimmed, and cwd is relative to the folder.
  CallOutcome r = start(
      "chat-a", Json{{"command", "  printf 'hi\\n'; printf 'err' >&2; exit 4 "}, {"cwd", "web"}});
  ASSERT_TRUE(r.is_ok()) << r.message;
  EXPECT_EQ(r.value, (Json{{"approval", "policy"},
                           {"command", "printf 'hi\\n'; printf 'err' >&2; exit 4"},
                           {"cwd", "web"},
                           {"exit_code", 4},
                           {"id", "bg-1"},
                           {"next_offset", 6},
                           {"output", "hi\nerr"},
                           {"running", false},
                           {"sandboxed", false}}));
}

// The sudo case stands after `&&`, so looking at the first word alone would miss it. Failures and
// refusals are different kinds: the first two cases fail on their input, the last two are turned
// down for what they would run.
TEST_F(Background, RefusalsUseNoId) {
  test::write_file(dir_ / "file.txt", "x");
  struct Case {
    Json args;
    CallOutcome::Kind kind;
    std::string message;
  } cases[] = {
      {Json{{"command", "   "}}, CallOutcome::Kind::failed, "an empty command"},
      {Json{{"command", "ls"}, {"cwd", "file.txt"}}, CallOutcome::Kind::failed,
       "file.txt: not a folder"},
      {Json{{"command", "docker compose up -d"}}, CallOutcome::Kind::refused,
       "Docker doesn't run in the background: start the app with run `docker compose up -d` (it "
       "keeps running by itself), and read it with run `docker compose logs`"},
      {Json{{"command", "npm i && sudo npm start"}}, CallOutcome::Kind::refused,
       "a command as another user (sudo) can't run here: ask the user to run it in a terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    CallOutcome r = start("chat-a", c.args);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.message, c.message);
    // What is asked before a card: the same refusal, and nothing for a failure.
    auto before = cmd_start_refusal(c.args);
    EXPECT_EQ(before.has_value(), c.kind == CallOutcome::Kind::refused);
    if (before) {
      EXPECT_EQ(before->message, c.message);
    }
  }
  // An ordinary command gives no refusal before its card either.
  EXPECT_FALSE(cmd_start_refusal(Json{{"command", "npm start"}}));
  // The four starts above were turned down without using a number, so the first accepted one is
  // still bg-1.
  EXPECT_EQ(start("chat-a", Json{{"command", "true"}}).value["id"], "bg-1");
}

TEST_F(Background, OutputWaitsForNewBytesPastTheOffset) {
  // The 2 s pause puts the second line well after the first read, yet within the 5 s that the
  // second read waits. The last sleep keeps the command running for the checks on `running`.
  CallOutcome r =
      start("c", Json{{"command", "echo one; sleep 2; echo two; sleep 60"}, {"wait_s", 0}});
  ASSERT_TRUE(r.is_ok()) << r.message;
  EXPECT_EQ(r.value["running"], true);
  // The exit code is null while the command runs, so a reader can't mistake it for a success with
  // 0.
  EXPECT_TRUE(r.value["exit_code"].is_null());
  std::string id = r.value["id"];

  Json first = table_.output("c", Json{{"id", id}, {"offset", 0}, {"wait_s", 5}}).value;
  EXPECT_EQ(first["output"], "one\n");
  // At the end of what has come: waits for the next line, then answers it.
  Json second =
      table_.output("c", Json{{"id", id}, {"offset", first["next_offset"]}, {"wait_s", 5}}).value;
  EXPECT_EQ(second["output"], "two\n");
  // Offsets count bytes from the start of the output: "one\n" fills 0 to 3, so the second read
  // begins at 4 and ends at 8.
  EXPECT_EQ(second["offset"], 4);
  EXPECT_EQ(second["next_offset"], 8);
  EXPECT_EQ(second["more"], false);
  EXPECT_EQ(second["running"], true);
  // Without an offset and wait_s 0: the tail, at once.
  auto before = std::chrono::steady_clock::now();
  Json tail = table_.output("c", Json{{"id", id}, {"max_chars", 5}}).value;
  // The command is still asleep and prints nothing more, so a read that waited for new bytes would
  // go past this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_EQ(tail["output"], "one\ntwo\n");  // max_chars below 100 reads 100
  EXPECT_EQ(tail["dropped"], 0);
}

TEST_F(Background, StopEndsTheGroupAndReportsExitCodeOne) {
  // One sleep runs in the shell's background and one in its foreground, so ending the shell alone
  // would leave a process in the group.
  pid_t group = start_running("c", "sleep 60 & sleep 60");
  Json stopped = table_.stop("c", Json{{"id", "bg-1"}}).value;
  EXPECT_EQ(stopped["stopped"], true);
  EXPECT_EQ(stopped["exit_code"], 1);
  EXPECT_EQ(stopped["output"], std::to_string(group) + "\n");
  EXPECT_EQ(test::wait_group_gone(group), std::vector<pid_t>{});
  // A second stop finds it finished; the record stays readable.
  Json again = table_.stop("c", Json{{"id", "bg-1"}}).value;
  EXPECT_EQ(again["stopped"], false);
  EXPECT_EQ(again["exit_code"], 1);
  EXPECT_EQ(table_.list("c").value["processes"].size(), 1u);
}

// A stopped command's supervisor stayed a defunct child of the program until the program quit,
// and the list said only "exit 1", as for a command that failed by itself.
TEST_F(Background, AStopIsReapedAtOnceAndListedAsAStop) {
  // bg-1 is stopped and bg-2 exits with 1 by itself. Both list exit code 1, so only the `stopped`
  // field tells them apart.
  start_running("c");
  ASSERT_TRUE(start("c", Json{{"command", "exit 1"}}).is_ok());
  ASSERT_EQ(table_.stop("c", Json{{"id", "bg-1"}}).value["stopped"], true);
  // Checked before kill_all, so that the stop itself must have reaped its child and no later
  // cleanup can hide it.
  EXPECT_EQ(test::defunct_children(), std::vector<pid_t>{});
  Json listed = table_.snapshot(std::nullopt);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["exit_code"], 1);
  EXPECT_EQ(listed[0]["stopped"], true);
  EXPECT_EQ(listed[1]["exit_code"], 1);
  EXPECT_EQ(listed[1]["stopped"], false);
  table_.kill_all();
  EXPECT_EQ(test::defunct_children(), std::vector<pid_t>{});
}

TEST_F(Background, AChatSeesOnlyItsOwnProcesses) {
  start_running("chat-a");
  const std::string refusal = "no background command bg-1 in this chat (cmd.list lists them)";
  // Another chat's id gets the same refusal as an id that doesn't exist, so the answer doesn't
  // reveal that the command is there.
  for (CallOutcome r : {table_.output("chat-b", Json{{"id", "bg-1"}}),
                        table_.stop("chat-b", Json{{"id", "bg-1"}})}) {
    EXPECT_EQ(r.kind, CallOutcome::Kind::refused);
    EXPECT_EQ(r.message, refusal);
  }
  EXPECT_EQ(table_.list("chat-b").value, (Json{{"processes", Json::array()}}));
  Json a = table_.list("chat-a").value["processes"];
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["running"], true);  // chat-b's stop did nothing
  EXPECT_EQ(a[0]["session_id"], "chat-a");
  EXPECT_EQ(a[0]["folder"], folder().filename().string());
  EXPECT_EQ(a[0]["cwd"], ".");
  // The user's stop reaches every chat's processes.
  auto stopped = table_.stop_by_id("bg-1");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["stopped"], true);
  // This stop isn't tied to a chat, so its message leaves out "in this chat".
  EXPECT_EQ(table_.stop_by_id("bg-2").error(), "no background command bg-2");
}

TEST_F(Background, RunsAtMostFourAtOnceOverAllChats) {
  // The sessions alternate b, a, b, a, two commands each. The fifth start comes from a chat with
  // none of its own, so only a count over all chats can refuse it.
  for (int i = 0; i < 4; ++i)
    start_running(i % 2 ? "a" : "b");
  CallOutcome fifth = start("c", Json{{"command", "true"}});
  EXPECT_EQ(fifth.kind, CallOutcome::Kind::refused);
  EXPECT_EQ(fifth.message, "4 commands already run in the background: stop one first (cmd.stop)");
  // Stopping one command frees its place at once, and the next start succeeds.
  ASSERT_TRUE(table_.stop_by_id("bg-2"));
  CallOutcome next = start("c", Json{{"command", "true"}});
  ASSERT_TRUE(next.is_ok()) << next.message;
  EXPECT_EQ(next.value["id"], "bg-5");  // the refused start used no number
}

TEST_F(Background, KeepsTheTenLatestFinished) {
  for (int i = 1; i <= 11; ++i) {
    CallOutcome r = start("c", Json{{"command", "echo " + std::to_string(i)}});
    ASSERT_EQ(r.value["running"], false);
  }
  // The 12th keeps running, so whatever the 11th's own prune saw, this one leaves the 10 latest
  // finished.
  start_running("c");
  Json list = table_.list("c").value["processes"];
  // Ten finished records and the running one: a running command doesn't count towards the ten.
  // Only bg-1, the oldest finished, has gone.
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[0]["id"], "bg-2");
  EXPECT_EQ(list[10]["id"], "bg-12");
  // A dropped record is refused like an unknown id, while the oldest one kept can still be read.
  EXPECT_EQ(table_.output("c", Json{{"id", "bg-1"}}).kind, CallOutcome::Kind::refused);
  EXPECT_TRUE(table_.output("c", Json{{"id", "bg-2"}}).is_ok());
}

TEST_F(Background, KeepsTheLastMebibyteButCountsEverything) {
  constexpr int kBytes = 3'000'000;
  // tr turns the zero bytes into letters, so the output is plain text and its bytes and characters
  // are the same in number.
  CallOutcome r = start("c", Json{{"command", "head -c " + std::to_string(kBytes) +
                                                  " /dev/zero | tr '\\0' a; printf end"},
                                  {"wait_s", 30}});
  ASSERT_EQ(r.value["running"], false);
  std::uint64_t total = kBytes + 3;
  EXPECT_EQ(table_.list("c").value["processes"][0]["bytes"], total);
  Json early = table_.output("c", Json{{"id", "bg-1"}, {"offset", 10}, {"max_chars", 100}}).value;
  // Of 3,000,003 bytes the last 1,048,576 are kept, so the earliest readable offset is 1,951,427.
  // A read from 10 is moved up to there and reports the 1,951,417 bytes it skipped as dropped.
  EXPECT_EQ(early["offset"], total - 1048576);
  EXPECT_EQ(early["dropped"], total - 1048576 - 10);
  EXPECT_EQ(early["more"], true);
  Json tail = table_.output("c", Json{{"id", "bg-1"}, {"max_chars", 100}}).value;
  // The last 100 characters are 97 letters and the 3 of "end".
  EXPECT_EQ(tail["output"], std::string(97, 'a') + "end");
  EXPECT_EQ(tail["next_offset"], total);
}

TEST_F(Background, KillAllEndsEveryGroupLeftoversIncluded) {
  pid_t running = start_running("a");
  // This one's shell exits at once; what it started is left in its group.
  pid_t leftover = start_running("b", "sleep 60 & echo started");
  table_.kill_all();
  // Both records must show as finished, also the one whose shell had ended before while its sleep
  // lived on.
  for (const Json& p : table_.snapshot(std::nullopt)) {
    EXPECT_EQ(p["running"], false);
  }
  EXPECT_EQ(table_.snapshot(std::string_view("a"))[0]["exit_code"], 1);
  EXPECT_EQ(test::wait_group_gone(running), std::vector<pid_t>{});
  EXPECT_EQ(test::wait_group_gone(leftover), std::vector<pid_t>{});
}

TEST_F(Background, UserCommandsListAndStop) {
  ipc::CommandTable commands;
  register_commands(commands, table_);
  start_running("a");
  ASSERT_TRUE(start("b", Json{{"command", "true"}}).is_ok());
  // The result of find is used unchecked, so the name passed in has to be registered.
  auto call = [&](const char* name, Json args) {
    return commands.find(name)->handler(ipc::Args(name, std::move(args)));
  };
  EXPECT_EQ(commands.find("background_list")->kind, ipc::CommandKind::plain);
  EXPECT_EQ(commands.find("background_stop")->kind, ipc::CommandKind::async);
  // Without a sessionId the list covers every chat.
  EXPECT_EQ(call("background_list", Json::object())->size(), 2u);
  Json only_b = *call("background_list", Json{{"sessionId", "b"}});
  ASSERT_EQ(only_b.size(), 1u);
  EXPECT_EQ(only_b[0]["id"], "bg-2");

  auto stopped = call("background_stop", Json{{"id", "bg-1"}});
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["stopped"], true);
  // Stopping a finished command is no error: it answers stopped false and keeps the command's own
  // exit code, 0 here.
  auto finished = call("background_stop", Json{{"id", "bg-2"}});
  ASSERT_TRUE(finished);
  EXPECT_EQ((*finished)["stopped"], false);
  EXPECT_EQ((*finished)["exit_code"], 0);
  EXPECT_EQ(call("background_stop", Json{{"id", "bg-7"}}).error(), "no background command bg-7");
  EXPECT_EQ(call("background_stop", Json::object()).error(),
            "command background_stop missing required key id");
}

// What a background command detached from itself (setsid, a double fork, nohup) used to outlive
// a stop and the program's exit: the group was ended, the rest was not.
class BackgroundContainment : public ::testing::TestWithParam<Containment> {
 protected:
  // Only the cgroup variant is skipped where cgroups can't be used; the other one runs regardless.
  void SetUp() override {
    if (GetParam() == Containment::cgroup && containment_in_use() != Containment::cgroup)
      GTEST_SKIP() << "no cgroup may be made here";
  }
  fs::path folder() const { return fs::canonical(dir_.path()); }
  // Starts a command that detaches three processes, one each way; answers their ids.
  std::vector<pid_t> start_detached(BackgroundProcesses& table, const std::string& session) {
    // The single quotes leave `$$` to the inner sh, which writes its own id. exec then keeps that
    // id, so the file names the sleeping process itself.
    const std::string lives_on = "sh -c 'echo $$ >> pids; exec sleep 300'";
    // The loop prints "ready" only after three ids are in the file, so reading the file after that
    // line finds all of them.
    const std::string command =
        "setsid " + lives_on + " & (" + lives_on + " &) & nohup " + lives_on +
        " >/dev/null 2>&1 & until [ -f pids ] && [ $(wc -l < pids) -ge 3 ]; do sleep "
        "0.01; done; echo ready; sleep 300";
    // Both starts in one test share this folder. Ids left from the first would satisfy the count
    // of three too early and be taken for the second's.
    fs::remove(folder() / "pids");
    CallOutcome r = table.start(folder(), session, Json{{"command", command}, {"wait_s", 0}},
                                SandboxSetting::none);
    EXPECT_TRUE(r.is_ok()) << r.message;
    Json out =
        table.output(session, Json{{"id", r.value["id"]}, {"offset", 0}, {"wait_s", 5}}).value;
    EXPECT_EQ(out["output"], "ready\n");
    return test::pids_in_file((folder() / "pids").string());
  }
  test::TempDir dir_;
};

// The containment is passed when the table is built, so this test makes its own.
TEST_P(BackgroundContainment, StopAndKillAllEndWhatACommandDetached) {
  BackgroundOptions options;
  options.containment = GetParam();
  BackgroundProcesses table(options);
  auto stopped = start_detached(table, "a");
  ASSERT_EQ(stopped.size(), 3u);
  EXPECT_EQ(table.stop("a", Json{{"id", "bg-1"}}).value["stopped"], true);
  EXPECT_EQ(test::wait_pids_gone(stopped), std::vector<pid_t>{});
  auto killed = start_detached(table, "b");
  ASSERT_EQ(killed.size(), 3u);
  table.kill_all();
  EXPECT_EQ(test::wait_pids_gone(killed), std::vector<pid_t>{});
}

// The program killed outright (SIGKILL: no exit hook runs) takes every job with it.
TEST_P(BackgroundContainment, AKilledProgramLeavesNothingRunning) {
  // exec replaces the shell that popen starts, so there is no shell left between this test and the
  // helper.
  std::string command = "exec " + std::string(LARKSPUR_BG_EXIT_HELPER) + " hold " +
                        std::string(containment_name(GetParam())) + " " + folder().string();
  FILE* helper = ::popen(command.c_str(), "r");
  ASSERT_NE(helper, nullptr);
  char line[64];
  ASSERT_NE(std::fgets(line, sizeof line, helper), nullptr);
  // The helper prints its own id first, then one process id per line, then "held".
  pid_t program = std::atoi(line);
  std::vector<pid_t> left;
  while (std::fgets(line, sizeof line, helper) && std::string(line) != "held\n")
    left.push_back(std::atoi(line));
  ASSERT_EQ(left.size(), 4u);  // the group leader and what it detached
  // SIGKILL can't be caught, so no cleanup code in the helper gets to run. Its exit status is
  // ignored below, since it can't be a normal one.
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  ::pclose(helper);
  EXPECT_EQ(test::wait_pids_gone(left), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Both, BackgroundContainment,
                         ::testing::Values(Containment::cgroup, Containment::subreaper),
                         [](const auto& info) {
                           // The name becomes part of the test's name, where googletest takes only
                           // letters, digits and underscores.
                           return std::string(containment_name(info.param));
                         });

// A program that starts background commands and then ends as the application does.
TEST(BackgroundExit, LeavesNoProcessBehind) {
  FILE* helper = ::popen(LARKSPUR_BG_EXIT_HELPER, "r");
  ASSERT_NE(helper, nullptr);
  std::vector<pid_t> groups;
  char line[64];
  // Without arguments the helper ends by itself, so the ids are read up to the end of its output.
  while (std::fgets(line, sizeof line, helper))
    groups.push_back(std::atoi(line));
  // Status 0 shows that the helper ended normally; a crash could also have removed its processes,
  // but not in the way tested here.
  EXPECT_EQ(::pclose(helper), 0);
  ASSERT_EQ(groups.size(), 3u);
  for (pid_t g : groups) {
    SCOPED_TRACE(g);
    EXPECT_EQ(test::wait_group_gone(g), std::vector<pid_t>{});
  }
}

}  // namespace
}  // namespace larkspur::proc
