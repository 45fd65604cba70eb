/*
 * Runs the registered commands as a whole: a JSON call is looked up in the command table, its
 * folder in the workspace registry, and its permission judged by the folder's mode and the
 * session's memory before the tool runs. A call that needs consent takes two steps in order: the
 * first leaves a card and answers "ask", the second carries the consent. Failures come at two
 * levels. A refusal is a successful invocation whose value has "ok" false, while missing arguments
 * or a bad session id fail the invocation itself with a text.
 */
#include "tools/commands.hpp"

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "tools/changes.hpp"
#include "workspace_fixture.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::tools {
namespace {

using test::Workspace;

// Keeps what a tool streams, in the order sent. Both methods take the lock, and messages() returns
// a copy, so a caller never holds a reference into a list that is still growing.
class FakeChannel : public ipc::Channel {
 public:
  void send(Json message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  std::vector<Json> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<Json> messages_;
};

const std::string kWs = "ws-00000000000000a1";

// A registered workspace, the program's folders in a temporary home, and the commands.
class ToolCommands : public ::testing::Test {
 protected:
  // The order matters: the registry is written below the config folder, which `places` works out
  // from env_, so env_ and the lookup have to be set before register_workspace().
  void SetUp() override {
    fs::path home = ws.root() / "home";
    fs::create_directories(home);
    env_ = {{"HOME", home.string()},
            {"LARKSPUR_HOME", (home / ".larkspur").string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"XDG_STATE_HOME", (home / ".state").string()}};
    // Answers from env_ instead of the process's environment, so the tests neither depend on the
    // real home nor write to it. The lambda captures `this`, so nothing that holds it may be used
    // after the fixture is gone.
    places.env = [this](std::string_view key) -> std::optional<std::string> {
      auto it = env_.find(std::string(key));
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    places.profile = std::nullopt;
    register_workspace("ask");
    ClientCallServices services;
    services.places = places;
    // Passed by pointer: the tests set free sessions and count cards on the same object the
    // commands use.
    services.memory = &memory;
    auto tools = std::make_shared<ToolTable>();
    register_file_tools(*tools);
    // The value already carries an "approval", which lets a test see that the command's own mark
    // replaces it.
    tools->add("test.echo", [](const ToolCall& call) {
      call.context.output("stdout", "line one\n");
      call.context.output("stderr", "oops");
      return CallOutcome::ok({{"approval", "policy"}, {"session", call.context.session_id}});
    });
    // An empty optional means no objection, and the call goes on to the permission step. The two
    // texts tell a test which sandbox setting the check was given. Both returns spell out the
    // optional because a lambda's deduced return type must be the same in each.
    tools->add_refusal("test.echo", [](const Json& args, SandboxSetting sandbox) {
      if (!args.contains("refuse")) return std::optional<CallOutcome>();
      return std::optional(CallOutcome::refused(
          sandbox == SandboxSetting::free ? "free" : "refused whatever the answer"));
    });
    services.tools = tools;
    register_commands(table, services);
  }

  // The registry is written with this one entry, so a second call replaces the mode, as a later
  // test does to go from "ask" to "workspace".
  void register_workspace(const std::string& mode) {
    workspaces::Recent entry;
    entry.id = kWs;
    entry.label = "ws";
    entry.path = ws.folder().string();
    entry.mode = mode;
    ASSERT_TRUE(workspaces::write_workspace_registry(*places.config_dir(), {entry}));
  }

  ipc::CommandResult invoke(const std::string& name, Json args) {
    const ipc::Command* c = table.find(name);
    EXPECT_NE(c, nullptr) << name;
    // EXPECT_NE records the failure but doesn't leave the function, so a null command has to be
    // caught before it is used below.
    if (!c) return std::unexpected(Json("no command"));
    EXPECT_EQ(c->kind, ipc::CommandKind::async);
    // The last argument turns a JSON value into a channel: an object with a "channel" key gives
    // the fake one, whatever the number, and other values give none.
    return c->handler(ipc::Args(name, std::move(args), [this](const Json& v) -> ipc::ChannelPtr {
      return v.is_object() && v.contains("channel") ? channel : nullptr;
    }));
  }

  // A null consent makes this a first attempt, and "once" answers a card. The session id decides
  // which chat's change log is used.
  ipc::CommandResult call(const std::string& kind, Json args, Json consent = nullptr,
                          const std::string& session = "s-1", const std::string& id = kWs) {
    return invoke("client_call", {{"workspaceId", id},
                                  {"sessionId", session},
                                  {"kind", kind},
                                  {"args", std::move(args)},
                                  {"consent", std::move(consent)},
                                  {"onOutput", {{"channel", 7}}}});
  }

  Workspace ws;
  store::Places places;
  policy::SessionMemory memory;
  ipc::CommandTable table;
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();

 private:
  std::map<std::string, std::string> env_;
};

TEST_F(ToolCommands, AWriteAsksFirstAndRunsOnceAllowedWithItsChangeLogged) {
  // In "ask" mode a write without consent stops at the card, and the file must not exist yet.
  auto asked = call("fs.write", {{"path", "src/a.ts"}, {"content", "x"}});
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ((*asked)["error"]["kind"], "ask");
  EXPECT_EQ((*asked)["error"]["message"], "fs.write src/a.ts: waiting for the user's yes");
  EXPECT_FALSE(fs::exists(ws.folder() / "src/a.ts"));

  // The same call again, now with an answer to the card the first one left. Without that first
  // call the consent itself would be an error.
  auto done = call("fs.write", {{"path", "src/a.ts"}, {"content", "x"}}, "once");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(
      *done,
      (Json{{"ok", true},
            {"value", {{"created", true}, {"lines", 1}, {"path", "src/a.ts"}, {"written", 1}}}}));
  EXPECT_EQ(ws.read("src/a.ts"), "x");

  auto listed = invoke("changes_list", {{"workspaceId", kWs}, {"sessionId", "s-1"}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["change"], "created");
  // Changes are logged per session, so another chat on the same folder sees an empty list.
  auto other_chat = invoke("changes_list", {{"workspaceId", kWs}, {"sessionId", "s-2"}});
  EXPECT_EQ(*other_chat, Json::array());
}

// A call the tool would refuse whatever the user says is refused at once: these used to show a
// card and fail only after "Allow once".
TEST_F(ToolCommands, CallsThatWouldBeRefusedAnywayAreNotAskedAbout) {
  ws.link("away", ws.outside());
  const std::string settings =
      "the folder's Larkspur settings are changed by the user, not by the agent (except in Fully "
      "free)";
  // The settings folder is matched whatever its case, and deleting the folder itself counts as
  // changing the settings. For a path through the link, the message names the link "away", the
  // part that leads out, not the file below it.
  struct Case {
    std::string kind;
    Json args;
    std::string message;
  } cases[] = {
      {"fs.write",
       {{"path", ".larkspur/settings.json"}, {"content", "{}"}},
       ".larkspur/settings.json: " + settings},
      {"fs.edit",
       {{"path", ".LARKSPUR/settings.local.json"}, {"old", "a"}, {"new", "b"}},
       ".LARKSPUR/settings.local.json: " + settings},
      {"fs.delete", {{"path", ".larkspur"}}, ".larkspur: " + settings},
      {"fs.write",
       {{"path", "away/x.txt"}, {"content", "x"}},
       "away: outside the folder (a link leads out of it)"},
      {"fs.write",
       {{"path", "../x.txt"}, {"content", "x"}},
       "../x.txt: outside the folder ('..' is not allowed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.args.dump());
    auto r = call(c.kind, c.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Json{{"error", {{"kind", "refused"}, {"message", c.message}}}, {"ok", false}}));
  }
  // If the refusal came after the permission step, each of these calls would have left a card in
  // the memory.
  EXPECT_EQ(memory.cards.size(), 0u) << "no card was shown";
  EXPECT_FALSE(fs::exists(ws.outside() / "x.txt"));
}

// A docker compose line outside a Fully free chat showed its card, and "Allow once" was then
// refused: a tool's own refusal by its arguments is given before any card, judged for the
// setting a card's answer gives (never Fully free).
TEST_F(ToolCommands, AToolsOwnRefusalComesBeforeTheCard) {
  auto r = call("test.echo", {{"refuse", true}});
  ASSERT_TRUE(r) << r.error();
  // This text, and not "free", shows that the check was run for a setting other than Fully free.
  EXPECT_EQ(*r, (Json{{"error", {{"kind", "refused"}, {"message", "refused whatever the answer"}}},
                      {"ok", false}}));
  EXPECT_EQ(memory.cards.size(), 0u) << "no card was shown";
  // The same tool without the "refuse" argument: the check has no objection, so this call does
  // reach the card.
  auto asked = call("test.echo", Json::object());
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ((*asked)["error"]["kind"], "ask");
}

TEST_F(ToolCommands, AConsentWithoutACardFailsTheInvoke) {
  // The arguments lack "content" as well, yet the error is about the card, so the consent is
  // judged before the tool can complain. It fails the invocation, unlike a refusal, which would be
  // a value.
  auto r = call("fs.write", {{"path", "a"}}, "once");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "no card asked about this call: a consent answers the card the app showed for it");
}

TEST_F(ToolCommands, KindsCarriedByTheCommandAndUnknownWorkspaces) {
  struct Case {
    std::string kind;
    std::string id;
    std::string message;
  };
  // The ids show which check comes first. runtime.install with an unknown folder reports the
  // folder, so that is looked up before the kind is turned down; browser.fetch is turned down
  // without regard to the folder.
  const Case cases[] = {
      {"runtime.install", kWs, "not available yet in this app version"},
      {"workspace.pack", kWs, "not available yet in this app version"},
      {"skill.run", "ws-unknown", "that folder is no longer open in Larkspur"},
      {"runtime.install", "ws-unknown", "that folder is no longer open in Larkspur"},
      {"fs.read", "ws-unknown", "that folder is no longer open in Larkspur"},
      {"browser.fetch", "ws-unknown", "not available yet in this app version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.id);
    auto r = call(c.kind, Json::object(), nullptr, "s-1", c.id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Json{{"error", {{"kind", "refused"}, {"message", c.message}}}, {"ok", false}}));
  }
  // Missing arguments are the shell's texts.
  auto missing =
      invoke("client_call", {{"workspaceId", kWs}, {"sessionId", "s"}, {"kind", "fs.read"}});
  EXPECT_EQ(missing.error(), "command client_call missing required key args");
}

TEST_F(ToolCommands, AnAllowedCallRunsWithItsOutputAndApprovalMark) {
  ws.put("r.txt", "read me\n");
  auto read = call("fs.read", {{"path", "r.txt"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["value"]["content"], "read me\n");
  // A read needs no card in "ask" mode, so there is no approval to mark.
  EXPECT_FALSE((*read)["value"].contains("approval"));

  // Only leaves the card that the next call answers; the tool doesn't run yet.
  ASSERT_TRUE(call("test.echo", Json::object()));
  auto echoed = call("test.echo", Json::object(), "once");
  ASSERT_TRUE(echoed) << echoed.error();
  // The tool returned "policy", and the mark for the user's consent has replaced it. "s-1" shows
  // that the session id reaches the tool through its context.
  EXPECT_EQ((*echoed)["value"], (Json{{"approval", "user"}, {"session", "s-1"}}));
  // Just two messages after two calls: the attempt that ended in a card streamed nothing.
  EXPECT_EQ(channel->messages(), (std::vector<Json>{{{"stream", "stdout"}, {"text", "line one\n"}},
                                                    {{"stream", "stderr"}, {"text", "oops"}}}));
}

TEST_F(ToolCommands, ASessionIdThatIsNoChangeFolderFailsTheCall) {
  // The session id names the change folder, so a bad one fails the invocation even for a read.
  auto r = call("fs.read", {{"path", "x"}}, nullptr, "../evil");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not an id: ../evil");
}

TEST_F(ToolCommands, AFullyFreeChatReachesOutsideTheFolderUnlogged) {
  memory.free_sessions.set("s-free", true);
  auto outside = ws.put_outside("notes.txt", "outside\n");
  auto read = call("fs.read", {{"path", outside.string()}}, nullptr, "s-free");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["value"]["content"], "outside\n");
  // A call to an outside path is moved to the root "/", and the path it reports is relative to
  // that, without the leading slash.
  EXPECT_EQ((*read)["value"]["path"], outside.relative_path().string());

  // An absolute path inside the workspace stays there and is logged.
  auto write = call("fs.write", {{"path", (ws.folder() / "in.txt").string()}, {"content", "i"}},
                    nullptr, "s-free");
  ASSERT_TRUE(write) << write.error();
  EXPECT_EQ((*write)["value"]["path"], "in.txt");
  // The one entry is the write inside the folder.
  EXPECT_EQ(invoke("changes_list", {{"workspaceId", kWs}, {"sessionId", "s-free"}})->size(), 1u);
  // A moved call looks for no change folder, so a session id that is no id doesn't matter.
  memory.free_sessions.set("bad/id", true);
  EXPECT_TRUE(call("fs.read", {{"path", outside.string()}}, nullptr, "bad/id"));
  // One character over the limit of 500. Here the answer is an outcome with an error in it, not a
  // failed invocation.
  auto too_long = call("fs.read", {{"path", std::string(501, 'a')}}, nullptr, "s-free");
  EXPECT_EQ((*too_long)["error"]["message"], "a path of at most 500 characters");
}

TEST(RebaseFreePaths, RewritesOnlyWhatLeavesTheRules) {
  Workspace ws;
  ws.put("a/b.txt", "");
  fs::path home = ws.root() / "home";
  // A path inside the folder leaves both the root and the arguments as they were.
  auto same = rebase_free_paths(ws.folder(), "fs.read", {{"path", "a/b.txt"}}, home);
  EXPECT_EQ(same->first, ws.folder());
  EXPECT_EQ(same->second["path"], "a/b.txt");
  // One outside argument moves the whole call to "/". The inside path must then be rewritten too,
  // since both are resolved against the same root: "a/b.txt" becomes the workspace's full path
  // without its leading slash.
  auto both = rebase_free_paths(ws.folder(), "fs.extract",
                                {{"path", "a/b.txt"}, {"dest", ws.outside().string()}}, home);
  EXPECT_EQ(both->first, fs::path("/"));
  EXPECT_EQ(both->second["path"], (ws.folder() / "a/b.txt").relative_path().string());
  EXPECT_EQ(both->second["dest"], ws.outside().relative_path().string());
  // "cwd" keeps its absolute form and isn't made relative to a root.
  auto cmd = rebase_free_paths(ws.folder(), "cmd.run", {{"cwd", "/etc"}}, home);
  EXPECT_EQ(cmd->second["cwd"], "/etc");
  EXPECT_TRUE(rebase_free_paths(ws.folder(), "fs.read", {{"path", std::string(500, 'a')}}, home));
}

// Every argument is read, in the catalogue's order, before the command looks for anything: a
// missing path used to be reported only once the chat's log was found.
TEST_F(ToolCommands, ChangeCommandsReadTheirArgumentsFirst) {
  // The folder is unknown too, so the texts below show that a missing argument is reported before
  // a missing folder.
  const Json unknown = {{"workspaceId", "ws-none"}, {"sessionId", "s-1"}};
  EXPECT_EQ(invoke("changes_diff", unknown).error(),
            "command changes_diff missing required key path");
  // "path" is missing here as well, but undo reports only "force": the path is optional, and
  // leaving it out means every change.
  EXPECT_EQ(invoke("changes_undo", unknown).error(),
            "command changes_undo missing required key force");
  EXPECT_EQ(invoke("changes_list", {{"sessionId", "s-1"}}).error(),
            "command changes_list missing required key workspaceId");
  // A client call's `args` takes any JSON value, null included.
  auto null_args = call("fs.list", nullptr);
  ASSERT_TRUE(null_args) << null_args.error();
  EXPECT_EQ((*null_args)["ok"], true);
}

TEST_F(ToolCommands, ChangeCommandsFindTheChatAndUndo) {
  // In this mode a write inside the folder runs without a card, so the call below changes the file
  // and logs it at once.
  register_workspace("workspace");
  ws.put("m.txt", "orig");
  ASSERT_TRUE(call("fs.write", {{"path", "m.txt"}, {"content", "agent"}}));
  ws.put("m.txt", "user");
  auto place = Json{{"workspaceId", kWs}, {"sessionId", "s-1"}};

  auto diff =
      invoke("changes_diff", {{"workspaceId", kWs}, {"sessionId", "s-1"}, {"path", "m.txt"}});
  // The new side is the file as it is now, with the user's text, not what the agent wrote.
  EXPECT_EQ((*diff)["lines"], Json::array({"-orig", "+user"}));
  auto later =
      invoke("changes_undo",
             {{"workspaceId", kWs}, {"sessionId", "s-1"}, {"path", "m.txt"}, {"force", false}});
  // A later edit doesn't fail the invocation: the path goes to "left" with its reason, in the same
  // form an undo of everything gives.
  ASSERT_TRUE(later);
  EXPECT_EQ(*later,
            (Json{{"left",
                   {{{"changed_since", true},
                     {"error", "changed since the agent's change: undoing it would lose that"},
                     {"path", "m.txt"}}}},
                  {"undone", Json::array()}}));
  auto forced =
      invoke("changes_undo",
             {{"workspaceId", kWs}, {"sessionId", "s-1"}, {"path", "m.txt"}, {"force", true}});
  EXPECT_EQ(*forced, (Json{{"left", Json::array()}, {"undone", {"m.txt"}}}));
  EXPECT_EQ(ws.read("m.txt"), "orig");
  // The forced undo removed the entry, so naming the path again is an error. Undoing everything on
  // the now empty log, as the next call does, is not.
  auto unknown =
      invoke("changes_undo",
             {{"workspaceId", kWs}, {"sessionId", "s-1"}, {"path", "m.txt"}, {"force", true}});
  EXPECT_EQ(unknown.error(), "the agent didn't change that file in this chat");
  auto all = invoke("changes_undo", {{"workspaceId", kWs}, {"sessionId", "s-1"}, {"force", false}});
  EXPECT_EQ(*all, (Json{{"left", Json::array()}, {"undone", Json::array()}}));

  EXPECT_EQ(invoke("changes_list", {{"workspaceId", "ws-none"}, {"sessionId", "s"}}).error(),
            "that folder is no longer open in Larkspur");
  EXPECT_EQ(invoke("changes_list", {{"workspaceId", kWs}, {"sessionId", ".x"}}).error(),
            "not an id: .x");
  EXPECT_EQ(invoke("changes_undo", {{"workspaceId", kWs}, {"sessionId", "s"}}).error(),
            "command changes_undo missing required key force");
  // This has to come last, as it deletes the workspace. The registry still lists the folder, so
  // the text is "no longer there", not the "no longer open" of an unknown id.
  fs::remove_all(ws.folder());
  EXPECT_EQ(invoke("changes_list", place).error(), "that folder is no longer there");
}

TEST_F(ToolCommands, InstructionCommands) {
  ws.put("AGENTS.md", "be kind\r\n");
  ws.put("a/b/AGENTS.md", "nested");
  auto own = invoke("workspace_instructions", {{"workspaceId", kWs}});
  // The file was written with "\r\n", and the text comes back with "\n" alone.
  EXPECT_EQ(*own, (Json{{"cut", false}, {"path", "AGENTS.md"}, {"text", "be kind\n"}}));
  // An unknown folder gives null here and an empty list from the nested command, where the change
  // commands would give an error.
  EXPECT_EQ(*invoke("workspace_instructions", {{"workspaceId", "ws-none"}}), Json(nullptr));
  // Looks in the folders on the way to the call's path, so a/b/AGENTS.md applies to a/b/c.txt even
  // though that file doesn't exist. The folder's own AGENTS.md is left out, as the other command
  // returns it.
  auto nested =
      invoke("workspace_nested_instructions",
             {{"workspaceId", kWs}, {"kind", "fs.read"}, {"args", {{"path", "a/b/c.txt"}}}});
  EXPECT_EQ(*nested,
            Json::array({{{"cut", false}, {"path", "a/b/AGENTS.md"}, {"text", "nested"}}}));
  EXPECT_EQ(*invoke("workspace_nested_instructions",
                    {{"workspaceId", "ws-none"}, {"kind", "fs.read"}, {"args", nullptr}}),
            Json::array());
  // `args` takes any JSON value, null included, but it must be there.
  EXPECT_EQ(
      invoke("workspace_nested_instructions", {{"workspaceId", kWs}, {"kind", "fs.read"}}).error(),
      "command workspace_nested_instructions missing required key args");
}

}  // namespace
}  // namespace larkspur::tools
