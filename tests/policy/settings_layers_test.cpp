/*
 * Checks how settings from several layers are read, checked and merged into one result. The layers
 * are the user's file in the program home, the project and local files in the workspace's
 * `.larkspur` folder, the registry entry and the organisation's policy. The fixture writes real
 * files and fills one LayerInputs, and each load() reads them afresh, so a test can change one
 * thing and load again. A bad value does not stop the load: it is listed in `refused` with its
 * file, key and reason, while matters that wait for a person's answer appear in `notices`. Files
 * and inputs carry over from step to step within a test, so the order of the steps counts.
 */
#include "policy/settings_layers.hpp"

#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "policy/unicode_text.hpp"
#include "store/digest.hpp"
#include "support/temp_dir.hpp"
#include "workspaces/folder_records.hpp"
#include "workspaces/local_settings.hpp"

namespace larkspur::policy {
namespace {

using store::Json;

// A program home and a workspace folder, with files written where each layer lives.
class LayersTest : public ::testing::Test {
 protected:
  // Must stay ahead of the two paths: members are initialised in the order they are declared, and
  // both paths are built from this one.
  test::TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  fs::path folder_ = tmp_ / "work";
  LayerInputs in_;

  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(folder_ / ".larkspur");
    in_.home = home_;
    in_.folder = folder_;
  }

  void user(std::string_view text) { test::write_file(home_ / "settings.json", text); }
  void project(std::string_view text) {
    test::write_file(folder_ / ".larkspur" / "settings.json", text);
  }
  // The local file, sealed as if the program had written it.
  void local(std::string_view text, bool sealed = true) {
    test::write_file(folder_ / ".larkspur" / "settings.local.json", text);
    // Leaving here keeps the record as it was, so a hash from an earlier text stays in place and
    // no longer fits the file.
    if (!sealed) return;
    // A record that already exists is kept, so its other fields, such as the accepted project
    // rules, survive a new seal.
    if (!in_.record) in_.record.emplace();
    // The seal is a hash of the exact bytes, so writing the file by another route breaks it even
    // if just the spacing differs.
    in_.record->local_sha256 = store::sha256_hex(text);
  }
  ResolvedSettings load() { return load_config_layers(in_); }
};

// A refusal of a whole file has an empty key, which leaves two spaces in a row in its line, as in
// `settings.json  link_escape`.
std::vector<std::string> refused_lines(const ResolvedSettings& s) {
  std::vector<std::string> out;
  for (const auto& r : s.refused)
    out.push_back(r.file + " " + r.key + " " + r.reason);
  return out;
}

TEST_F(LayersTest, NoFilesAtAll) {
  auto s = load();
  // The whole text is compared, which pins the order of the keys and the explicit nulls along with
  // the default values. A field added to the output has to be added here as well.
  EXPECT_EQ(resolved_settings_to_json(s).dump(),
            R"({"mode":"ask","mode_source":"default","max_mode":"free","mode_capped_by":null,)"
            R"("allow":[],"model_tier":"auto","model_tier_source":"default","assistant":null,)"
            R"("check":true,"disabled_skills":[],"user_instructions":null,"refused":[],)"
            R"("notices":[]})");
}

TEST_F(LayersTest, KeysAreCheckedAgainstTheirLayer) {
  // The user layer may choose a mode but not `free`, and it may set neither max_mode nor check.
  // `$schema` and `version` draw no refusal.
  user(R"({"permissions": {"mode": "free", "max_mode": "ask"}, "check": false, "color": 1,
           "assistant": "  Ada  ", "model_tier": "huge", "$schema": "x", "version": 1,
           "hub_url": "https://hub.example"})");
  // List items are judged one by one and refused under their index, so `Bad` and `a--b` fall out
  // while `pdf` and `org:x-y` stay.
  project(R"({"permissions": {"mode": "workspace", "allow": ["secrets: .env", "nope"]},
              "hub_url": "https://hub.example",
              "assistant": "Bob", "skills": {"disabled": ["pdf", "Bad", "org:x-y", "a--b"],
              "other": 1}})");
  // A value of the wrong type costs its own key and not the file: `check` is still taken from
  // here.
  local(R"({"permissions": {"allow": "cmd.run: x"}, "skills": [], "check": false})");
  auto s = load();
  // The order is part of the check: the home file, then the project file, then the local one, with
  // the keys of each in alphabetical order and not in the order they were written.
  EXPECT_EQ(refused_lines(s),
            (std::vector<std::string>{
                "home:settings.json check not_allowed_here",
                "home:settings.json color unknown_key",
                "home:settings.json model_tier bad_value",
                "home:settings.json permissions.max_mode not_allowed_here",
                "home:settings.json permissions.mode free_not_kept",
                "ws:.larkspur/settings.json assistant not_allowed_here",
                // the Hub address an earlier version kept in the user's file is passed over
                "ws:.larkspur/settings.json hub_url unknown_key",
                "ws:.larkspur/settings.json permissions.allow[0] not_allowed_here",
                "ws:.larkspur/settings.json permissions.allow[1] bad_rule",
                "ws:.larkspur/settings.json permissions.mode not_allowed_here",
                "ws:.larkspur/settings.json skills.disabled[1] bad_value",
                "ws:.larkspur/settings.json skills.disabled[3] bad_value",
                "ws:.larkspur/settings.json skills.other unknown_key",
                "ws:.larkspur/settings.local.json permissions.allow bad_value",
                "ws:.larkspur/settings.local.json skills bad_value",
            }));
  EXPECT_EQ(s.mode, "ask");  // a settings file cannot make a workspace free
  // The refused `free` is replaced by `ask` and not skipped, so the user's layer is still named as
  // the source.
  EXPECT_EQ(s.mode_source, "user");
  EXPECT_EQ(s.assistant, "Ada");
  EXPECT_FALSE(s.check);
  // The names come out sorted, although the file lists `pdf` first.
  EXPECT_EQ(s.disabled_skills, (std::vector<std::string>{"org:x-y", "pdf"}));
}

TEST_F(LayersTest, AssistantIsTrimmedAndCountedInCharacters) {
  user(R"({"assistant": "  Zoë  "})");
  EXPECT_EQ(load().assistant, "Zoë");
  std::string sixty_four_wide;
  for (int i = 0; i < 64; ++i)
    sixty_four_wide += "é";
  // 64 of these letters are 128 bytes, so a limit in bytes would refuse the name.
  user(R"({"assistant": ")" + sixty_four_wide + R"("})");
  EXPECT_EQ(load().assistant, sixty_four_wide);
  // The `x` makes 65 characters, and a name that is too long is dropped whole, not cut to 64.
  user(R"({"assistant": ")" + sixty_four_wide + R"(x"})");
  EXPECT_EQ(load().assistant, std::nullopt);
  user(R"({"assistant": "   "})");
  EXPECT_EQ(refused_lines(load()),
            std::vector<std::string>{"home:settings.json assistant bad_value"});
}

TEST_F(LayersTest, CapsLowerTheModeAndSayWho) {
  local(R"({"permissions": {"mode": "workspace"}})");
  project(R"({"permissions": {"max_mode": "ask"}})");
  // Local asks for `workspace` and the project caps it at `ask`. The source goes on naming the
  // layer that asked, and mode_capped_by names the one that set the limit.
  auto s = load();
  EXPECT_EQ(s.mode, "ask");
  EXPECT_EQ(s.mode_source, "local");
  EXPECT_EQ(s.max_mode, "ask");
  EXPECT_EQ(s.mode_capped_by, "project");

  // A tie goes to the organisation's policy.
  project(R"({"permissions": {"max_mode": "accept_edits"}})");
  in_.policy.max_mode = "accept_edits";
  s = load();
  EXPECT_EQ(s.mode, "accept_edits");
  EXPECT_EQ(s.mode_capped_by, "policy");

  // A policy text that is no mode caps nothing; a mode under the cap is left alone.
  in_.policy.max_mode = "lots";
  project("{}");
  s = load();
  // With the policy text ignored and the project file empty no cap is left, so the limit is back
  // at its default, `free`.
  EXPECT_EQ(s.max_mode, "free");
  EXPECT_EQ(s.mode, "workspace");
  EXPECT_EQ(s.mode_capped_by, std::nullopt);
}

TEST_F(LayersTest, HandEditedLocalFileLosesItsPermissionsUntilKept) {
  // The entry has a mode and a rule of its own, but neither shows in the first result, because a
  // sealed local file with permissions takes its place.
  in_.entry = workspaces::EntryPermissions{{"cmd.run: npm *"}, "workspace", true};
  local(R"({"permissions": {"mode": "accept_edits", "allow": ["fs.write: **"]}})");
  auto s = load();
  EXPECT_EQ(s.mode, "accept_edits");
  EXPECT_EQ(s.allow, std::vector<std::string>{"fs.write: **"});

  // Someone edits the file: neither its permissions nor the registry entry's count any more.
  test::write_file(folder_ / ".larkspur" / "settings.local.json",
                   R"({"permissions": {"mode": "workspace", "allow": ["cmd.run: *"]}})");
  // The record still holds the hash of the earlier text, so the seal does not fit. The source is
  // `default` and not `legacy`: a broken seal does not bring the registry entry back as a
  // fallback.
  s = load();
  EXPECT_EQ(s.mode, "ask");
  EXPECT_EQ(s.mode_source, "default");
  EXPECT_TRUE(s.allow.empty());
  EXPECT_EQ(refused_lines(s),
            std::vector<std::string>{"ws:.larkspur/settings.local.json permissions unsealed"});
  ASSERT_EQ(s.notices.size(), 1u);
  EXPECT_EQ(s.notices[0].kind, "local_settings_changed");

  // No record at all is no seal either.
  in_.record.reset();
  EXPECT_EQ(load().notices.size(), 1u);
}

// The same through the store's own writer and its keep answer.
TEST_F(LayersTest, SealWrittenByTheStoreHoldsUntilTheFileChanges) {
  // A temporary folder may itself lie behind a link, so the canonical path is worked out once and
  // used for both writing and reading.
  fs::path canonical = fs::canonical(folder_);
  workspaces::EntryPermissions entry{{}, "ask", true};
  ASSERT_TRUE(workspaces::save_local_settings(
      home_, canonical, entry, workspaces::AddRule{"cmd.run: pnpm test*"}, rule_syntax()));
  // The record is read from disk each time because accept_local_settings changes it there; a copy
  // left in in_ would still carry the old seal.
  auto resolve = [&] {
    in_.record = workspaces::read_folder_record(home_, canonical);
    in_.entry = entry;
    return load();
  };
  auto s = resolve();
  EXPECT_EQ(s.allow, std::vector<std::string>{"cmd.run: pnpm test*"});
  EXPECT_TRUE(s.notices.empty());

  fs::path file = canonical / ".larkspur" / "settings.local.json";
  std::string edited = test::read_file(file);
  // 5 is the length of `"ask"` with its quotes. The text has to be there: if find fails, replace
  // throws on the position it returns, so the test depends on the writer storing the entry's mode
  // in this form.
  edited.replace(edited.find("\"ask\""), 5, "\"workspace\"");
  test::write_file(file, edited);
  s = resolve();
  EXPECT_EQ(s.mode, "ask");
  EXPECT_TRUE(s.allow.empty());
  EXPECT_EQ(s.notices.at(0).kind, "local_settings_changed");

  // Accepting seals the file as it now stands, so the edit that was ignored a moment ago takes
  // effect and `workspace` comes from the local layer.
  ASSERT_TRUE(workspaces::accept_local_settings(home_, canonical));
  s = resolve();
  EXPECT_EQ(s.mode, "workspace");
  EXPECT_EQ(s.mode_source, "local");
  EXPECT_TRUE(s.notices.empty());
}

TEST_F(LayersTest, RegistryEntryCountsOnlyWithoutLocalPermissions) {
  // The last member is the entry's check flag, and its `false` is what turns s.check off below.
  in_.entry =
      workspaces::EntryPermissions{{"cmd.run: npm *", "nonsense", "fs.write: a\\b"}, "free", false};
  auto s = load();
  EXPECT_EQ(s.mode, "ask");  // "free" is no workspace mode
  EXPECT_EQ(s.mode_source, "legacy");
  // `nonsense` has no colon and falls out, and the backslash in the path pattern becomes a slash.
  EXPECT_EQ(s.allow, (std::vector<std::string>{"cmd.run: npm *", "fs.write: a/b"}));
  EXPECT_FALSE(s.check);
  EXPECT_TRUE(s.refused.empty());  // bad entry rules are dropped without a word

  // This file says nothing about permissions, so the entry stays in force. An empty `permissions`
  // object, as in the next step, is enough to retire it, and its check flag goes with it.
  local(R"({"skills": {"disabled": ["pdf"]}})");
  EXPECT_EQ(load().mode_source, "legacy");
  local(R"({"permissions": {}})");
  s = load();
  EXPECT_EQ(s.mode_source, "default");
  EXPECT_TRUE(s.check);
}

TEST_F(LayersTest, ProjectRulesWaitForAcceptance) {
  project(R"({"permissions": {"allow": ["cmd.run: make*", "fs.write: src\\**"]}})");
  const std::vector<std::string> rules = {"cmd.run: make*", "fs.write: src/**"};
  auto s = load();
  EXPECT_TRUE(s.allow.empty());
  // Pending rules are kept apart in project_allow and repeated in the notice, so they can be shown
  // to someone while `allow` grants nothing.
  EXPECT_EQ(s.project_allow, rules);
  EXPECT_EQ(
      refused_lines(s),
      std::vector<std::string>{"ws:.larkspur/settings.json permissions.allow pending_acceptance"});
  ASSERT_EQ(s.notices.size(), 1u);
  EXPECT_EQ(s.notices[0].kind, "project_rules_pending");
  EXPECT_EQ(s.notices[0].rules, rules);

  // The digest is made from the same rules in reverse order and still fits, so acceptance does not
  // depend on how the file orders them.
  in_.record.emplace().project_rules = workspaces::rules_digest({rules[1], rules[0]});
  s = load();
  EXPECT_EQ(s.allow, rules);
  EXPECT_TRUE(s.notices.empty());

  // One rule changed: pending again.
  project(R"({"permissions": {"allow": ["cmd.run: make *", "fs.write: src/**"]}})");
  // `make*` became `make *`, and that one space is enough to change the digest.
  EXPECT_EQ(load().notices.size(), 1u);

  // When the policy turns project rules off the notice goes as well, since accepting them would
  // change nothing.
  in_.policy.project_rules = "off";
  s = load();
  EXPECT_TRUE(s.allow.empty());
  EXPECT_TRUE(s.notices.empty());
  EXPECT_EQ(refused_lines(s),
            std::vector<std::string>{"ws:.larkspur/settings.json permissions.allow policy_off"});
}

TEST_F(LayersTest, AllowListsAreCappedCheckedAndMergedInOrder) {
  std::string many = R"({"permissions": {"allow": [)";
  // The rules are numbered 0 to 204. The first 200 are kept and each of the other five gets its
  // own refusal, from index 200 to 204.
  for (int i = 0; i < 205; ++i)
    many += (i ? "," : "") + std::string("\"cmd.run: x") + std::to_string(i) + "\"";
  user(many + "]}}");
  auto s = load();
  EXPECT_EQ(s.allow.size(), 200u);
  EXPECT_EQ(refused_lines(s).front(), "home:settings.json permissions.allow[200] too_many");
  EXPECT_EQ(refused_lines(s).back(), "home:settings.json permissions.allow[204] too_many");
  EXPECT_EQ(s.refused.size(), 5u);

  user(R"({"permissions": {"allow": ["fs.write: a", "cmd.run: u"]}})");
  local(R"({"permissions": {"allow": ["cmd.run: l", "cmd.run:l", "fs.write: a"]}})");
  // Local rules come before the user's, and a repeated rule keeps its first place. `cmd.run:l` is
  // dropped because its canonical text equals `cmd.run: l`, and the user's `fs.write: a` because
  // the local file already has it.
  EXPECT_EQ(load().allow, (std::vector<std::string>{"cmd.run: l", "fs.write: a", "cmd.run: u"}));
}

TEST(RuleText, ChecksPerScope) {
  struct Case {
    Json value;
    std::string scope, result;
  };
  // The project scope is the narrowest one here: it may name the project's own skills but not the
  // user's, and it may not grant secrets or installs. The length 12 in the zero-byte row is
  // needed, because without it the string would end at `cmd.run: a` and be a valid rule.
  const std::vector<Case> cases = {
      {"cmd.run:npm test*", "local", "cmd.run: npm test*"},
      {"fs.write: src\\**", "project", "fs.write: src/**"},
      {"cmd.run: a\\b", "local", "cmd.run: a\\b"},  // only path patterns change
      {"skill.run: user:pdf/fill.py *", "project", "not_allowed_here"},
      {"skill.run: project:pdf/fill.py *", "project", "skill.run: project:pdf/fill.py *"},
      {"skill.run: user:pdf/fill.py *", "local", "skill.run: user:pdf/fill.py *"},
      {"secrets: .env", "project", "not_allowed_here"},
      {"browser.install: *", "project", "not_allowed_here"},
      {"runtime.install: uv", "project", "not_allowed_here"},
      {"secrets: .env", "user", "secrets: .env"},
      {"git.push: origin", "local", "bad_rule"},
      {"cmd.run:", "local", "bad_rule"},
      {"no colon", "local", "bad_rule"},
      {std::string("cmd.run: a\0b", 12), "local", "bad_rule"},
      {42, "local", "bad_rule"},
      {"cmd.run: " + std::string(501, 'x'), "local", "bad_rule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto r = check_rule_text(c.value, c.scope);
    // The result and the error are folded into one string, so a single table column can hold
    // either.
    EXPECT_EQ(r ? *r : r.error(), c.result);
  }
}

TEST_F(LayersTest, UnreadableFilesAreListedAndSkipped) {
  struct Case {
    std::string bytes, reason;
  };
  // Each row refuses the whole file, so `light` does not take effect although it is a valid tier.
  // A reason that starts with a space has no key. A key given twice counts as invalid JSON, and
  // the last row is one byte more than 256 KiB.
  const std::vector<Case> cases = {
      {R"({"version": 2, "model_tier": "light"})", "version unsupported_version"},
      {R"({"version": "1", "model_tier": "light"})", "version unsupported_version"},
      {R"({"model_tier": "light", "model_tier": "strong"})", " invalid_json"},
      {"{", " invalid_json"},
      {"[1]", " not_an_object"},
      {"\xff\xfe", " not_utf8"},
      {std::string(262145, ' '), " too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    project(c.bytes);
    auto s = load();
    EXPECT_EQ(refused_lines(s), std::vector<std::string>{"ws:.larkspur/settings.json " + c.reason});
    EXPECT_EQ(s.model_tier_source, "default");
  }
  // 1.0 is accepted as the number 1, while the string `"1"` above is not.
  project(R"({"version": 1.0, "model_tier": "light"})");
  EXPECT_EQ(load().model_tier_source, "project");
}

TEST_F(LayersTest, LinksOutOfTheFolderAndSpecialFilesAreRefused) {
  // The target would allow writing everywhere, so following the link would let a file outside the
  // workspace hand out permissions.
  test::write_file(tmp_ / "elsewhere.json", R"({"permissions": {"allow": ["fs.write: **"]}})");
  fs::create_symlink(tmp_ / "elsewhere.json", folder_ / ".larkspur" / "settings.json");
  fs::create_symlink(tmp_ / "missing.json", folder_ / ".larkspur" / "settings.local.json");
  auto s = load();
  // Both links point outside the folder, but the second has no target, and that is reported as a
  // broken link and not as an escape.
  EXPECT_EQ(refused_lines(s),
            (std::vector<std::string>{"ws:.larkspur/settings.json  link_escape",
                                      "ws:.larkspur/settings.local.json  broken_link"}));

  // A FIFO is never waited on.
  fs::remove(folder_ / ".larkspur" / "settings.local.json");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo((folder_ / ".larkspur" / "settings.local.json").c_str(), 0600), 0);
  s = load();
  // The project file's link is still in place and is refused first, so the FIFO's line is the last
  // one.
  EXPECT_EQ(refused_lines(s).back(), "ws:.larkspur/settings.local.json  unreadable");

  // A link that stays inside the folder is fine; a folder that is gone has no workspace layers.
  fs::remove(folder_ / ".larkspur" / "settings.json");
  test::write_file(folder_ / "shared.json", R"({"model_tier": "strong"})");
  // A relative target is resolved from the folder that holds the link, so this leads from
  // `.larkspur` up to `shared.json` in the workspace.
  fs::create_symlink("../shared.json", folder_ / ".larkspur" / "settings.json");
  EXPECT_EQ(load().model_tier, "strong");
  in_.folder = tmp_ / "gone";
  EXPECT_TRUE(load().refused.empty());
}

TEST_F(LayersTest, ModelTierAndCheckPrecedence) {
  user(R"({"model_tier": "light"})");
  EXPECT_EQ(load().model_tier_source, "user");
  project(R"({"model_tier": "strong"})");
  EXPECT_EQ(load().model_tier, "strong");
  // `default` is a tier that a file can choose, not a missing value: it replaces the project's
  // `strong`, and the source becomes `local`.
  local(R"({"model_tier": "default", "check": false})");
  auto s = load();
  EXPECT_EQ(s.model_tier, "default");
  EXPECT_EQ(s.model_tier_source, "local");
  EXPECT_FALSE(s.check);
}

TEST_F(LayersTest, UserInstructions) {
  std::string text;
  // 9000 letters take 18000 bytes. The text is cut at 8000 characters, and `chars` gives the
  // length after the cut, not the 9000 in the file.
  for (int i = 0; i < 9000; ++i)
    text += "é";
  test::write_file(home_ / "AGENTS.md", text);
  auto s = load();
  ASSERT_TRUE(s.user_instructions);
  EXPECT_EQ(char_count(s.user_instructions->text), 8000u);
  EXPECT_EQ(s.user_instructions->chars, 8000u);
  EXPECT_TRUE(s.user_instructions->cut);
  EXPECT_EQ(char_count(s.user_instructions->starts), 40u);

  test::write_file(home_ / "AGENTS.md", "  \n be brief \r\n");
  s = load();
  EXPECT_EQ(s.user_instructions->text, "  \n be brief \n");
  // The line ending `\r\n` has become `\n` and nothing is trimmed: two spaces, a newline, a space,
  // eight characters of `be brief`, a space and a newline make 14.
  EXPECT_EQ(s.user_instructions->chars, 14u);
  EXPECT_FALSE(s.user_instructions->cut);

  test::write_file(home_ / "AGENTS.md", " \n\t ");
  // A file of nothing but white space counts as having no instructions.
  EXPECT_FALSE(load().user_instructions);
  // This byte opens a two-byte character whose second byte is missing, so the file is not valid
  // UTF-8.
  test::write_file(home_ / "AGENTS.md", "\xc3");
  s = load();
  EXPECT_FALSE(s.user_instructions);
  EXPECT_EQ(refused_lines(s), std::vector<std::string>{"home:AGENTS.md  not_utf8"});
}

}  // namespace
}  // namespace larkspur::policy
