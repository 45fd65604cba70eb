/*
 * Checks how a Dispatcher takes a Call to its single answer: refusal by table or access list,
 * plain handlers on the calling thread, async ones on a WorkerPool, and main-thread ones that
 * answer through a callback they may keep. Fixture wires these parts together, and its call()
 * turns the callback into a returned result. Tests that need control over timing or channels call
 * dispatch themselves. In those, whatever a handler or callback captures by reference has to live
 * until the answer has come.
 */
#include "ipc/dispatcher.hpp"

#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "context/acl.hpp"
#include "ipc/worker_pool.hpp"

namespace larkspur::ipc {
namespace {

using namespace std::chrono_literals;

// dispatcher comes last because it is built from the three members above it. Tests add commands
// after that, so it has to see later changes to table.
struct Fixture {
  CommandTable table;
  context::Acl acl = context::Acl::standard();
  WorkerPool pool{1};
  Dispatcher dispatcher{table, acl, pool};

  // Dispatches from "main" on an own page and waits for the answer.
  CommandResult call(std::string name, Json args = Json::object(), std::string window = "main",
                     bool own_page = true) {
    // A plain command has answered before get_future() is reached; the promise keeps the value, so
    // this order works for plain and async commands alike.
    std::promise<CommandResult> p;
    dispatcher.dispatch(Call{std::move(name), std::move(args), std::move(window), own_page, {}},
                        [&p](CommandResult r) { p.set_value(std::move(r)); });
    auto f = p.get_future();
    // A command that gives no answer becomes an error of its own after five seconds, so the test
    // fails with a text instead of hanging.
    if (f.wait_for(5s) != std::future_status::ready) return std::unexpected(Json("no answer"));
    return f.get();
  }
};

TEST(Dispatcher, RefusesBeforeAnyHandlerRuns) {
  Fixture f;
  int runs = 0;
  auto counting = [&runs](const Args&) -> CommandResult {
    ++runs;
    return nullptr;
  };
  f.table.add("launch_mark", CommandKind::plain, counting);
  // Registered under a name the standard access list does not grant, to tell a missing grant from
  // a missing handler.
  f.table.add("not_in_the_table", CommandKind::plain, counting);

  struct Case {
    std::string name;
    std::string window;
    bool own_page;
    std::string error;
  };
  // The rows also fix which refusal wins. On the program's own page an unknown name is reported as
  // not found, but from a foreign page the same name, nope, gets the access error. Names beginning
  // with plugin: get the access error even though nothing is registered for them.
  const std::vector<Case> cases{
      // Not matched: the name must be exact.
      {"Launch_mark", "main", true, "Command Launch_mark not found"},
      {"launch_mark ", "main", true, "Command launch_mark  not found"},
      {"nope", "main", true, "Command nope not found"},
      // Granted, but no area has built its body yet.
      {"workspace_info", "main", true, "Command workspace_info not found"},
      // Registered but never granted.
      {"not_in_the_table", "main", true, "Command not_in_the_table not allowed by ACL"},
      // Another window, or a page that is not the program's own, may call nothing.
      {"launch_mark", "kob", true, "Command launch_mark not allowed by ACL"},
      {"launch_mark", "main", false, "Command launch_mark not allowed by ACL"},
      {"nope", "main", false, "Command nope not allowed by ACL"},
      // The shell's facilities that were never granted.
      {"plugin:updater|check", "main", true, "Command plugin:updater|check not allowed by ACL"},
      {"plugin:window|set_title", "main", true,
       "Command plugin:window|set_title not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.window);
    auto r = f.call(c.name, Json::object(), c.window, c.own_page);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // The handlers are plain and would run on this thread, so an ordinary int is enough to prove
  // that none ran.
  EXPECT_EQ(runs, 0);
}

TEST(Dispatcher, PlainCommandsAnswerOnTheCallingThreadBeforeReturning) {
  Fixture f;
  std::thread::id ran_on;
  f.table.add("launch_mark", CommandKind::plain, [&](const Args& a) -> CommandResult {
    ran_on = std::this_thread::get_id();
    return a.raw();
  });
  bool answered = false;
  // answered and ran_on are read right after dispatch with no waiting or locking, which is sound
  // only because a plain command finishes on this thread.
  f.dispatcher.dispatch(Call{"launch_mark", Json{{"step", "x"}}, "main", true, {}},
                        [&](CommandResult r) {
                          answered = true;
                          EXPECT_EQ(*r, (Json{{"step", "x"}}));
                        });
  EXPECT_TRUE(answered);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Dispatcher, LongAsyncCommandsStarveNeitherOtherAsyncNorPlainCommands) {
  Fixture f;  // a pool of one thread to begin with
  // Keeps every send_turn handler blocked until the test lets go, so the first cannot make room
  // for the second by ending.
  std::latch release(1);
  std::atomic<int> started = 0;
  f.table.add("send_turn", CommandKind::async, [&](const Args&) -> CommandResult {
    ++started;
    release.wait();
    return "turn over";
  });
  f.table.add("launch_mark", CommandKind::plain,
              [](const Args&) -> CommandResult { return nullptr; });

  std::promise<CommandResult> first, second;
  f.dispatcher.dispatch(Call{"send_turn", Json::object(), "main", true, {}},
                        [&](CommandResult r) { first.set_value(std::move(r)); });
  f.dispatcher.dispatch(Call{"send_turn", Json::object(), "main", true, {}},
                        [&](CommandResult r) { second.set_value(std::move(r)); });
  // Both turns run at once although the pool began with one thread.
  for (int i = 0; i < 500 && started < 2; ++i)
    std::this_thread::sleep_for(10ms);
  // An EXPECT, not an ASSERT: leaving the test here would skip count_down() and leave the handlers
  // blocked.
  EXPECT_EQ(started, 2);
  // Both turns are still blocked at this point, so the answer shows that a plain command needs no
  // pool thread.
  EXPECT_TRUE(f.call("launch_mark", Json{{"step", "x"}}).has_value());
  release.count_down();
  // Both answers are awaited before the test ends, because the handlers and callbacks refer to the
  // latch, the counter and the promises on this stack.
  EXPECT_EQ(first.get_future().get().value(), "turn over");
  EXPECT_EQ(second.get_future().get().value(), "turn over");
}

TEST(Dispatcher, AStrayExceptionBecomesAFailedAnswer) {
  Fixture f;
  auto boom = [](const Args&) -> CommandResult { throw std::runtime_error("boom"); };
  f.table.add("launch_mark", CommandKind::plain, boom);
  f.table.add("send_turn", CommandKind::async, boom);
  // Throws without using its Answer, so the failed result has to come from the dispatcher itself.
  f.table.add_main_thread("open_url",
                          [](const Args&, Answer) { throw std::runtime_error("boom"); });
  for (const char* name : {"launch_mark", "send_turn", "open_url"}) {
    SCOPED_TRACE(name);
    auto r = f.call(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("command ") + name + " failed: boom");
  }
}

TEST(Dispatcher, MainThreadCommandsAnswerOnceWhenTheyAreDone) {
  Fixture f;
  Answer kept;
  // Keeps the Answer and returns, as a command does that finishes later. The handler has to run
  // before dispatch returns, since kept is called straight afterwards.
  f.table.add_main_thread("open_url", [&](const Args&, Answer a) { kept = std::move(a); });
  int answers = 0;
  f.dispatcher.dispatch(Call{"open_url", Json::object(), "main", true, {}}, [&](CommandResult r) {
    ++answers;
    EXPECT_EQ(*r, "later");
  });
  EXPECT_EQ(answers, 0);
  kept("later");
  // A second use of the same Answer is ignored; answers stays at 1.
  kept("again");
  EXPECT_EQ(answers, 1);
}

TEST(Dispatcher, ChannelArgumentsResolveThroughTheCallsResolver) {
  struct Recorder : Channel {
    std::vector<Json> seen;
    void send(Json m) override { seen.push_back(std::move(m)); }
  };
  auto recorder = std::make_shared<Recorder>();
  Fixture f;
  f.table.add("upload_file", CommandKind::async, [](const Args& a) -> CommandResult {
    auto ch = a.channel("onProgress");
    if (!ch) return std::unexpected(Json(ch.error()));
    (*ch)->send(Json{{"sent", 1}});
    return nullptr;
  });
  std::promise<CommandResult> p;
  // The resolver gets the argument's JSON value and gives back the channel for it, or null when it
  // knows none.
  f.dispatcher.dispatch(
      Call{"upload_file", Json{{"onProgress", {{"__larkspurChannel", 3}}}}, "main", true,
           [&](const Json& v) -> ChannelPtr {
             return v == Json{{"__larkspurChannel", 3}} ? recorder : nullptr;
           }},
      [&](CommandResult r) { p.set_value(std::move(r)); });
  // Waiting for the answer also orders the threads: the handler's send has finished before
  // recorder->seen is read, so the recorder needs no lock.
  EXPECT_TRUE(p.get_future().get().has_value());
  EXPECT_EQ(recorder->seen, (std::vector<Json>{Json{{"sent", 1}}}));

  // call() passes an empty resolver, so this covers an argument that is no channel object in a
  // call that can resolve none.
  auto r = f.call("upload_file", Json{{"onProgress", "not a channel"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `onProgress` for command `upload_file`: expected a channel");
}

TEST(WorkerPool, StartsAThreadWhenEveryThreadIsBusy) {
  WorkerPool pool(1);
  constexpr int kTasks = 6;
  // No task can finish until all six have arrived, so six threads must exist at the same time
  // although the pool starts with one.
  std::latch all_running(kTasks);
  for (int i = 0; i < kTasks; ++i)
    pool.submit([&] { all_running.arrive_and_wait(); });
  // Would deadlock if the pool waited for a free thread.
  all_running.wait();
  EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kTasks));
}

}  // namespace
}  // namespace larkspur::ipc
