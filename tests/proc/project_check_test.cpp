/*
 * Follows a project's check from the text that names it to the command that runs. The steps are
 * reading a check line from a folder's instructions or detecting commands from its project files,
 * picking the folders nearest to the given paths, joining the choice into one line, getting that
 * line allowed and running it through cmd_check. The tests build small project trees in a
 * temporary folder and look at the result of each step. The line from check_command_line ties the
 * steps together: cmd_check is given it as the allowed line and refuses when its own choice
 * differs.
 */
#include "proc/project_check.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "policy/verdict.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using larkspur::test::TempDir;
using Json = nlohmann::json;
using Commands = std::optional<std::vector<std::string>>;

// A project tree for one test. tmp_ must stay declared before root_, because members are built in
// that order and root_ is made from tmp_. The root is canonical, so no symbolic link is left in
// the path that the checks compare against.
class Folder {
 public:
  Folder() : root_(fs::canonical(tmp_.path())) {}
  const fs::path& root() const { return root_; }
  // Creates missing parent folders; the empty default is for files whose mere presence matters.
  void put(std::string_view rel, std::string_view bytes = "") const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    larkspur::test::write_file(p, bytes);
  }

 private:
  TempDir tmp_;
  fs::path root_;
};

const OutputSink kDrop = [](std::string_view, std::string_view) {};

// Works out the line first and passes it on as the allowed one, so a refusal seen through this
// helper is not about a changed line.
tools::CallOutcome run_check(const Folder& f, const Json& args, const RunOptions& options = {}) {
  auto line = check_command_line(f.root(), args, true);
  return cmd_check(f.root(), args, true, line, SandboxSetting::none, kDrop, options);
}

TEST(ProjectCheck, ReadsTheCheckFromInstructions) {
  // commands has three states: nullopt when no line says anything, an empty list when the project
  // says there is no check, and otherwise the command to run. The first two must stay apart, since
  // an empty list stops the search and nullopt lets it go on.
  struct Case {
    const char* text;
    Commands commands;
  };
  const Case cases[] = {
      // a check line: its value, or the first span in backticks
      {"# Notes\nCheck: make check\n", {{"make check"}}},
      {"- **Check:** `npm test -- --ci` (takes a minute)", {{"npm test -- --ci"}}},
      {"* __check__:   cargo test   \n", {{"cargo test"}}},
      {"  CHECK:run it", {{"run it"}}},
      {"Check: none.\n", {{}}},
      {"check: N/A", {{}}},
      {"Check: `off`", {{}}},
      {"Check: -", {{}}},
      {"Check: FALSE.", {{}}},
      // a check line wins over a tests line wherever it stands
      {"Tests: `pytest`\nCheck: `tox`", {{"tox"}}},
      // a tests line: only a command in backticks
      {"Run the tests: `pytest -q`", {{"pytest -q"}}},
      {"- **Testing**: run `go test ./...` before pushing", {{"go test ./..."}}},
      {"Rodar os testes: `npm t`", {{"npm t"}}},
      {"Pruebas: `make test`", {{"make test"}}},
      {"Tests: we have none", std::nullopt},
      {"Tests: `  `", std::nullopt},
      // not a check or tests line
      {"Checklist: `make`", std::nullopt},
      {"We check: nothing here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check_command_from_instructions(c.text), c.commands);
  }
}

TEST(ProjectCheck, QuotesWordsOnlyWhenTheyNeedIt) {
  EXPECT_EQ(shell_quote_strict("src/app-1_x.y"), "src/app-1_x.y");
  EXPECT_EQ(shell_quote_strict("my app"), "'my app'");
  // A single quote can't stand inside single quotes, so the quoting is closed, an escaped quote is
  // added and the quoting is opened again.
  EXPECT_EQ(shell_quote_strict("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote_strict("$(rm)"), "'$(rm)'");
  // Without quotes an empty word would vanish from the command line.
  EXPECT_EQ(shell_quote_strict(""), "''");
}

TEST(ProjectCheck, DetectsChecksFromProjectFiles) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    std::vector<std::string> commands;
  };
  // The lock file picks the runner: yarn.lock gives yarn, pnpm-lock.yaml pnpm, bun.lock bun, and
  // none of them npm. Type checks come before tests, and a script such as "build" is not used. In
  // pyproject.toml a mention of the tool is enough, as the plain deps line with pytest shows.
  const Case cases[] = {
      {"the placeholder test script is left out; yarn runs lint",
       {{"package.json",
         R"({"scripts": {"test": "echo \"Error: no test specified\" && exit 1", "lint": "eslint ."}})"},
        {"yarn.lock", ""}},
       {"yarn run lint"}},
      {"a typecheck script replaces tsc",
       {{"package.json", R"({"scripts": {"typecheck": "tsc -b", "test": "vitest"}})"},
        {"tsconfig.json", "{}"},
        {"node_modules/.bin/tsc", ""}},
       {"npm run -s typecheck", "npm run -s test"}},
      {"tsc without a typecheck script, pnpm",
       {{"package.json", R"({"scripts": {"test": "jest", "build": "x"}})"},
        {"tsconfig.json", "{}"},
        {"node_modules/.bin/tsc", ""},
        {"pnpm-lock.yaml", ""}},
       {"node_modules/.bin/tsc --noEmit", "pnpm run test"}},
      {"bun",
       {{"package.json", R"({"scripts": {"lint": "x"}})"}, {"bun.lock", ""}},
       {"bun run lint"}},
      {"package.json alone decides, even without scripts",
       {{"package.json", R"({"name": "x"})"}, {"Cargo.toml", ""}},
       {}},
      {"an unreadable package.json has no scripts",
       {{"package.json", "{not json"}, {"pyproject.toml", "ruff"}},
       {}},
      {"pyproject with uv",
       {{"pyproject.toml", "[tool.ruff]\n[tool.pytest]\n"}, {"uv.lock", ""}},
       {"uv run ruff check .", "uv run pytest -q"}},
      {"pyproject without uv", {{"pyproject.toml", "deps = ['pytest']"}}, {"python3 -m pytest -q"}},
      {"cargo", {{"Cargo.toml", "[package]"}}, {"cargo check --quiet --all-targets"}},
      {"nothing", {{"README.md", "x"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    for (const auto& [path, text] : c.files)
      f.put(path, text);
    EXPECT_EQ(detect_check_command(f.root()), c.commands);
  }
}

TEST(ProjectCheck, AFifoInPlaceOfAProjectFileNeverBlocks) {
  Folder f;
  // Opening a FIFO to read normally waits for a writer, which would hang the check. It counts as
  // no package.json at all, so detection goes on to Cargo.toml, unlike a package.json with broken
  // JSON, which ends it.
  ASSERT_EQ(::mkfifo((f.root() / "package.json").c_str(), 0600), 0);
  f.put("Cargo.toml");
  EXPECT_EQ(detect_check_command(f.root()),
            (std::vector<std::string>{"cargo check --quiet --all-targets"}));
}

TEST(ProjectCheck, TheNearestFolderThatSaysSomethingWins) {
  Folder f;
  f.put("pkg/AGENTS.md", "Check: `make check`\n");
  f.put("pkg/src/inner/x.c");
  f.put("my app/CLAUDE.md", "- Check: `npm test`\n");
  f.put("my app/Cargo.toml");  // a check line wins over the folder's project files
  f.put("quiet/AGENTS.md", "Check: none.\n");
  f.put("web/package.json", R"({"scripts": {"test": "vitest"}})");
  f.put("web/AGENTS.md", "Tests: `npm run e2e`\n");
  f.put("docs/AGENTS.md", "Nothing about checks.\n");

  using Candidates = std::vector<CheckCandidate>;
  struct Case {
    std::vector<std::string> paths;
    Candidates found;
  };
  // The search climbs from the path to the first folder that says something: inner and src hold no
  // instructions, so pkg answers for x.c. Paths that are absolute, start with ~, climb out with ..
  // or use a backslash give no candidate. In the last case pkg counts once for its two paths, and
  // "my app" would be the fourth folder, so it is left out.
  const Case cases[] = {
      {{"pkg/src/inner/x.c"}, {{"pkg", {"make check"}}}},
      {{"my app/main.rs"}, {{"my app", {"npm test"}}}},
      {{"quiet/a.txt"}, {{"quiet", {}}}},
      // detected commands come before a tests line
      {{"web/src/a.ts"}, {{"web", {"npm run -s test"}}}},
      {{"docs/guide.md", "top.txt", "../pkg/x", "/pkg/x", "~/pkg/x", "pkg\\x"}, {}},
      // one candidate per folder, at most three
      {{"pkg/a", "pkg/b", "web/a", "quiet/a", "my app/a"},
       {{"pkg", {"make check"}}, {"web", {"npm run -s test"}}, {"quiet", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths.front());
    EXPECT_EQ(check_candidates(f.root(), c.paths), c.found);
  }
}

TEST(ProjectCheck, ChoosesNearestThenTheAgentsCommandThenDetection) {
  Folder f;
  f.put("pkg/AGENTS.md", "Check: `make check`\n");
  f.put("my app/AGENTS.md", "Check: `npm test`\n");
  f.put("quiet/AGENTS.md", "Check: None.\n");
  f.put("Cargo.toml");
  struct Case {
    Json args;
    std::optional<std::string> line;
    // Holds the plan's source when there is a plan, and otherwise the reason why there is none.
    std::string source_or_reason;
  };
  // A nearest folder that says None beats even the agent's own command, so "make lint" is not run
  // for quiet/a. For top.c no subfolder speaks: the 3 is skipped as it is not a string, the
  // command is trimmed and used, and only without a command does the root's Cargo.toml count.
  const Case cases[] = {
      {{{"paths", {"pkg/src/a.c", "my app/b.js"}}},
       "cd pkg && make check && cd 'my app' && npm test",
       "nearest"},
      {{{"paths", {"quiet/a"}}, {"command", "make lint"}}, std::nullopt, "none"},
      {{{"paths", {"top.c", 3}}, {"command", "  make lint  "}}, "make lint", "instructions"},
      {{{"paths", {"top.c"}}}, "cargo check --quiet --all-targets", "detected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto choice = choose_check(f.root(), c.args, true);
    EXPECT_EQ(check_command_line(f.root(), c.args, true), c.line);
    if (choice.plan)
      EXPECT_EQ(choice.plan->source, c.source_or_reason);
    else
      EXPECT_EQ(choice.reason, c.source_or_reason);
  }
  auto nearest = choose_check(f.root(), cases[0].args, true);
  ASSERT_TRUE(nearest.plan);
  // With several folders in the plan, cwd names the first.
  EXPECT_EQ(nearest.plan->cwd, "pkg");
}

TEST(ProjectCheck, RunsEveryCommandApartAndFailsWhenOneFailed) {
  Folder f;
  // The first command both leaves its folder and fails, so the test sees whether either spills
  // over into the second.
  f.put("one/AGENTS.md", "Check: `cd .. && false`\n");
  // The trailing comment with its open parenthesis would swallow or break whatever was put after
  // it on the same shell line, so this passes only if the commands are kept apart.
  f.put("two/AGENTS.md", "Check: `echo \"in $(basename \"$PWD\") ci=$CI\" # a comment (`\n");
  std::string seen;
  OutputSink sink = [&](std::string_view, std::string_view text) { seen += text; };
  Json args = {{"paths", {"one/a", "two/b"}}};
  auto line = check_command_line(f.root(), args, true);
  auto ran = cmd_check(f.root(), args, true, line, SandboxSetting::none, sink);
  ASSERT_TRUE(ran.is_ok()) << ran.message;
  // The second command succeeds, yet the failure of the first must remain the result.
  EXPECT_EQ(ran.value["exit_code"], 1);
  EXPECT_EQ(ran.value["ran"], true);
  EXPECT_EQ(ran.value["source"], "nearest");
  EXPECT_EQ(ran.value["cwd"], "one");
  // The reported command is the joined line that was allowed, although its parts run one by one.
  EXPECT_EQ(ran.value["command"], *line);
  // The first command's "cd .." stays with it: the second still starts in the folder.
  EXPECT_EQ(ran.value["stdout"],
            "$ cd one && cd .. && false\n"
            "$ cd two && echo \"in $(basename \"$PWD\") ci=$CI\" # a comment (\n"
            "in two ci=1\n");
  // The "$ ..." header lines go to the sink as well, so the live view and the final stdout agree.
  EXPECT_EQ(seen, ran.value["stdout"]);
}

TEST(ProjectCheck, WithTheSwitchOffNothingIsReadOrRun) {
  Folder f;
  ASSERT_EQ(::mkfifo((f.root() / "package.json").c_str(), 0600), 0);
  f.put("pkg/AGENTS.md", "Check: `touch ran`\n");
  Json args = {{"paths", {"pkg/a"}}, {"command", "touch ran"}};
  // With the switch off, neither the folder's instructions nor the agent's own command gives a
  // line, and cmd_check answers with ran false and a reason instead of a failure.
  EXPECT_EQ(check_command_line(f.root(), args, false), std::nullopt);
  auto off = cmd_check(f.root(), args, false, std::nullopt, SandboxSetting::none, kDrop);
  ASSERT_TRUE(off.is_ok()) << off.message;
  EXPECT_EQ(off.value, (Json{{"ran", false}, {"reason", "off"}}));
  EXPECT_FALSE(fs::exists(f.root() / "ran"));
  EXPECT_FALSE(fs::exists(f.root() / "pkg/ran"));
}

TEST(ProjectCheck, RunsOnlyTheLineThatWasAllowed) {
  Folder f;
  f.put("pkg/AGENTS.md", "Check: `touch ran`\n");
  Json args = {{"paths", {"pkg/a"}}};
  // Tries another line and no line at all: a missing approval must be refused just like one for a
  // different command.
  for (const std::optional<std::string>& allowed :
       {std::optional<std::string>("cd pkg && true"), std::optional<std::string>()}) {
    auto refused = cmd_check(f.root(), args, true, allowed, SandboxSetting::none, kDrop);
    EXPECT_EQ(refused.kind, tools::CallOutcome::Kind::refused);
    EXPECT_EQ(refused.message,
              "the project's check command changed after it was allowed: call cmd.check again");
  }
  EXPECT_FALSE(fs::exists(f.root() / "pkg/ran"));
  // The same arguments run once the allowed line matches the current choice exactly.
  auto ran = cmd_check(f.root(), args, true, "cd pkg && touch ran", SandboxSetting::none, kDrop);
  ASSERT_TRUE(ran.is_ok()) << ran.message;
  EXPECT_TRUE(fs::exists(f.root() / "pkg/ran"));
}

TEST(ProjectCheck, RefusesWhatCommandsMayNotDo) {
  Folder f;
  // The push stands behind "make &&", so looking only at the start of the command would miss it.
  f.put("pkg/AGENTS.md", "Check: `make && git push origin main`\n");
  auto refused = run_check(f, {{"paths", {"pkg/a"}}});
  EXPECT_EQ(refused.kind, tools::CallOutcome::Kind::refused);
  EXPECT_EQ(refused.message,
            "git push doesn't run as a command: commit, then push with the git tool's push (the "
            "user approves it in the chat)");
}

TEST(ProjectCheck, TakesItsOwnDefaultTimeLimit) {
  Folder f;
  RunOptions quick;
  quick.default_limit = std::chrono::seconds(1);
  // cmd.run's own default would end this; the check's 180 s lets it finish.
  for (const Json& limit : {Json(), Json("5"), Json(-1)}) {
    SCOPED_TRACE(limit.dump());
    Json args = {{"command", "sleep 1.5"}};
    // A null stands for leaving timeout_s out. The text "5" and the number -1 must not bring back
    // the 1 s default either, which would cut the 1.5 s sleep.
    if (!limit.is_null()) args["timeout_s"] = limit;
    auto ran = run_check(f, args, quick);
    ASSERT_TRUE(ran.is_ok()) << ran.message;
    EXPECT_EQ(ran.value["timed_out"], false);
  }
  // Zero does not mean "no limit": the 3 s sleep is cut. Running out of time is still an answer
  // with a value, marked by timed_out.
  auto cut = run_check(f, {{"command", "sleep 3"}, {"timeout_s", 0}}, quick);
  ASSERT_TRUE(cut.is_ok()) << cut.message;
  EXPECT_EQ(cut.value["timed_out"], true);
}

TEST(ProjectCheck, TheVerdictAsksWithTheLineTheCheckWouldRun) {
  Folder f;
  f.put("pkg/AGENTS.md", "Check: `make check`\n");
  // The context keeps a pointer to this, so it must live as long as the context is used.
  policy::SessionMemory memory;
  policy::VerdictContext context;
  context.folder = f.root();
  // The probe lets the policy find the same line that the check would run, so the user is asked
  // about the real command and not just about cmd.check.
  context.check_probe = project_check_probe();
  context.memory = &memory;
  policy::ClientCallRequest call{"ws", "s", "cmd.check", {{"paths", {"pkg/a.c"}}}, std::nullopt};
  auto verdict = policy::decide_call_permission(call, policy::WorkspacePolicy{}, context);
  // This points into verdict, so it must not be used after verdict is assigned again below.
  const auto* ask = std::get_if<policy::Ask>(&verdict);
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->subject, "cd pkg && make check");

  call.consent = "once";
  verdict = policy::decide_call_permission(call, policy::WorkspacePolicy{}, context);
  const auto* allowed = std::get_if<policy::Allowed>(&verdict);
  ASSERT_NE(allowed, nullptr);
  // The verdict carries the line that was approved; handing it to cmd_check is what lets a later
  // change of the instructions be noticed.
  EXPECT_EQ(allowed->check_command, "cd pkg && make check");
}

}  // namespace
}  // namespace larkspur::proc
