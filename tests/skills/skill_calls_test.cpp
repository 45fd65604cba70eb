/*
 * Drives the `skill.read` and `skill.run` calls against a project folder that holds one skill. The
 * fixture makes a private home, registers the folder as a workspace and keeps the id that the
 * calls must carry. Reads go through `run_skill_call`, which answers with JSON that holds either a
 * value or an error. Running is refused at that entry, so the steps of asking and running are
 * tested through `skill_run_procedure`. One test goes through the general client-call dispatcher
 * instead, and the last covers two small helpers without the fixture.
 */
#include "skills/skill_calls.hpp"

#include <map>

#include <gtest/gtest.h>

#include "policy/settings_layers.hpp"
#include "skills/skill_fixture.hpp"
#include "skills/skill_text.hpp"
#include "workspaces/org_policy.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::skills {
namespace {

using test::make_skill;
using test::write_file;

// Member order matters: `env_` and `folder_` are built from `tmp_`, and `services_` later refers
// to `env_` and `memory_`.
class SkillCalls : public ::testing::Test {
 protected:
  larkspur::test::TempDir tmp_;
  // Every base folder lies under `tmp_`, which keeps the tests away from the real home.
  // `std::less<>` lets `find` take a `string_view` without building a string.
  std::map<std::string, std::string, std::less<>> env_ = {
      {"HOME", (tmp_ / "user").string()},
      {"LARKSPUR_HOME", (tmp_ / "lhome").string()},
      {"XDG_CONFIG_HOME", (tmp_ / "config").string()}};
  policy::SessionMemory memory_;
  SkillCallServices services_;
  fs::path folder_ = tmp_ / "project";
  fs::path skill_;
  std::string id_;

  void SetUp() override {
    ASSERT_TRUE(workspaces::store_org_policy({}));
    fs::create_directories(tmp_ / "user");
    // Reads `env_` through `this` at each lookup, so copies of `places` must not outlive the
    // fixture.
    services_.places = store::Places{[this](std::string_view name) -> std::optional<std::string> {
                                       auto it = env_.find(name);
                                       if (it == env_.end()) return std::nullopt;
                                       return it->second;
                                     },
                                     std::nullopt};
    services_.memory = &memory_;
    // Makes `sh` the chosen interpreter everywhere, which the expected `argv` relies on.
    services_.has_program = [](std::string_view p) { return p == "sh"; };
    skill_ = make_skill(folder_ / ".larkspur" / "skills", "pdf-tools");
    fs::create_directories(skill_ / "scripts");
    // `made.txt` is written to the working folder, so whether it exists tells if the script ran,
    // and its text tells where and with which argument.
    write_file(skill_ / "scripts" / "fill.sh",
               "echo \"filled $1 in $(pwd)\" > made.txt; echo done\n");
    // A real file, so refusing it can't be put down to its absence.
    write_file(skill_ / ".env", "TOKEN=secret\n");
    write_file(tmp_ / "outside.txt", "outside\n");
    // The folder exists by now, and the id given here is what ties later calls to it.
    auto entry = workspaces::open_workspace(services_.places, folder_.string());
    ASSERT_TRUE(entry) << entry.error();
    id_ = entry->id;
  }

  // Two layers can fail. A refusal is a normal answer with `ok` false; an error in `r` itself is a
  // test failure, and the null `Json` returned then lets the caller's checks fail without reading
  // a missing value.
  Json call(std::string kind, Json args, std::optional<std::string> consent = {}) {
    SkillCall c{id_, "chat-1", std::move(kind), std::move(args), std::move(consent), {}};
    auto r = run_skill_call(c, folder_, services_);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // Only for answers that carry an error, as looking up an absent key in a constant `Json` isn't
  // allowed.
  static std::string message(const Json& answer) { return answer["error"]["message"]; }
};

TEST_F(SkillCalls, ReadServesTheListedFilesOfALocalSkill) {
  // The handle is tidied before the lookup: slashes in front, capitals and the space at the end
  // all go, which leaves `pdf-tools`.
  Json md = call("skill.read", {{"source", "project"}, {"handle", "//PDF-Tools "}});
  ASSERT_EQ(md["ok"], true) << md.dump();
  EXPECT_EQ(md["value"]["text"], test::skill_text("pdf-tools"));
  EXPECT_EQ(md["value"]["cut"], false);
  // The size is in bytes and equals the whole text, in line with `cut` being false.
  EXPECT_EQ(md["value"]["size"], test::skill_text("pdf-tools").size());
  EXPECT_EQ(
      call("skill.read",
           {{"source", "project"}, {"handle", "pdf-tools"}, {"file", "scripts/fill.sh"}})["ok"],
      true);

  struct Case {
    Json args;
    std::string kind, text;
  };
  // Spaces around the source are ignored, so ` org ` counts as `org`, but capitals are not:
  // `PROJECT` doesn't match `project`. The message repeats the source as asked. `notes/.env` and
  // `.aws/credentials` don't exist in this skill, yet get the secret-file message, so the name is
  // judged before the listing is consulted.
  const std::vector<Case> cases = {
      {{{"source", " org "}, {"handle", "pdf-tools"}},
       "refused",
       "an organization's skill is read through the Hub, not on this computer"},
      {{{"source", "home"}, {"handle", "pdf-tools"}},
       "refused",
       "/pdf-tools here is a project skill, not a home one"},
      {{{"source", "PROJECT"}, {"handle", "pdf-tools"}},
       "refused",
       "/pdf-tools here is a project skill, not a PROJECT one"},
      {{{"source", "project"}, {"handle", "deck"}},
       "refused",
       "/deck is not a skill of this folder or of your Larkspur home"},
      {{{"source", "project"}, {"handle", "pdf-tools"}, {"file", ".env"}},
       "refused",
       ".env: a secret's file is never read"},
      {{{"source", "project"}, {"handle", "pdf-tools"}, {"file", "notes/.env"}},
       "refused",
       "notes/.env: a secret's file is never read"},
      {{{"source", "project"}, {"handle", "pdf-tools"}, {"file", ".aws/credentials"}},
       "refused",
       ".aws/credentials: a secret's file is never read"},
      {{{"source", "project"}, {"handle", "pdf-tools"}, {"file", "../../outside.txt"}},
       "refused",
       "../../outside.txt: not a file of /pdf-tools"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json a = call("skill.read", c.args);
    EXPECT_EQ(a["ok"], false);
    EXPECT_EQ(a["error"]["kind"], c.kind);
    EXPECT_EQ(message(a), c.text);
  }

  // A listed file that became a link out of the skill after discovery.
  auto skill = find_local_skill("pdf-tools", std::nullopt, folder_, {}, {}, {});
  ASSERT_TRUE(skill);
  // `skill` was found before this swap and still lists the name, so only a check made at reading
  // time can notice the link.
  fs::remove(skill_ / "scripts" / "fill.sh");
  fs::create_symlink(tmp_ / "outside.txt", skill_ / "scripts" / "fill.sh");
  EXPECT_EQ(read_skill_file(*skill, "scripts/fill.sh").message,
            "scripts/fill.sh: a link leads out of /pdf-tools");
  // The text is read from disk when it is built, so a skill found earlier can still fail here.
  fs::remove(skill_ / "SKILL.md");
  EXPECT_EQ(build_local_skill_text(*skill).error(), "/pdf-tools: its SKILL.md is no longer there");
}

// In this version every skill.run is refused before anything is looked up, asked or run.
TEST_F(SkillCalls, RunIsNotAvailableAndTouchesNothing) {
  // Switching the kind on stops the build at this point, so the expectations below can't go stale
  // unnoticed.
  static_assert(!kSkillRunSwitchedOn);
  // Counts the names under `tmp_`, to be compared after all the calls; a new log, store or script
  // result would change it.
  const auto before = std::distance(fs::recursive_directory_iterator(tmp_.path()),
                                    fs::recursive_directory_iterator());
  // A proper request, an empty object and a plain string get the same answer, which shows the
  // refusal comes before the arguments are looked at.
  for (const Json& args :
       {Json{{"source", "project"}, {"handle", "pdf-tools"}, {"script", "scripts/fill.sh"}},
        Json::object(), Json("not an object")}) {
    Json a = call("skill.run", args);
    EXPECT_EQ(
        a, (Json{{"ok", false},
                 {"error",
                  {{"kind", "refused"}, {"message", "not available yet in this app version"}}}}));
    EXPECT_EQ(call("skill.install", args)["error"]["message"],
              "not available yet in this app version");
  }
  // No card means that the user wasn't asked for approval either.
  EXPECT_EQ(memory_.cards.size(), 0u);
  EXPECT_FALSE(fs::exists(folder_ / "made.txt"));
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(tmp_.path()),
                          fs::recursive_directory_iterator()),
            before);
}

// The procedure the kind follows once it is switched on, reached directly.
TEST_F(SkillCalls, RunProcedureAsksThenRunsTheScript) {
  const Json args{{"source", "project"},
                  {"handle", "pdf-tools"},
                  {"script", "scripts/fill.sh"},
                  {"args", {"form"}},
                  {"cwd", "."},
                  {"timeout_s", 30}};
  // No consent yet, so the answer is an error of kind `ask` that carries the command to show, and
  // nothing has run.
  SkillCall first{id_, "chat-1", "skill.run", args, std::nullopt, {}};
  auto asked = skill_run_procedure(first, folder_, services_);
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ((*asked)["error"]["kind"], "ask");
  EXPECT_EQ((*asked)["error"]["argv"], (Json{"sh", "scripts/fill.sh", "form"}));
  EXPECT_EQ((*asked)["error"]["handle"], "pdf-tools");
  EXPECT_FALSE(fs::exists(folder_ / "made.txt"));

  // The same request with consent `once` goes through to the script.
  SkillCall yes{id_, "chat-1", "skill.run", args, "once", {}};
  auto ran = skill_run_procedure(yes, folder_, services_);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ((*ran)["ok"], true) << ran->dump();
  EXPECT_EQ((*ran)["value"]["output"], "done\n");
  EXPECT_EQ((*ran)["value"]["approval"], "policy");
  // `cwd` of `.` means the workspace folder. The expected path is resolved because the temporary
  // directory may itself lie behind a link.
  EXPECT_EQ(larkspur::test::read_file(folder_ / "made.txt"),
            "filled form in " + fs::canonical(folder_).string() + "\n");

  // A path that exists but is a plain file, to tell "not a folder" apart from "not there".
  write_file(folder_ / "a-file", "x");
  Json in_file = args;
  in_file["cwd"] = "a-file";
  SkillCall bad_cwd{id_, "chat-1", "skill.run", in_file, "once", {}};
  memory_.free_sessions.set("chat-1", true);
  auto failed = skill_run_procedure(bad_cwd, folder_, services_);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["error"]["message"], "a-file: not a folder");

  Json other = args;
  // The source asked for must be the one the skill was found in; it is not taken as a hint to look
  // elsewhere.
  other["source"] = "user";
  SkillCall wrong{id_, "chat-1", "skill.run", other, std::nullopt, {}};
  EXPECT_EQ((*skill_run_procedure(wrong, folder_, services_))["error"]["message"],
            "/pdf-tools here is a project skill, not a user one");
}

// The client-call command hands both kinds to the skills area once the workspace is registered.
TEST_F(SkillCalls, TheDispatcherCarriesBothKinds) {
  tools::ClientCallServices calls;
  calls.places = services_.places;
  calls.memory = &memory_;
  // Adds the skill kinds to the dispatcher's services; `calls` gets the same places and memory as
  // the fixture.
  add_skill_calls(calls, services_);
  tools::ClientCall read{
      id_,          "chat-1",     "skill.read", {{"source", "project"}, {"handle", "pdf-tools"}},
      std::nullopt, std::nullopt, nullptr};
  EXPECT_EQ((*tools::client_call(read, calls))["ok"], true);
  // An id that isn't registered stops the call in the dispatcher, before the skill is looked for.
  read.workspace_id = "ws-0000000000000000";
  EXPECT_EQ((*tools::client_call(read, calls))["error"]["message"],
            "that folder is no longer open in Larkspur");
  tools::ClientCall run = read;
  // `run` was copied after the id was spoiled, so the good one has to be put back.
  run.workspace_id = id_;
  run.kind = "skill.run";
  EXPECT_EQ((*tools::client_call(run, calls))["error"]["message"],
            "not available yet in this app version");
}

TEST(SkillRun, TimeLimitAndApprovalMark) {
  // Whole numbers from 0 up are pulled into 1 to 600, so 0 gives 1 and 601 gives 600. Anything
  // else falls back to 120: a negative number, a fraction such as 2.5, a text or null. 3.0 counts
  // as whole and gives 3.
  const std::vector<std::pair<Json, long>> limits = {
      {0, 1}, {601, 600}, {30, 30}, {2.5, 120}, {-1, 120}, {"10", 120}, {nullptr, 120}, {3.0, 3}};
  for (const auto& [value, want] : limits)
    EXPECT_EQ(skill_run_limit(Json{{"timeout_s", value}}).count(), want) << value;
  EXPECT_EQ(skill_run_limit(Json::object()).count(), 120);
  // A mark that is already there wins, so `user` doesn't replace `policy`; the next check shows
  // that it is filled in only when absent.
  EXPECT_EQ(mark_approval(Json{{"ok", true}, {"value", {{"approval", "policy"}}}}, "user"),
            (Json{{"ok", true}, {"value", {{"approval", "policy"}}}}));
  EXPECT_EQ(mark_approval(Json{{"ok", true}, {"value", Json::object()}}, "rule"),
            (Json{{"ok", true}, {"value", {{"approval", "rule"}}}}));
}

}  // namespace
}  // namespace larkspur::skills
