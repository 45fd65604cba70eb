/*
 * Checks how a skill's script becomes a command line and how that command is run. Most tests start
 * from a skill folder built in a temporary directory; `build_skill_command` turns a listed script
 * into two argument lists, a real one to run and a short one to show. Program lookup is passed in
 * as a function, so command choice doesn't depend on the machine. The last test hands the built
 * command to `run_skill_script` and starts a real `sh`.
 */
#include "skills/script_runner.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "skills/skill_fixture.hpp"

namespace larkspur::skills {
namespace {

using larkspur::test::TempDir;
using test::make_skill;
using test::write_file;
using Words = std::vector<std::string>;

// The record points into `tmp`, so a `Skill` must stay alive for as long as its scripts are used.
struct Skill {
  TempDir tmp;
  SkillRecord record;
  explicit Skill(const std::map<std::string, std::string>& interpreters = {}) {
    // Resolved here so that paths the tests build from `record.folder` carry no link from the
    // temporary directory's own path.
    fs::path dir = fs::canonical(make_skill(tmp.path(), "tool"));
    fs::create_directories(dir / "scripts");
    // No shebang, so the choice of `bash` or `sh` can't come from the text. It writes to both
    // streams, which the run test needs.
    write_file(dir / "scripts" / "run.sh", "echo \"dir=$LARKSPUR_SKILL_DIR\"\necho oops >&2\n");
    write_file(dir / "scripts" / "noext", "#!/usr/bin/env -S uv run --script\nprint(1)\n");
    // The first line is 7 + 600 = 607 characters, so its end lies beyond the first 512 bytes.
    write_file(dir / "scripts" / "long", "#!/bin/" + std::string(600, 'x') + "\n");
    write_file(tmp / "outside.sh", "echo out\n");
    fs::create_symlink(tmp / "outside.sh", dir / "scripts" / "escape.sh");
    record.handle = "tool";
    record.folder = dir;
    record.interpreters = interpreters;
    record.files = list_skill_files(dir, 100);
    record.files.push_back("scripts/escape.sh");  // listed when discovered, linked away since
  }
};

// Claims every program is installed, which makes the first candidate win: `bash` for `run.sh`,
// even on a machine without it.
const auto has_all = [](std::string_view) { return true; };

TEST(ScriptRunner, BuildsTheCommandOfAListedScript) {
  Skill s;
  // `<script>` among the arguments is replaced by the script's path, and `a b` stays one argument
  // because no shell splits it.
  auto cmd = build_skill_command(s.record, "scripts/run.sh", {"<script>", "a b"}, has_all);
  ASSERT_TRUE(cmd) << cmd.error().message;
  const std::string real = (*s.record.folder / "scripts/run.sh").string();
  EXPECT_EQ(cmd->run_argv, (Words{"bash", real, real, "a b"}));
  // Same words as `run_argv`, but with the path relative to the skill, so the shown form doesn't
  // reveal where the folder lies.
  EXPECT_EQ(cmd->shown_argv, (Words{"bash", "scripts/run.sh", "scripts/run.sh", "a b"}));

  auto shebang = build_skill_command(s.record, "scripts/noext", {}, has_all);
  ASSERT_TRUE(shebang);
  // `/usr/bin/env` and `-S` are gone: the words after them become the command, and the script goes
  // last.
  EXPECT_EQ(shebang->shown_argv, (Words{"uv", "run", "--script", "scripts/noext"}));
}

TEST(ScriptRunner, RefusesWhatIsNotTheSkillsOwnScript) {
  Skill s;
  struct Case {
    const char* script;
    tools::CallOutcome::Kind kind;
    std::string text;
  };
  // Names must match the listing exactly: neither a leading `./` nor other capitals are forgiven.
  // `escape.sh` is in the listing, so it gets past that check and is stopped by where its link
  // leads; it is also the one case here of kind `refused` instead of `failed`.
  const std::vector<Case> cases = {
      {"./scripts/run.sh", tools::CallOutcome::Kind::failed,
       "not_a_script: ./scripts/run.sh is not a file of /tool"},
      {"scripts/RUN.sh", tools::CallOutcome::Kind::failed,
       "not_a_script: scripts/RUN.sh is not a file of /tool"},
      {"scripts/escape.sh", tools::CallOutcome::Kind::refused,
       "scripts/escape.sh: a link leads out of /tool"},
      {"SKILL.md", tools::CallOutcome::Kind::failed, "not_a_script: SKILL.md"},
      // The first 512 bytes name no interpreter the table knows.
      {"scripts/long", tools::CallOutcome::Kind::failed,
       "no_interpreter: scripts/long has no interpreter; the skill must declare one "
       "(metadata.larkspur-interpreters)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = build_skill_command(s.record, c.script, {}, has_all);
    // Must stop the test here, since `error()` below may only be read when there is no value.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.text);
  }
  // With nothing installed the message names the candidates in the order they are tried, `bash`
  // before `sh`.
  auto missing =
      build_skill_command(s.record, "scripts/run.sh", {}, [](std::string_view) { return false; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "interpreter_missing: scripts/run.sh needs one of bash, sh installed on this computer");
  SkillRecord org = s.record;
  // A skill without a folder has nothing to run here, even though its file list is still filled.
  org.folder.reset();
  EXPECT_EQ(build_skill_command(org, "scripts/run.sh", {}, has_all).error().message,
            "/tool: not on this computer");
}

TEST(ScriptRunner, ChecksTheProgramOnThePath) {
  TempDir tmp;
  // Two empty files with the execute bit set: one plain program and one with the `.cmd` ending,
  // whose arguments get an extra check.
  for (const char* name : {"tool", "tool.cmd"}) {
    write_file(tmp / name, "");
    ::chmod((tmp / name).c_str(), 0755);
  }
  const std::string path = tmp.path().string();
  // Answers for `PATH` alone, so programs installed on the test machine can't be found by
  // accident.
  auto env = [&](std::string_view k) -> std::optional<std::string> {
    if (k == "PATH") return path;
    return std::nullopt;
  };
  // The first word becomes the full path found on `PATH`; the other words pass through untouched,
  // `100%` included.
  EXPECT_EQ(check_skill_argv({"tool", "100%"}, env).value(),
            (Words{(tmp / "tool").string(), "100%"}));
  // The same `100%` is refused for a `.cmd` file, because `cmd.exe` gives `%` a meaning of its
  // own. The ending decides this, not the platform the test runs on.
  EXPECT_EQ(check_skill_argv({"tool.cmd", "100%"}, env).error().message,
            "unsafe_argument: an argument has a character cmd.exe can't take safely; pass the "
            "value in a file");
  EXPECT_TRUE(check_skill_argv({"tool.cmd", "plain"}, env));
  EXPECT_EQ(check_skill_argv({}, env).error().message, "an empty command");
  EXPECT_EQ(check_skill_argv({"nope"}, env).error().message,
            "interpreter_missing: nope isn't on this computer's PATH");
}

TEST(ScriptRunner, ShapesTheResult) {
  struct Case {
    std::string out, err, want;
  };
  // A stream of nothing but white space is dropped, while one that is kept keeps its own line
  // ends. So `a\n\n` with a blank stderr stays `a\n\n`, and `line\n` with `warn` gives
  // `line\nwarn`, with no extra line between them.
  const std::vector<Case> cases = {
      {"a\n\n", " \n", "a\n\n"},
      {"line\n", "warn", "line\nwarn"},
      {"  ", "only err", "only err"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The raw `argv` of 1 must be replaced by the shown command, and `secrets_needed` must not
    // reach the answer.
    Json shaped = shape_skill_result(
        Json{{"stdout", c.out}, {"stderr", c.err}, {"secrets_needed", {"x"}}, {"argv", 1}},
        {"sh", "scripts/x.sh"});
    EXPECT_EQ(shaped["output"], c.want);
    EXPECT_EQ(shaped["argv"], (Json{"sh", "scripts/x.sh"}));
    EXPECT_FALSE(shaped.contains("secrets_needed"));
  }
  // A result that isn't an object has no streams to join and comes back as it was.
  EXPECT_EQ(shape_skill_result(Json("x"), {}), Json("x"));
}

TEST(ScriptRunner, RunsTheScriptWithItsEnvironment) {
  Skill s;
  // Only `sh` counts as installed, so `bash` is passed over and the test needs no more than a real
  // `sh`.
  auto cmd = build_skill_command(s.record, "scripts/run.sh", {},
                                 [](std::string_view p) { return p == "sh"; });
  ASSERT_TRUE(cmd);
  SkillRunRequest req;
  req.workspace = s.tmp.path();
  req.skill_folder = s.record.folder->string();
  req.command = *cmd;
  req.working_folder = s.tmp.path();
  // Bounds the wait should the script hang.
  req.limit = std::chrono::seconds(20);
  std::string streamed;
  // Collects every piece of text whatever the callback's first argument says, so both streams end
  // up in one string.
  req.output = [&](std::string_view, std::string_view text) { streamed += text; };
  Json answer = run_skill_script(req);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& v = answer["value"];
  // The first line shows that the script saw `skill_folder` in its environment; stderr follows
  // stdout in the joined text.
  EXPECT_EQ(v["output"], "dir=" + req.skill_folder + "\noops\n");
  EXPECT_EQ(v["argv"], (Json{"sh", "scripts/run.sh"}));
  EXPECT_EQ(v["exit_code"], 0);
  EXPECT_FALSE(v.contains("secrets_needed"));
  // Looks for the word alone, because the order in which pieces of two streams arrive isn't fixed.
  EXPECT_NE(streamed.find("oops"), std::string::npos);

  // Only the real command changes. A program that can't be found is reported as an error of the
  // call, not as an exit code.
  req.command.run_argv = {"no-such-interpreter-here"};
  EXPECT_EQ(run_skill_script(req)["error"]["message"],
            "interpreter_missing: no-such-interpreter-here isn't on this computer's PATH");
}

}  // namespace
}  // namespace larkspur::skills
