/*
 * Runs the local configuration commands through a command table with JSON arguments and checks
 * both their answers and what later calls make of them. Resolving merges the folder's settings,
 * the home folder and the organisation's policy into one view with notices; answering a notice
 * changes what the next resolve shows. The policy and command names passed to resolve are kept for
 * the process, which is how a cap given there reaches a verdict asked for separately. The commands
 * and the verdicts read the same places, so a test can change a file or an environment entry
 * between two calls and see the effect.
 */
#include "skills/local_config.hpp"

#include <map>

#include <gtest/gtest.h>

#include "devhub/devhub.hpp"
#include "policy/settings_layers.hpp"
#include "policy/unicode_text.hpp"
#include "policy/workspace_calls.hpp"
#include "skills/commands.hpp"
#include "skills/skill_fixture.hpp"
#include "workspaces/local_settings.hpp"
#include "workspaces/org_policy.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::skills {
namespace {

using ipc::Json;
using test::make_skill;
using test::write_file;

// Every folder of the program under one temporary tree; a registered workspace in it. The
// organisation policy and the command names are one per process: each test starts without them.
class LocalConfig : public ::testing::Test {
 protected:
  // Has to stay the first member: the environment and both folders below are built from it, and
  // members are initialised in the order of their declaration.
  larkspur::test::TempDir tmp_;
  std::map<std::string, std::string, std::less<>> env_ = {
      {"HOME", (tmp_ / "user").string()},
      {"LARKSPUR_HOME", (tmp_ / "lhome").string()},
      {"XDG_CONFIG_HOME", (tmp_ / "config").string()}};
  // Looks names up in env_ through this fixture at the time of the call, so erasing an entry later
  // changes what already registered commands find. A name not in the map counts as unset.
  store::Places places_{[this](std::string_view name) -> std::optional<std::string> {
                          auto it = env_.find(name);
                          if (it == env_.end()) return std::nullopt;
                          return it->second;
                        },
                        std::nullopt};
  ipc::CommandTable table_;
  fs::path folder_ = tmp_ / "project";
  fs::path home_ = tmp_ / "lhome";
  std::string id_;

  // The project folder is created before it is opened as a workspace, and the id that comes back
  // is what the helpers below send.
  void SetUp() override {
    ASSERT_TRUE(workspaces::store_org_policy({}));
    fs::create_directories(folder_);
    fs::create_directories(tmp_ / "user");
    // The second member, the source of Hub clients, stays empty here. The proposal test needs one
    // and registers the commands in a table of its own.
    register_commands(table_, {places_, {}});
    auto entry = workspaces::open_workspace(places_, folder_.string());
    ASSERT_TRUE(entry) << entry.error();
    id_ = entry->id;
  }
  // The policy outlives the fixture, so it is cleared here as well for whatever test runs next in
  // the process.
  void TearDown() override { ASSERT_TRUE(workspaces::store_org_policy({})); }

  // Calls the handler directly. An unregistered name comes back as an error value, so a test fails
  // on it instead of following a null pointer.
  ipc::CommandResult call(std::string_view name, Json args) {
    const ipc::Command* c = table_.find(name);
    if (!c) return std::unexpected(Json("no such command"));
    return c->handler(ipc::Args(std::string(name), std::move(args)));
  }
  // Members of extra are added to the workspace id and would replace it under the same key. On an
  // error the test is marked failed and a null value is returned.
  Json resolve(Json extra = Json::object()) {
    Json args{{"workspaceId", id_}};
    args.update(extra);
    auto r = call("local_config_resolve", args);
    EXPECT_TRUE(r) << r.error().dump();
    return r ? *r : Json();
  }
  // An empty text means the answer was accepted; otherwise this is the command's error, which has
  // to be a JSON string. Passing an id aims the answer at another workspace.
  std::string answer(std::string word, std::vector<std::string> handles = {},
                     std::optional<std::string> id = {}) {
    auto r = call("local_config_answer",
                  {{"workspaceId", id.value_or(id_)}, {"answer", word}, {"handles", handles}});
    return r ? "" : r.error().get<std::string>();
  }
  // Keeps the order of the view, which NoticesOfBothSourcesSortByKind depends on.
  std::vector<std::string> notice_kinds(const Json& view) {
    std::vector<std::string> out;
    for (const auto& n : view["notices"])
      out.push_back(n["kind"]);
    return out;
  }
  // Builds a new context for each call. Between calls only the session memory, the files and the
  // stored policy carry anything over, so a changed verdict comes from one of those.
  policy::Verdict verdict(std::string kind, Json args, std::string session = "chat-1") {
    policy::WorkspaceCallContext context;
    context.places = &places_;
    context.folder = folder_;
    context.memory = &memory_;
    return policy::decide_workspace_call({id_, session, kind, args, std::nullopt}, context);
  }
  // Fresh for each test, because GoogleTest makes a new fixture object for each one.
  policy::SessionMemory memory_;
};

// An organisation that turns Fully free off caps the chat natively: the policy the front end hands
// to the local configuration is what the verdict of the next call obeys.
TEST_F(LocalConfig, TheOrganisationsCapReachesTheVerdict) {
  ASSERT_TRUE(workspaces::edit_workspace_settings(places_, id_, workspaces::SetMode{"workspace"},
                                                  policy::rule_syntax()));
  // Marks the session free under the id that verdict uses by default; the command is then allowed
  // although the folder's mode is only "workspace".
  memory_.free_sessions.set("chat-1", true);
  const Json run{{"command", "make deploy"}};
  ASSERT_TRUE(std::holds_alternative<policy::Allowed>(verdict("cmd.run", run)));
  EXPECT_EQ(std::get<policy::Allowed>(verdict("cmd.run", run)).reason, "free");

  Json view = resolve({{"policy", {{"max_mode", "workspace"}}}});
  EXPECT_EQ(view["settings"]["max_mode"], "workspace");
  // The folder's mode is "workspace" and so is the cap: nothing was lowered, so no one is named as
  // capping it.
  EXPECT_EQ(view["settings"]["mode_capped_by"], nullptr);
  EXPECT_TRUE(std::holds_alternative<policy::Ask>(verdict("cmd.run", run)));
  // The cap takes away the free state only. A write in the folder still passes, now by the
  // folder's own mode.
  EXPECT_EQ(std::get<policy::Allowed>(verdict("fs.write", {{"path", "a.txt"}})).reason, "mode");

  // A later call without a policy keeps it; one capping at "ask" lowers the folder's mode too.
  resolve();
  EXPECT_TRUE(std::holds_alternative<policy::Ask>(verdict("cmd.run", run)));
  view = resolve({{"policy", {{"max_mode", "ask"}}}});
  EXPECT_EQ(view["settings"]["mode"], "ask");
  EXPECT_EQ(view["settings"]["mode_capped_by"], "policy");
  EXPECT_TRUE(std::holds_alternative<policy::Ask>(verdict("fs.write", {{"path", "a.txt"}})));
}

TEST_F(LocalConfig, AHandEditedLocalFileIsKeptOrReset) {
  ASSERT_TRUE(workspaces::edit_workspace_settings(places_, id_, workspaces::SetMode{"workspace"},
                                                  policy::rule_syntax()));
  const fs::path local = workspaces::local_settings_file(folder_);
  // Written past edit_workspace_settings, so the file no longer holds what was last stored through
  // it.
  write_file(local, R"({"permissions": {"mode": "accept_edits", "allow": ["cmd.run: make *"]}})");
  Json view = resolve();
  EXPECT_EQ(notice_kinds(view), (std::vector<std::string>{"local_settings_changed"}));
  // Until the user answers, neither the stored "workspace" nor the "accept_edits" from the file
  // applies: the mode falls back to "ask".
  EXPECT_EQ(view["settings"]["mode"], "ask");

  EXPECT_EQ(answer("keep_local"), "");
  view = resolve();
  EXPECT_TRUE(view["notices"].empty());
  EXPECT_EQ(view["settings"]["mode"], "accept_edits");
  // The braced single text is a JSON array of one element, not a string.
  EXPECT_EQ(view["settings"]["allow"], (Json{"cmd.run: make *"}));

  // Keeping the earlier edit covered that content only: another change by hand raises the notice
  // again.
  write_file(local, R"({"permissions": {"mode": "workspace"}, "skills": {"disabled": ["x"]}})");
  EXPECT_EQ(notice_kinds(resolve()), (std::vector<std::string>{"local_settings_changed"}));
  // Turning skills off is refused while the change is unanswered, and "y" is indeed absent from
  // the list at the end.
  EXPECT_EQ(answer("disable_skills", {"y"}),
            "this folder's permission settings changed outside Larkspur: keep or reset them first");
  EXPECT_EQ(answer("reset_local"), "");
  view = resolve();
  EXPECT_TRUE(view["notices"].empty());
  // Resetting brings back "ask", not the "workspace" set at the start of the test. It concerns the
  // permissions alone: the disabled skill "x" written in the same file stays.
  EXPECT_EQ(view["settings"]["mode"], "ask");
  EXPECT_EQ(view["settings"]["disabled_skills"], (Json{"x"}));
}

TEST_F(LocalConfig, ProjectRulesWaitUntilAccepted) {
  fs::create_directories(folder_ / ".larkspur");
  write_file(folder_ / ".larkspur" / "settings.json",
             R"({"permissions": {"allow": ["cmd.run: make test"]}})");
  Json view = resolve();
  ASSERT_EQ(notice_kinds(view), (std::vector<std::string>{"project_rules_pending"}));
  EXPECT_EQ(view["notices"][0]["rules"], (Json{"cmd.run: make test"}));
  // A waiting rule is shown in the notice but isn't in force, so the matching command still has to
  // ask.
  EXPECT_EQ(view["settings"]["allow"], Json::array());
  EXPECT_TRUE(std::holds_alternative<policy::Ask>(verdict("cmd.run", {{"command", "make test"}})));

  EXPECT_EQ(answer("accept_project_rules"), "");
  view = resolve();
  EXPECT_TRUE(view["notices"].empty());
  EXPECT_EQ(view["settings"]["allow"], (Json{"cmd.run: make test"}));
  EXPECT_EQ(std::get<policy::Allowed>(verdict("cmd.run", {{"command", "make test"}})).reason,
            "rule");

  // The organisation can turn a project's rules off altogether.
  view = resolve({{"policy", {{"project_rules", "off"}}}});
  // This holds for a rule the user has already accepted: it leaves the allow list and is reported
  // as refused, with the reason.
  EXPECT_EQ(view["settings"]["allow"], Json::array());
  EXPECT_EQ(view["settings"]["refused"][0]["reason"], "policy_off");
}

TEST_F(LocalConfig, NewProjectSkillsAreSeenOrTurnedOff) {
  make_skill(folder_ / ".larkspur" / "skills", "deploy");
  make_skill(folder_ / ".claude" / "skills", "review");
  make_skill(home_ / "skills", "notes");
  // The second entry has no handle and the third has a number as its version. Both are dropped
  // without failing the call, so only "deck" shows up below. The command names include "notes" to
  // clash with the skill in the home folder.
  Json view = resolve({{"orgSkills", Json::array({{{"handle", "deck"}},
                                                  {{"description", "x"}},
                                                  {{"handle", "bad"}, {"version", 3}}})},
                       {"commands", {"plan", "notes"}}});
  std::vector<std::string> paths;
  for (const auto& s : view["skills"])
    paths.push_back(s["path"]);
  // The order is part of the result: the organisation's skills first, then the project's .larkspur
  // folder, then its .claude folder.
  EXPECT_EQ(paths, (std::vector<std::string>{"org:deck", "ws:.larkspur/skills/deploy",
                                             "ws:.claude/skills/review"}));
  EXPECT_EQ(view["refused"], (Json{{{"path", "home:skills/notes"}, {"reason", "command_clash"}}}));
  // Only the project's own skills are announced; "deck" from the organisation is not.
  EXPECT_EQ(view["notices"][0]["handles"], (Json{"deploy", "review"}));
  EXPECT_EQ(view["home"]["from"], "LARKSPUR_HOME");

  EXPECT_EQ(answer("skills_seen", {"review"}), "");
  // Seeing one skill settles that one alone, so "deploy" is still announced until it is turned
  // off.
  EXPECT_EQ(resolve()["notices"][0]["handles"], (Json{"deploy"}));
  EXPECT_EQ(answer("disable_skills", {"deploy"}), "");
  view = resolve();
  EXPECT_TRUE(view["notices"].empty());
  EXPECT_EQ(view["settings"]["disabled_skills"], (Json{"deploy"}));
  EXPECT_EQ(view["refused"][0],
            (Json{{"path", "ws:.larkspur/skills/deploy"}, {"reason", "disabled"}}));
  // An empty list of names keeps the stored ones for lookups; this call's discovery had none.
  EXPECT_EQ(workspaces::command_names(), (std::vector<std::string>{"plan", "notes"}));
}

TEST_F(LocalConfig, NoticesOfBothSourcesSortByKind) {
  make_skill(folder_ / ".larkspur" / "skills", "deploy");
  write_file(folder_ / ".larkspur" / "settings.json",
             R"({"permissions": {"allow": ["cmd.run: make test"]}})");
  // The edit comes before the write by hand: the notice is about a file that differs from what was
  // stored through the program.
  ASSERT_TRUE(workspaces::edit_workspace_settings(places_, id_, workspaces::SetMode{"workspace"},
                                                  policy::rule_syntax()));
  write_file(workspaces::local_settings_file(folder_), R"({"permissions": {"mode": "ask"}})");
  // The order is alphabetical by kind, so the notice about skills lands between the two about
  // settings.
  EXPECT_EQ(notice_kinds(resolve()),
            (std::vector<std::string>{"local_settings_changed", "new_project_skills",
                                      "project_rules_pending"}));
}

TEST_F(LocalConfig, BadArgumentsAndAnswers) {
  // Sets project_rules to "off" beforehand, so the check further down can tell that a rejected
  // policy replaced nothing.
  ASSERT_TRUE(workspaces::store_org_policy({{}, "off", {}}));
  auto string_policy = call("local_config_resolve", {{"workspaceId", id_}, {"policy", "strict"}});
  ASSERT_FALSE(string_policy);
  EXPECT_EQ(string_policy.error(), "policy: invalid type: string, expected struct Policy");
  auto bad_sources =
      call("local_config_resolve", {{"workspaceId", id_}, {"policy", {{"skill_sources", "org"}}}});
  ASSERT_FALSE(bad_sources);
  // Only the start of the message is checked, which is enough to show that the policy was what
  // failed.
  EXPECT_TRUE(bad_sources.error().get<std::string>().starts_with("policy: struct Policy"));
  EXPECT_EQ(workspaces::current_org_config().project_rules, "off");  // left as it was
  EXPECT_FALSE(call("local_config_resolve", {{"commands", "plan"}}));

  // An unknown id is no error here: the home folder's settings and skills.
  make_skill(home_ / "skills", "notes");
  auto unknown = call("local_config_resolve", {{"workspaceId", "ws-0000000000000000"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["skills"][0]["path"], "home:skills/notes");

  // Answers are matched with their letter case, and the error repeats the word as it was given.
  EXPECT_EQ(answer("Keep_local"), "Keep_local: not an answer to a local config notice");
  // The unknown folder is reported although the answer is nonsense as well: the workspace is
  // checked before the word.
  EXPECT_EQ(answer("nonsense", {}, "ws-0000000000000000"),
            "that folder is no longer open in Larkspur");
  // Erased from the map that places_ reads, so the commands registered in SetUp see it on their
  // next call.
  env_.erase("LARKSPUR_HOME");
  env_.erase("HOME");
  // Without a home folder every answer fails alike, before the answer is looked at: turning
  // skills off used to give the edit's own "... to keep that in" instead.
  for (const char* each : {"skills_seen", "nonsense", "disable_skills", "keep_local"}) {
    SCOPED_TRACE(each);
    EXPECT_EQ(answer(each, {"notes"}), "this computer has no Larkspur home folder");
  }
}

TEST_F(LocalConfig, LocalSkillTextIsCutByCharacters) {
  fs::path dir = make_skill(home_ / "skills", "pdf-tools");
  const std::string head = test::skill_text("pdf-tools");
  // Pads the skill with a letter that is one character but two bytes in UTF-8, up to exactly n
  // characters. A limit counted in bytes would cut the text too early and fail the first check
  // below. The head has to be shorter than n, or nothing is added.
  const auto with_chars = [&](std::size_t n) {
    std::string text = head;
    for (std::size_t i = policy::char_count(head); i < n; ++i)
      text += "\xc3\xa9";
    write_file(dir / "SKILL.md", text);
  };
  with_chars(12'000);
  // The handle is found despite the leading slash and the capitals.
  auto exact = call("local_skill_text", {{"workspaceId", id_}, {"handle", "/PDF-Tools"}});
  ASSERT_TRUE(exact) << exact.error();
  // The limit is inclusive: 12,000 characters pass whole, and 12,001 are cut back to 12,000.
  EXPECT_EQ((*exact)["cut"], false);
  EXPECT_EQ((*exact)["source"], "user");
  EXPECT_EQ((*exact)["files"], (Json{"SKILL.md"}));
  with_chars(12'001);
  // A null workspace is accepted, and the skill is still found in the home folder.
  auto over = call("local_skill_text", {{"workspaceId", nullptr}, {"handle", "pdf-tools"}});
  ASSERT_TRUE(over);
  EXPECT_EQ((*over)["cut"], true);
  EXPECT_EQ(policy::char_count((*over)["text"].get<std::string>()), 12'000u);

  EXPECT_EQ(call("local_skill_text", {{"workspaceId", id_}, {"handle", "Deck"}}).error(),
            "/Deck is not a skill of this folder or of your Larkspur home");
}

// A proposal reaches the Hub as a multipart form: the package as "archive" (the handle's
// tar.gz, application/gzip) and the proposal record as plain JSON text.
TEST_F(LocalConfig, ProposalIsPackedThenPosted) {
  devhub::DevHub hub;
  ASSERT_TRUE(hub.start());
  fs::path dir = make_skill(folder_ / ".larkspur" / "skills", "pdf-tools", "", "Reads PDFs");
  write_file(dir / ".env", "TOKEN=never-leaves\n");
  ipc::CommandTable table;
  // Makes a client when the command asks for one. It captures the Hub by reference, so the Hub has
  // to outlive the calls through this table.
  register_commands(table, {places_, [&]() -> std::expected<hub::HubClient, std::string> {
                              return hub::HubClient(hub.base_url(), hub.token());
                            }});
  const ipc::Command* propose = table.find("skill_propose");
  auto answer = propose->handler(
      ipc::Args("skill_propose", {{"workspaceId", id_}, {"handle", "/PDF-Tools"}}));
  ASSERT_TRUE(answer) << answer.error();
  // The answer carries the skill's own handle, not the "/PDF-Tools" that was asked for.
  EXPECT_EQ((*answer)["handle"], "pdf-tools");
  EXPECT_EQ((*answer)["status"], "proposed");

  const Json got = hub.proposals();
  ASSERT_EQ(got.size(), 1u);
  const Json& parts = got[0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  // The parts are told apart by name, so the test doesn't depend on their order in the form.
  const Json archive = parts[0]["name"] == "archive" ? parts[0] : parts[1];
  const Json meta = parts[0]["name"] == "archive" ? parts[1] : parts[0];
  EXPECT_EQ(archive["filename"], "pdf-tools.tar.gz");
  EXPECT_EQ(archive["content_type"], "application/gzip");
  // Packs the same skill a second time to compare with what arrived. This works only as long as
  // packing unchanged files gives the same bytes each time.
  auto packed = pack_proposal(places_, id_, "pdf-tools");
  ASSERT_TRUE(packed);
  std::string hex;
  // The byte has to be unsigned: 0xE9 then gives 14 and 9, so "e9", while a negative value would
  // index outside the digits.
  for (unsigned char c : packed->package) {
    static constexpr char d[] = "0123456789abcdef";
    hex += d[c >> 4];
    hex += d[c & 15];
  }
  EXPECT_EQ(archive["content_hex"], hex);
  EXPECT_EQ(packed->package.find("never-leaves"), std::string::npos);
  EXPECT_EQ(meta["name"], "proposal");
  EXPECT_EQ(meta["filename"], "");
  EXPECT_EQ(meta["content_type"], "");
  std::string text;
  // Turns two hex digits at a time back into a byte: "7b" is 123, the opening brace. Comparing i +
  // 1 with the size leaves out an odd last digit and needs no subtraction that would wrap around
  // on an empty text.
  for (std::size_t i = 0; i + 1 < meta["content_hex"].get<std::string>().size(); i += 2)
    text += static_cast<char>(
        std::stoi(meta["content_hex"].get<std::string>().substr(i, 2), nullptr, 16));
  // Compared as text, so the order of the keys and the lack of spaces count too.
  EXPECT_EQ(text, R"({"description":"Reads PDFs","handle":"pdf-tools","source":"project"})");

  // Packed before the Hub is looked at: no Hub settings fail after packing; a bad token is the
  // Hub's answer.
  ipc::CommandTable offline;
  register_commands(offline, {places_, [] {
                                return std::expected<hub::HubClient, std::string>(
                                    std::unexpected("settings: not configured"));
                              }});
  // The client source of this table can only fail, yet the error is about the skill: packing came
  // first.
  EXPECT_EQ(offline.find("skill_propose")
                ->handler(ipc::Args("skill_propose", {{"workspaceId", id_}, {"handle", "deck"}}))
                .error(),
            "/deck is not a skill of this folder or of your Larkspur home");
  EXPECT_EQ(
      offline.find("skill_propose")
          ->handler(ipc::Args("skill_propose", {{"workspaceId", id_}, {"handle", "pdf-tools"}}))
          .error(),
      "settings: not configured");
  // Uses the package from above, so nothing but the token differs from a valid request.
  EXPECT_EQ(post_proposal(hub::HubClient(hub.base_url(), "wrong"), *packed).error(),
            "auth: the Hub rejected the token");
}

}  // namespace
}  // namespace larkspur::skills
