/*
 * Runs the permission commands and the judging of workspace calls over one temporary tree.
 * Commands change a folder's mode and rules or a chat's free switch, and decide_workspace_call
 * must then see the result through the same places_ and memory_. With a program home the settings
 * lie in the folder's settings.local.json, without one in the registry entry. Tests change the
 * environment, the files and the registry between calls, so the order of steps inside each test
 * matters.
 */
#include "policy/commands.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "policy/workspace_calls.hpp"
#include "support/temp_dir.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::policy {
namespace {

using ipc::Json;

// Every folder of the program under one temporary tree; a registered workspace in it.
class PermissionCommands : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  // Stands in for the process environment. The transparent std::less<> lets find take a
  // string_view without building a string.
  std::map<std::string, std::string, std::less<>> env_ = {
      {"HOME", (tmp_ / "user").string()},
      {"LARKSPUR_HOME", (tmp_ / "lhome").string()},
      {"XDG_CONFIG_HOME", (tmp_ / "config").string()}};
  // Looks names up in env_ at the time of the call, so a test that erases a variable changes what
  // places_ can find from then on.
  store::Places places_{[this](std::string_view name) -> std::optional<std::string> {
                          auto it = env_.find(name);
                          if (it == env_.end()) return std::nullopt;
                          return it->second;
                        },
                        std::nullopt};
  SessionMemory memory_;
  ipc::CommandTable table_;
  fs::path folder_ = tmp_ / "project";
  std::string id_;

  void SetUp() override {
    fs::create_directories(folder_);
    fs::create_directories(tmp_ / "user");
    // The handlers get the address of memory_, so tests can read the free switches directly and
    // pass the same memory to decide_workspace_call.
    register_commands(table_, {places_, &memory_, {}});
    auto entry = workspaces::open_workspace(places_, folder_.string());
    ASSERT_TRUE(entry) << entry.error();
    id_ = entry->id;
  }

  // Calls the handler directly. An unknown name becomes an error value, so a misspelt command
  // fails the expectation and does not dereference null.
  ipc::CommandResult call(std::string_view name, Json args) {
    const ipc::Command* c = table_.find(name);
    if (!c) return std::unexpected(Json("no such command"));
    return c->handler(ipc::Args(std::string(name), std::move(args)));
  }
  // On failure this records the error and returns a null value, so the caller's comparisons fail
  // too without reading a result that is not there. An empty session asks about the folder without
  // a chat.
  Json get(std::string session = "") {
    auto r = call("permissions_get", {{"id", id_}, {"sessionId", session}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // canonical throws for a missing path, so the folder must exist before this is called.
  fs::path local_file() { return fs::canonical(folder_) / ".larkspur" / "settings.local.json"; }
};

TEST_F(PermissionCommands, ReadAndChangeModeAndRules) {
  // The state before anything was set: mode ask from the legacy source, no rules and no cap on the
  // mode.
  EXPECT_EQ(get(), Json::parse(R"({"free": false, "max_mode": "free", "mode": "ask",
              "mode_capped_by": null, "mode_source": "legacy", "rules": [], "sandbox": false})"));

  // Rules are kept in one spelling, with a blank after the colon. The padded text given to
  // permissions_disallow below is brought to the same spelling, or it would not match the stored
  // rule.
  EXPECT_EQ(call("permissions_allow", {{"id", id_}, {"rule", "cmd.run:pnpm test*"}}),
            Json("cmd.run: pnpm test*"));
  EXPECT_EQ(call("permissions_set_mode", {{"id", id_}, {"mode", "accept_edits"}}), Json(nullptr));
  Json now = get();
  EXPECT_EQ(now["mode"], "accept_edits");
  EXPECT_EQ(now["mode_source"], "local");
  EXPECT_EQ(now["rules"], Json::array({"cmd.run: pnpm test*"}));
  EXPECT_TRUE(fs::exists(local_file()));  // with a program home the folder's file holds them

  EXPECT_EQ(call("permissions_disallow", {{"id", id_}, {"rule", "  cmd.run: pnpm test*  "}}),
            Json(nullptr));
  EXPECT_EQ(get()["rules"], Json::array());

  // Refusals, with the store's and the parser's texts.
  EXPECT_EQ(call("permissions_set_mode", {{"id", id_}, {"mode", "free"}}).error(),
            "a folder keeps ask, accept_edits or workspace");
  // The text has the right shape, but its kind is not accepted; that gets the same message as a
  // malformed rule.
  EXPECT_EQ(call("permissions_allow", {{"id", id_}, {"rule", "git.push: origin"}}).error(),
            "a rule is `kind: pattern`, like `cmd.run: pnpm test*`");
  EXPECT_EQ(call("permissions_get", {{"id", "ws-0000000000000000"}, {"sessionId", ""}}).error(),
            "that folder is no longer open in Larkspur");
  EXPECT_EQ(
      call("permissions_allow", {{"id", "ws-0000000000000000"}, {"rule", "cmd.run: x"}}).error(),
      "that folder is no longer open in Larkspur");
  EXPECT_EQ(call("permissions_set_mode", {{"id", id_}}).error(),
            "command permissions_set_mode missing required key mode");
  // Arguments are read in the catalogue's order: `id` first (`mode` and `rule` came first).
  for (const char* command :
       {"permissions_set_mode", "permissions_allow", "permissions_disallow"}) {
    SCOPED_TRACE(command);
    // With no arguments at all, the error names the first key the handler reads, which makes the
    // reading order visible.
    EXPECT_EQ(call(command, Json::object()).error(),
              std::string("command ") + command + " missing required key id");
  }
  EXPECT_EQ(call("permissions_get", {{"id", id_}}).error(),
            "command permissions_get missing required key sessionId");
}

TEST_F(PermissionCommands, HandEditedLocalSettingsWaitForTheUser) {
  // The program has to write the file first, so that the later edit is a change made behind its
  // back.
  ASSERT_TRUE(call("permissions_allow", {{"id", id_}, {"rule", "fs.write: src/**"}}));
  std::string bytes = test::read_file(local_file());
  // The 5 counts the quotes around ask. The text must be present, since replace throws when find
  // comes back with npos.
  bytes.replace(bytes.find("\"ask\""), 5, "\"workspace\"");
  bytes.replace(bytes.find("fs.write: src/**"), 16, "cmd.run: *");
  test::write_file(local_file(), bytes);

  // The whole edited file is set aside: neither its new mode nor its new rule applies, and the
  // fs.write rule allowed earlier is gone as well.
  Json now = get();
  EXPECT_EQ(now["mode"], "ask");
  EXPECT_EQ(now["rules"], Json::array());
  // Even choosing the very mode the file now states is refused, so a command cannot quietly
  // confirm the edit.
  EXPECT_EQ(call("permissions_set_mode", {{"id", id_}, {"mode", "workspace"}}).error(),
            "this folder's permission settings changed outside Larkspur: keep or reset them first");
  // And no call is judged by the edited file.
  WorkspaceCallContext ctx{&places_, folder_, true, {}, &memory_, {}, {}};
  // The edited rule cmd.run: * would cover ls, so an Ask here shows that it was not applied.
  auto v = decide_workspace_call({id_, "s", "cmd.run", {{"command", "ls"}}, std::nullopt}, ctx);
  EXPECT_TRUE(std::holds_alternative<Ask>(v));
}

// The switch belongs to one chat and is held in memory_, so chat-2 stays unaffected by chat-1.
TEST_F(PermissionCommands, FullyFreeSwitchCountsOnlyUnderAFreeCap) {
  EXPECT_EQ(call("permissions_set_free", {{"sessionId", "chat-1"}, {"on", true}}), Json(nullptr));
  EXPECT_TRUE(get("chat-1")["free"]);
  EXPECT_FALSE(get("chat-2")["free"]);
  EXPECT_TRUE(memory_.free_sessions.contains("chat-1"));

  fs::create_directories(folder_ / ".larkspur");
  test::write_file(folder_ / ".larkspur" / "settings.json",
                   R"({"permissions": {"max_mode": "workspace"}})");
  // The switch itself is still in memory_; the cap of workspace keeps it from counting, both in
  // this answer and in the call judged next.
  EXPECT_FALSE(get("chat-1")["free"]);
  WorkspaceCallContext ctx{&places_, folder_, true, {}, &memory_, {}, {}};
  auto v =
      decide_workspace_call({id_, "chat-1", "cmd.run", {{"command", "ls"}}, std::nullopt}, ctx);
  EXPECT_TRUE(std::holds_alternative<Ask>(v));

  // Switching off removes the chat from the set and does not need the cap to be lifted.
  EXPECT_EQ(call("permissions_set_free", {{"sessionId", "chat-1"}, {"on", false}}), Json(nullptr));
  EXPECT_FALSE(memory_.free_sessions.contains("chat-1"));
  EXPECT_EQ(call("permissions_set_free", {{"sessionId", "chat-1"}}).error(),
            "command permissions_set_free missing required key on");
}

// Follows a card from question to stored rule: the first decision is an Ask that carries a
// suggested rule, and sending the same call again with that rule as consent both allows it and
// keeps the rule.
TEST_F(PermissionCommands, RulesChosenOnCardsAreKeptForTheWorkspace) {
  WorkspaceCallContext ctx{&places_, folder_, true, {}, &memory_, {}, {}};
  ClientCallRequest call{id_, "s", "fs.write", {{"path", "src/app.ts"}}, std::nullopt};
  auto card = decide_workspace_call(call, ctx);
  ASSERT_TRUE(std::holds_alternative<Ask>(card));
  call.consent = std::get<Ask>(card).rule;
  auto yes = decide_workspace_call(call, ctx);
  ASSERT_TRUE(std::holds_alternative<Allowed>(yes));
  EXPECT_EQ(std::get<Allowed>(yes).reason, "rule");
  EXPECT_EQ(get()["rules"], Json::array({"fs.write: src/**"}));

  // The pattern reaches into subfolders, so src/lib/x.ts passes without any consent.
  auto later = decide_workspace_call({id_, "s", "fs.write", {{"path", "src/lib/x.ts"}}, {}}, ctx);
  ASSERT_TRUE(std::holds_alternative<Allowed>(later));
  EXPECT_EQ(std::get<Allowed>(later).reason, "rule");

  // Forgotten between the card and its answer: allowed once, nothing kept.
  ClientCallRequest other{id_, "s", "cmd.run", {{"command", "npm i"}}, std::nullopt};
  ASSERT_TRUE(std::holds_alternative<Ask>(decide_workspace_call(other, ctx)));
  // Has to come after the Ask above and before the consent below, to put the loss of the workspace
  // between the two.
  ASSERT_TRUE(workspaces::forget_workspace(places_, id_));
  other.consent = "cmd.run: npm *";
  auto once = decide_workspace_call(other, ctx);
  ASSERT_TRUE(std::holds_alternative<Allowed>(once));
  // The reason is user and not rule, since the consent could not be stored and holds for this call
  // alone.
  EXPECT_EQ(std::get<Allowed>(once).reason, "user");
  EXPECT_EQ(remember_workspace_rule(places_, id_, "cmd.run: npm *"), false);
}

TEST_F(PermissionCommands, WithoutAProgramHomeTheRegistryEntryHoldsTheRules) {
  // Both have to go, because a program home may be found through either. XDG_CONFIG_HOME stays, so
  // the registry can still be found and the rule has a place to go.
  env_.erase("LARKSPUR_HOME");
  env_.erase("HOME");
  EXPECT_EQ(call("permissions_allow", {{"id", id_}, {"rule", "cmd.run: pnpm test*"}}),
            Json("cmd.run: pnpm test*"));
  EXPECT_FALSE(fs::exists(folder_ / ".larkspur" / "settings.local.json"));
  auto perms = workspace_permissions(places_, id_);
  ASSERT_TRUE(perms);
  EXPECT_EQ(perms->rules, std::vector<std::string>{"cmd.run: pnpm test*"});

  // An id the registry does not know is no error here: it gets the defaults, mode ask and no
  // rules, with check switched on.
  auto unknown = workspace_permissions(places_, "ws-0000000000000000");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->mode, "ask");
  EXPECT_TRUE(unknown->rules.empty());
  EXPECT_TRUE(unknown->check);
}

TEST_F(PermissionCommands, LookupFailuresRefuseTheCall) {
  env_.clear();  // no configuration folder can be found
  // Read after the environment is emptied, so it is the same failure the command and the call will
  // meet; both must pass its text on unchanged.
  std::string why = places_.config_dir().error();
  EXPECT_EQ(call("permissions_get", {{"id", id_}, {"sessionId", ""}}).error(), why);
  WorkspaceCallContext ctx{&places_, folder_, true, {}, &memory_, {}, {}};
  auto v = decide_workspace_call({id_, "s", "fs.read", {{"path", "a"}}, std::nullopt}, ctx);
  // When the permissions cannot be looked up the call is refused outright, not put to the user as
  // an Ask.
  ASSERT_TRUE(std::holds_alternative<Refused>(v));
  EXPECT_EQ(std::get<Refused>(v).text, why);
}

}  // namespace
}  // namespace larkspur::policy
