/*
 * Runs git_status, git_diff and git_commit against real git in throwaway repositories and compares
 * their ToolOutcome with exact JSON, exact messages or plain git's own output. A typical test
 * commits a first state, changes the working tree or index through GitRepo, calls a tool, then
 * asks git what the repository now holds. The tools take the git runner as an argument, so some
 * tests wrap the shared one in a lambda that counts commands before passing them on. Order within
 * a test matters, because the steps act on one repository: a refused commit must leave HEAD and
 * the index as they were, or the next case starts from the wrong state. The last tests feed the
 * helpers for secret paths and NUL-separated output directly, without a repository.
 */
#include "tools/git_tools.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "proc/git_run.hpp"
#include "support/git_repo.hpp"
#include "tools/tool_text.hpp"

namespace larkspur::tools {
namespace {

namespace fs = std::filesystem;
using larkspur::test::GitRepo;
using larkspur::test::TempDir;

// The runner is built on the first call and then shared by the tests in this process. Tests that
// count commands forward to it, so they still run real git.
const GitRunner& git() {
  static const GitRunner runner = proc::git_runner();
  return runner;
}

// at() throws when the key is missing, so callers first assert is_ok(). A refused or failed
// outcome then shows its message instead of an exception.
Json entries_of(const ToolOutcome& outcome) {
  return outcome.value.at("entries");
}

// Expected entries are compared as whole JSON objects, so an extra or missing key in a tool's
// entry fails the test just as a wrong value does.
Json entry(std::string path, std::string status) {
  return Json{{"path", std::move(path)}, {"status", std::move(status)}};
}

// Folds kind and message into one string, so a single EXPECT_EQ checks both and a mismatch prints
// the real reason. A commit that wrongly succeeds reads "value", which matches none of the
// expected refusals.
std::string describe(const ToolOutcome& o) {
  switch (o.kind) {
    case ToolOutcome::Kind::value:
      return "value";
    case ToolOutcome::Kind::refused:
      return "refused: " + o.message;
    case ToolOutcome::Kind::failed:
      return "failed: " + o.message;
  }
  return "?";
}

// The index's staged names, one a line.
std::string staged_names(const GitRepo& repo) {
  // The comparison is index against HEAD, so staged removals are listed too. An index equal to
  // HEAD gives an empty string, which the tests use to show that a refused call left nothing
  // staged.
  return repo.git({"diff", "--cached", "--name-only"});
}

// Files that only a program run by git (a hook, a pager, a monitor, an alias, a diff driver)
// would write.
struct HostileConfig {
  // The marker and the script sit beside the repository, not in it, so neither can appear as an
  // untracked file and disturb the counts.
  explicit HostileConfig(const GitRepo& repo) : marker(repo.top().parent_path() / "ran") {
    fs::path script = repo.top().parent_path() / "evil.sh";
    // Each run appends the script's own path and arguments. As the hooks are copies under their
    // own names, the marker's text tells which one ran.
    larkspur::test::write_file(script,
                               fmt::format("#!/bin/sh\necho \"$0 $*\" >> '{}'\n", marker.string()));
    // This must come before the copies below, which take over the script's permissions. Git
    // ignores a hook that is not executable, so without it the hooks would prove nothing.
    fs::permissions(script, fs::perms::owner_all);
    for (const char* hook : {"pre-commit", "prepare-commit-msg", "commit-msg", "post-commit",
                             "post-index-change", "reference-transaction", "pre-auto-gc"}) {
      fs::path path = repo.top() / ".git/hooks" / hook;
      fs::create_directories(path.parent_path());
      fs::copy_file(script, path);
    }
    std::string s = script.string();
    repo.git({"config", "core.fsmonitor", s});
    repo.git({"config", "core.pager", s});
    repo.git({"config", "pager.status", s});
    // The leading "!" makes git treat an alias as a shell command rather than as another git
    // subcommand.
    repo.git({"config", "alias.status", "!" + s});
    repo.git({"config", "alias.commit", "!" + s});
    repo.git({"config", "diff.external", s});
    // A textconv driver runs just for paths that an attribute assigns to it, so this setting has
    // no effect until the .gitattributes line below maps *.txt to "evil". That file is itself a
    // new change, which the commit test has to count.
    repo.git({"config", "diff.evil.textconv", s});
    repo.put(".gitattributes", "*.txt diff=evil\n");
  }
  bool ran() const { return fs::exists(marker); }
  fs::path marker;
};

// ---- git.status -------------------------------------------------------------------------------

TEST(GitStatus, NamesEachKindOfChangeInGitsOrder) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("kept.txt", "1\n");
  repo.put("gone.txt", "1\n");
  repo.put("old name.txt", "moved\n");
  repo.commit_all("first");
  repo.put("kept.txt", "2\n");
  fs::remove(repo.top() / "gone.txt");
  repo.put("new.txt", "n\n");
  repo.git({"add", "new.txt"});
  // git mv stages both halves of the move, and git reports them as one rename. The five changes
  // below are therefore a deletion, an edit, a rename, an addition and an untracked file.
  repo.git({"mv", "old name.txt", "new name.txt"});
  repo.put("loose.txt", "u\n");

  auto status = git_status(git(), repo.top());
  ASSERT_TRUE(status.is_ok()) << status.message;
  // Tracked changes come first, sorted by bytes, and untracked files follow, which puts
  // "loose.txt" last. A space sorts before a dot, so "new name.txt" precedes "new.txt". The
  // leading blank in " D" and " M" means the change is not staged; the staged "R" and "A" carry no
  // trailing blank.
  EXPECT_EQ(entries_of(status), Json::array({entry("gone.txt", " D"), entry("kept.txt", " M"),
                                             entry("new name.txt", "R"), entry("new.txt", "A"),
                                             entry("loose.txt", "??")}));
  EXPECT_EQ(status.value["changed"], 5);
  EXPECT_EQ(status.value["clean"], false);
  EXPECT_EQ(status.value["truncated"], false);
  EXPECT_EQ(status.value["branch"], "main");
}

TEST(GitStatus, ASubfolderSeesOnlyItsOwnChangesByItsOwnPaths) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("app/src/a.txt", "1\n");
  repo.put("other.txt", "1\n");
  repo.commit_all("first");
  repo.put("app/src/a.txt", "2\n");
  repo.put("app/new.txt", "n\n");
  repo.put("other.txt", "2\n");

  auto status = git_status(git(), repo.top() / "app");
  ASSERT_TRUE(status.is_ok()) << status.message;
  // Paths are relative to the folder given: "app/src/a.txt" becomes "src/a.txt". The change to
  // other.txt lies outside "app" and is missing from the entries and from the count.
  EXPECT_EQ(entries_of(status), Json::array({entry("src/a.txt", " M"), entry("new.txt", "??")}));
  EXPECT_EQ(status.value["changed"], 2);
}

TEST(GitStatus, ACleanRepositoryHasItsBranchLineAndNoEntries) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("a.txt", "1\n");
  repo.commit_all("first");
  auto status = git_status(git(), repo.top());
  ASSERT_TRUE(status.is_ok()) << status.message;
  // Comparing the whole value also fixes the set of keys, so a new field in the result has to be
  // added here.
  EXPECT_EQ(status.value, (Json{{"branch", "main"},
                                {"changed", 0},
                                {"clean", true},
                                {"entries", Json::array()},
                                {"truncated", false}}));
}

TEST(GitStatus, CountsEveryChangeWhileEntriesStopAtTheBudget) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  // One of these entries takes about 60 bytes as compact JSON, so 2000 of them need about 120000,
  // far above the 14700 checked below. The list has to be cut for any sensible layout of an entry.
  for (int i = 0; i < 2000; ++i)
    repo.put(fmt::format("files/changed-file-number-{:04}.txt", i), "x\n");
  auto status = git_status(git(), repo.top());
  ASSERT_TRUE(status.is_ok()) << status.message;
  // Git by default reports a wholly untracked folder as one "files/" line. A count of 2000 shows
  // that the files inside are listed one by one, and that counting goes on after the entries stop.
  EXPECT_EQ(status.value["changed"], 2000);
  EXPECT_EQ(status.value["truncated"], true);
  EXPECT_LT(entries_of(status).size(), 2000u);
  // The lower bound catches a budget that cuts far too early, which the upper bounds alone would
  // let pass.
  EXPECT_GT(entries_of(status).size(), 100u);
  EXPECT_LE(json_text_len(entries_of(status)), 14700u);
}

TEST(GitTools, OutsideARepositoryEachToolSaysSo) {
  TempDir tmp;
  larkspur::test::isolate_git_config();
  fs::create_directories(tmp / "plain");
  // A ceiling keeps git from finding a repository above the temporary folder.
  ::setenv("GIT_CEILING_DIRECTORIES", tmp.path().c_str(), 1);
  const fs::path folder = tmp / "plain";
  // These are EXPECT checks, which do not leave the test on failure, so the environment variable
  // is still cleared at the end. It belongs to the whole process and would otherwise reach later
  // tests. The commit gets a message so that the missing repository is the one thing left to
  // complain about.
  EXPECT_EQ(describe(git_status(git(), folder)), "failed: the folder is not a git repository");
  EXPECT_EQ(describe(git_diff(git(), folder, Json::object())),
            "failed: the folder is not a git repository");
  EXPECT_EQ(describe(git_commit(git(), folder, {{"message", "x"}})),
            "failed: the folder is not a git repository");
  ::unsetenv("GIT_CEILING_DIRECTORIES");
}

// ---- git.diff ---------------------------------------------------------------------------------

TEST(GitDiff, RefusesASecretFileInAnyLetterCase) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  // None of these files is created, so the refusal has to come from the path's text, before any
  // content could be read. The message repeats the path in the letter case it was given.
  for (const char* path : {".env", "conf/.ENV", "keys/Server.PEM", "id_rsa", "Prod.Env",
                           ".aws/credentials", "home/.ssh/config"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(
        describe(git_diff(git(), repo.top(), {{"path", path}})),
        fmt::format("refused: {}: a secret file (its contents never leave the computer)", path));
  }
}

TEST(GitDiff, TheWholeFolderNeverShowsSecretFiles) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  const char* secrets[] = {".env",     "conf/.ENV", "keys/Server.PEM",  "deploy/id_rsa",
                           "Prod.Env", "x/.NETRC",  ".aws/credentials", ".kube/config"};
  // The secrets are committed first, so they are tracked and an unfiltered diff would print both
  // their old and their new line. None of the paths contains the word "secret", so finding it in
  // the output means that contents came through.
  for (const char* path : secrets)
    repo.put(path, "old-secret\n");
  repo.put("a.txt", "old\n");
  repo.commit_all("first");
  for (const char* path : secrets)
    repo.put(path, "new-secret-value\n");
  repo.put("a.txt", "new\n");
  for (bool staged : {false, true}) {
    SCOPED_TRACE(staged);
    // The unstaged pass has to run first: this add moves the changes into the index and leaves the
    // unstaged diff empty.
    if (staged) repo.git({"add", "-A"});
    auto diff = git_diff(git(), repo.top(), {{"staged", staged}});
    ASSERT_TRUE(diff.is_ok()) << diff.message;
    const std::string text = diff.value["diff"];
    // The ordinary change must still appear, otherwise an empty diff would satisfy the check for
    // secrets.
    EXPECT_NE(text.find("+new"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(diff.value["empty"], false);
  }
}

TEST(GitDiff, ShowsAFileDeletedFromTheWorkingTree) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("sub/gone.txt", "bye\n");
  repo.commit_all("first");
  // The named path no longer exists on disk, so the tool cannot demand an existing file before it
  // asks git.
  fs::remove(repo.top() / "sub/gone.txt");
  auto diff = git_diff(git(), repo.top(), {{"path", "sub/gone.txt"}});
  ASSERT_TRUE(diff.is_ok()) << diff.message;
  EXPECT_NE(diff.value["diff"].get<std::string>().find("-bye"), std::string::npos);
  EXPECT_EQ(diff.value["path"], "sub/gone.txt");
}

TEST(GitDiff, StagedOnlyForTheJsonValueTrue) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("a.txt", "1\n");
  repo.commit_all("first");
  repo.put("a.txt", "2\n");
  repo.git({"add", "a.txt"});
  // The string "true" is not the JSON value true, so this asks for the unstaged diff. The change
  // sits wholly in the index, which makes that diff empty and tells the two modes apart.
  auto unstaged = git_diff(git(), repo.top(), {{"staged", "true"}});
  ASSERT_TRUE(unstaged.is_ok());
  EXPECT_EQ(unstaged.value["staged"], false);
  EXPECT_EQ(unstaged.value["empty"], true);
  EXPECT_EQ(unstaged.value["diff"], "");
  auto staged = git_diff(git(), repo.top(), {{"staged", true}});
  ASSERT_TRUE(staged.is_ok());
  EXPECT_EQ(staged.value["staged"], true);
  EXPECT_NE(staged.value["diff"].get<std::string>().find("+2"), std::string::npos);
}

TEST(GitDiff, ASubfolderDiffsOnlyItselfWithItsOwnPaths) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("app/a.txt", "1\n");
  repo.put("other.txt", "1\n");
  repo.commit_all("first");
  repo.put("app/a.txt", "2\n");
  repo.put("other.txt", "2\n");
  auto diff = git_diff(git(), repo.top() / "app", Json::object());
  ASSERT_TRUE(diff.is_ok()) << diff.message;
  const std::string text = diff.value["diff"];
  // The header reads "a/a.txt" rather than "a/app/a.txt", because paths are given from the
  // subfolder.
  EXPECT_NE(text.find("--- a/a.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("other"), std::string::npos) << text;
}

// git.status and git.diff ask git for the folder's prefix beside their own run, and git.diff of
// a named path starts with the prefix that the nearest ".git" above the folder suggests. Each
// layout must still get git's own prefix: where the guess is wrong (a ".git" folder that is no
// repository, which git passes over) the diff of "a.txt" is run again, never answered with the
// top's "a.txt" or with nothing. The diff is held against plain git run in the folder.
TEST(GitTools, EachFolderLayoutAnswersByGitsOwnPrefix) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  for (const char* rel : {"a.txt", "app/src/a.txt", "app/inner/a.txt", "my app/é/a.txt"})
    repo.put(rel, "1\n");
  repo.commit_all("first");
  repo.git({"worktree", "add", "-q", (tmp / "wt").string()});
  // Made after the commit and the worktree, so app/inner/a.txt is an ordinary tracked file of the
  // outer repository. The empty ".git" then misleads a search for the nearest one.
  fs::create_directories(repo.top() / "app/inner/.git");
  // Each file's new content names its own path, so a diff of the wrong "a.txt" differs in its text
  // and not just in its header.
  for (const fs::path& top : {repo.top(), tmp / "wt"})
    for (const char* rel : {"a.txt", "app/src/a.txt", "app/inner/a.txt", "my app/é/a.txt"})
      larkspur::test::write_file(top / rel, fmt::format("changed {}\n", rel));

  struct Case {
    fs::path folder;
    Json status;
    std::size_t diff_runs;  // 2: the guess was wrong and git's prefix was used
  } cases[] = {
      {repo.top(),
       Json::array({entry("a.txt", " M"), entry("app/inner/a.txt", " M"),
                    entry("app/src/a.txt", " M"), entry("my app/é/a.txt", " M")}),
       1},
      {repo.top() / "app/src", Json::array({entry("a.txt", " M")}), 1},
      {repo.top() / "my app/é", Json::array({entry("a.txt", " M")}), 1},
      {repo.top() / "app/inner", Json::array({entry("a.txt", " M")}), 2},
      {tmp / "wt/app/src", Json::array({entry("a.txt", " M")}), 1},  // ".git" is a file there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const fs::path folder = fs::canonical(c.folder);
    auto status = git_status(git(), folder);
    ASSERT_TRUE(status.is_ok()) << status.message;
    EXPECT_EQ(entries_of(status), c.status);

    std::size_t diff_runs = 0;
    // Counts the commands whose first argument is "diff" and passes each request on unchanged. For
    // app/inner the nearest ".git" suggests an empty prefix while git's own is "app/inner/", so
    // the diff runs twice; in the other layouts the guess holds and it runs once.
    GitRunner counting = [&](const GitRequest& request) {
      diff_runs += !request.args.empty() && request.args[0] == "diff";
      return git()(request);
    };
    auto diff = git_diff(counting, folder, {{"path", "a.txt"}});
    ASSERT_TRUE(diff.is_ok()) << diff.message;
    const std::string plain =
        larkspur::test::run_git_in(folder, {"diff", "--relative", "--", ":(literal)a.txt"});
    // Guards the comparison below: two empty diffs would be equal and prove nothing.
    EXPECT_NE(plain.find("+changed "), std::string::npos) << plain;
    EXPECT_EQ(diff.value["diff"], plain);
    EXPECT_EQ(diff_runs, c.diff_runs);
  }
}

TEST(GitDiff, ALongDiffEndsWithTheCountOfLinesLeftOut) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  std::string before, after;
  // Each of the 3000 lines changes, so the full diff has 3000 removals, 3000 additions and a few
  // header lines, well past the size limit.
  for (int i = 0; i < 3000; ++i) {
    before += fmt::format("line {}\n", i);
    after += fmt::format("changed line {}\n", i);
  }
  repo.put("big.txt", before);
  repo.commit_all("first");
  repo.put("big.txt", after);
  auto diff = git_diff(git(), repo.top(), {{"path", "big.txt"}});
  ASSERT_TRUE(diff.is_ok()) << diff.message;
  EXPECT_EQ(diff.value["truncated"], true);
  const std::string text = diff.value["diff"];
  // The match keeps iterators into text, so text has to be a named string that outlives it.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      text, m, std::regex(R"(\[… diff cut: (\d+) more lines; ask for one file\]\n$)")))
      << text.substr(text.size() - 200);
  // The closing note ends in a newline too, so one is taken off to leave the diff lines actually
  // shown.
  const auto shown = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) - 1;
  std::size_t total = 0;
  // Counts the lines of the uncut diff as git streams it. Adding up newlines gives the same total
  // however the output is split into pieces.
  auto plain = git()(GitRequest{repo.top(),
                                {"diff", "--no-color", "--", "big.txt"},
                                std::chrono::seconds(30),
                                {},
                                [&](std::string_view bytes) {
                                  total += static_cast<std::size_t>(
                                      std::count(bytes.begin(), bytes.end(), '\n'));
                                }});
  ASSERT_TRUE(plain && plain->success);
  // The note's number must account for the rest exactly: with 400 lines shown out of 6005, it has
  // to say 5605.
  EXPECT_EQ(shown + std::stoul(m[1]), total);
  EXPECT_LE(json_text_len(diff.value), 16000u);
}

// ---- git.commit -------------------------------------------------------------------------------

TEST(GitCommit, RefusesOrFailsBeforeCommitting) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("a.txt", "1\n");
  repo.commit_all("first");
  const std::string head = repo.head();
  struct Case {
    Json args;
    std::string outcome;
  };
  // The cases also fix which complaint wins. Blank text counts as no message, and a.txt is
  // unchanged, yet naming ".env" beside it gives the secret refusal rather than "nothing to
  // commit". Paths are tidied before they are reported, so "./cfg//Server.KEY" reads
  // "cfg/Server.KEY".
  const Case cases[] = {
      {{{"message", " \n\t "}}, "failed: a commit needs a message"},
      {{{"paths", {"a.txt"}}}, "failed: a commit needs a message"},
      {{{"message", "x"}}, "failed: nothing to commit: no changes in the folder"},
      {{{"message", "x"}, {"paths", {"a.txt", ".env"}}},
       "refused: .env: a secret file is never committed"},
      {{{"message", "x"}, {"paths", {"./cfg//Server.KEY"}}},
       "refused: cfg/Server.KEY: a secret file is never committed"},
      {{{"message", "x"}, {"paths", {"../up.txt"}}},
       "refused: ../up.txt: outside the folder ('..' is not allowed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(describe(git_commit(git(), repo.top(), c.args)), c.outcome);
  }
  EXPECT_EQ(repo.head(), head);
}

TEST(GitCommit, ANewSecretFileStaysUntrackedBesideWhatIsCommitted) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("a.txt", "a\n");
  repo.put(".env", "TOKEN=1\n");
  repo.put("conf/prod.ENV", "TOKEN=2\n");
  // The message is trimmed and the result carries just its first line, so this text comes back as
  // "add a".
  auto made = git_commit(git(), repo.top(), {{"message", "  add a\n\nmore words  "}});
  ASSERT_TRUE(made.is_ok()) << made.message;
  EXPECT_EQ(made.value["files"], 1);
  EXPECT_EQ(made.value["branch"], "main");
  EXPECT_EQ(made.value["message"], "add a");
  // rev-parse ends its output with a newline; taking seven characters drops it and leaves the
  // short hash.
  EXPECT_EQ(made.value["commit"], repo.git({"rev-parse", "--short", "HEAD"}).substr(0, 7));
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}), "a.txt\n");
  // Git folds the untracked folder into "conf/", so this one line stands for conf/prod.ENV.
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? .env\n?? conf/\n");
}

TEST(GitCommit, AStagedSecretIsRefusedAndNothingOfTheCallStaysStaged) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("a.txt", "1\n");
  repo.commit_all("first");
  const std::string head = repo.head();
  repo.put("a.txt", "2\n");
  repo.put("b.txt", "new\n");
  repo.put("Secrets/.Env.Local", "TOKEN=1\n");
  repo.git({"add", "Secrets/.Env.Local"});

  // Both calls run on the same repository, so the second also depends on the first having cleaned
  // up. The user's own staged file must remain, while the a.txt and b.txt changes must not be
  // staged.
  for (const Json& args : {Json{{"message", "x"}}, Json{{"message", "x"}, {"paths", {"."}}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(describe(git_commit(git(), repo.top(), args)),
              "refused: Secrets/.Env.Local is staged and is a secret file: unstage it first");
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(staged_names(repo), "Secrets/.Env.Local\n");
  }
}

TEST(GitCommit, NamedPathsNeverTakeATrackedSecretFromTheWorkingTree) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("d/a.txt", "1\n");
  repo.put("d/.env", "TOKEN=1\n");
  repo.commit_all("first");
  const std::string head = repo.head();
  repo.put("d/a.txt", "2\n");
  repo.put("d/.env", "TOKEN=2\n");
  // A commit with paths takes their working-tree content, staged or not.
  for (const char* path : {".", "d"}) {
    SCOPED_TRACE(path);
    // The caller named a folder, but the refusal names the file found inside it, so the user can
    // see what blocks the commit.
    EXPECT_EQ(describe(git_commit(git(), repo.top(), {{"message", "x"}, {"paths", {path}}})),
              "refused: d/.env: a secret file is never committed");
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(staged_names(repo), "");
  }
  // Without paths only the index is committed, and the secret's change is not in it.
  auto made = git_commit(git(), repo.top(), {{"message", "x"}});
  ASSERT_TRUE(made.is_ok()) << made.message;
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}), "d/a.txt\n");
}

// A deleted tracked secret used to slip through both checks, which skipped deletions: a commit of
// a folder holding it recorded the removal.
TEST(GitCommit, NeverCommitsTheDeletionOfATrackedSecretFile) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("a.txt", "1\n");
  repo.put(".env", "TOKEN=1\n");
  repo.put("config/Prod.Env", "TOKEN=2\n");
  repo.put("config/app.txt", "1\n");
  repo.put("deploy/.aws/credentials", "KEY=3\n");
  repo.commit_all("first");
  const std::string head = repo.head();
  repo.put("a.txt", "2\n");
  fs::remove(repo.top() / ".env");
  fs::remove(repo.top() / "config/Prod.Env");
  // Removes just ".aws" and leaves "deploy" as an empty folder, because a case below uses it as
  // the workspace.
  fs::remove_all(repo.top() / "deploy/.aws");

  struct Case {
    std::string folder;  // the workspace folder, below the repository's top
    Json paths;
    std::string outcome;
  };
  // When a named path is itself secret it is reported as named, as with "deploy/.aws"; otherwise
  // the tracked file beneath it is. At the top three secrets are missing and ".env" is reported,
  // the first in byte order.
  const Case cases[] = {
      // the repository's top, spelled every way
      {"", {"."}, "refused: .env: a secret file is never committed"},
      {"", {""}, "refused: .env: a secret file is never committed"},
      {"", {"./"}, "refused: .env: a secret file is never committed"},
      {"", {"a.txt", "."}, "refused: .env: a secret file is never committed"},
      // a folder holding a secret, spelled every way
      {"", {"config"}, "refused: config/Prod.Env: a secret file is never committed"},
      {"", {"config/"}, "refused: config/Prod.Env: a secret file is never committed"},
      {"", {"./config"}, "refused: config/Prod.Env: a secret file is never committed"},
      {"", {"config//."}, "refused: config/Prod.Env: a secret file is never committed"},
      {"", {"a.txt", "config"}, "refused: config/Prod.Env: a secret file is never committed"},
      // a credential folder removed whole
      {"", {"deploy"}, "refused: deploy/.aws/credentials: a secret file is never committed"},
      {"", {"deploy/.aws"}, "refused: deploy/.aws: a secret file is never committed"},
      // a workspace inside the repository names its own paths
      {"config", {"."}, "refused: Prod.Env: a secret file is never committed"},
      {"deploy", {"."}, "refused: .aws/credentials: a secret file is never committed"},
      // the file itself
      {"", {"config/Prod.Env"}, "refused: config/Prod.Env: a secret file is never committed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.paths.dump());
    // Joining an empty folder name leaves a trailing slash on the top's path, so those cases also
    // cover that spelling.
    EXPECT_EQ(
        describe(git_commit(git(), repo.top() / c.folder, {{"message", "x"}, {"paths", c.paths}})),
        c.outcome);
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(staged_names(repo), "");
  }
  // Paths match by their letters as the file system does: another case names no folder here.
  EXPECT_FALSE(git_commit(git(), repo.top(), {{"message", "x"}, {"paths", {"CONFIG"}}}).is_ok());
  EXPECT_EQ(repo.head(), head);

  // Without paths only the index is committed, and the removals are not put in it.
  auto made = git_commit(git(), repo.top(), {{"message", "x"}});
  ASSERT_TRUE(made.is_ok()) << made.message;
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}), "a.txt\n");
  // The removals are still there as unstaged deletions: the commit neither recorded them nor
  // restored the files.
  EXPECT_EQ(repo.git({"status", "--porcelain"}),
            " D .env\n D config/Prod.Env\n D deploy/.aws/credentials\n");
}

// With --no-renames a move is a removal and an addition, so a secret moved either way is staged.
TEST(GitCommit, AStagedRemovalOrMoveOfASecretIsRefused) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("a.txt", "1\n");
  repo.put("Keys/Server.PEM", "KEY\n");
  repo.put("notes.txt", "n\n");
  repo.commit_all("first");
  const std::string head = repo.head();
  repo.put("a.txt", "2\n");

  struct Case {
    std::vector<std::string> staging;  // what the user ran before the call
    std::string outcome;
  };
  // The two moves each test one half. Moving Server.PEM to server.txt is caught by the removal, as
  // the new name is harmless; moving notes.txt to notes.env is caught by the addition.
  const Case cases[] = {
      {{"rm", "-q", "Keys/Server.PEM"},
       "refused: Keys/Server.PEM is staged and is a secret file: unstage it first"},
      {{"rm", "-q", "--cached", "Keys/Server.PEM"},
       "refused: Keys/Server.PEM is staged and is a secret file: unstage it first"},
      {{"mv", "Keys/Server.PEM", "Keys/server.txt"},
       "refused: Keys/Server.PEM is staged and is a secret file: unstage it first"},
      {{"mv", "notes.txt", "notes.env"},
       "refused: notes.env is staged and is a secret file: unstage it first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.staging[0] + " " + c.staging.back());
    repo.git(c.staging);
    for (const Json& args : {Json{{"message", "x"}}, Json{{"message", "x"}, {"paths", {"."}}}}) {
      SCOPED_TRACE(args.dump());
      EXPECT_EQ(describe(git_commit(git(), repo.top(), args)), c.outcome);
      EXPECT_EQ(repo.head(), head);
    }
    // Brings back the moved or removed file for the next case, whose git command would fail
    // without it. The reset also undoes the edit to a.txt, so that is made again to keep an
    // ordinary change present.
    repo.git({"reset", "-q", "--hard"});
    repo.put("a.txt", "2\n");
  }
}

TEST(GitCommit, ASecretStagedOutsideASubfolderStillBlocksACommitOfTheWholeIndex) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("app/a.txt", "1\n");
  repo.commit_all("first");
  repo.put("app/a.txt", "2\n");
  repo.put("id_ed25519", "KEY\n");
  repo.git({"add", "id_ed25519"});
  // Without paths the whole index is committed, so a key staged above "app" would go in too. It is
  // reported by its path from the repository's top, not from the subfolder.
  EXPECT_EQ(describe(git_commit(git(), repo.top() / "app", {{"message", "x"}})),
            "refused: id_ed25519 is staged and is a secret file: unstage it first");
  // Named paths commit only themselves: the staged key stays out of it.
  auto made = git_commit(git(), repo.top() / "app", {{"message", "x"}, {"paths", {"a.txt"}}});
  ASSERT_TRUE(made.is_ok()) << made.message;
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}), "app/a.txt\n");
}

TEST(GitCommit, ASubfolderStagesOnlyItselfAndCountsItsOwnFiles) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("app/a.txt", "1\n");
  repo.put("lib/b.txt", "1\n");
  repo.put("lib/c.txt", "1\n");
  repo.commit_all("first");
  repo.put("app/a.txt", "2\n");
  repo.put("app/new file.txt", "n\n");
  repo.put("lib/b.txt", "2\n");
  repo.put("lib/c.txt", "2\n");
  repo.git({"add", "lib/c.txt"});  // staged by the user before the call

  auto made = git_commit(git(), repo.top() / "app", {{"message", "app work"}});
  ASSERT_TRUE(made.is_ok()) << made.message;
  // The commit holds three files but the count is two: lib/c.txt was staged beforehand and goes
  // along, while the count covers the files under "app".
  EXPECT_EQ(made.value["files"], 2);
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}),
            "app/a.txt\napp/new file.txt\nlib/c.txt\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), " M lib/b.txt\n");
}

TEST(GitCommit, NamedPathsAreTakenLiterally) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("base.txt", "1\n");
  repo.commit_all("first");
  // Read as a pattern, "*" would match all of these and "[ab]" would match "a"; "-rf" looks like
  // an option and ":(glob)x" like pathspec magic. The file "a" is there to be caught by mistake.
  for (const char* name : {"*", "a", "-rf", "it's \"quoted\" name", "[ab]", ":(glob)x"})
    repo.put(name, "x\n");

  auto star = git_commit(git(), repo.top(), {{"message", "star"}, {"paths", {"*"}}});
  ASSERT_TRUE(star.is_ok()) << star.message;
  EXPECT_EQ(star.value["files"], 1);
  // With -z names are printed unquoted and end in NUL. The explicit length keeps that NUL in the
  // expected string, which would otherwise stop at "*".
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "-z", "HEAD"}), std::string("*\0", 2));

  // The number 7 is not a string and is passed over, so five items give four files.
  auto odd = git_commit(
      git(), repo.top(),
      {{"message", "odd"}, {"paths", {"-rf", "it's \"quoted\" name", "[ab]", ":(glob)x", 7}}});
  ASSERT_TRUE(odd.is_ok()) << odd.message;
  EXPECT_EQ(odd.value["files"], 4);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? a\n");
}

TEST(GitCommit, StagesManyChangesTwoHundredPathsAtATime) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  for (int i = 0; i < 450; ++i)
    repo.put(fmt::format("f{:03}.txt", i), "x\n");
  std::vector<std::size_t> adds;
  GitRunner counting = [&](const GitRequest& request) {
    // Three of the arguments are not paths, so they are taken off. The 450 files then show up as
    // batches of 200, 200 and 50, and the result still counts them together.
    if (!request.args.empty() && request.args[0] == "add") adds.push_back(request.args.size() - 3);
    return git()(request);
  };
  auto made = git_commit(counting, repo.top(), {{"message", "many"}});
  ASSERT_TRUE(made.is_ok()) << made.message;
  EXPECT_EQ(adds, (std::vector<std::size_t>{200, 200, 50}));
  EXPECT_EQ(made.value["files"], 450);
}

// ---- hostile repositories ---------------------------------------------------------------------

TEST(GitTools, NothingTheRepositoryConfiguresRunsForThem) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.put("a.txt", "1\n");
  repo.commit_all("first");
  // Built after the first commit, so that commit cannot trigger the hooks and leave the marker.
  // From here on the test runs git through the tools alone.
  HostileConfig hostile(repo);
  repo.put("a.txt", "2\n");

  EXPECT_TRUE(git_status(git(), repo.top()).is_ok());
  auto diff = git_diff(git(), repo.top(), Json::object());
  ASSERT_TRUE(diff.is_ok()) << diff.message;
  // Seeing the real change shows that git's built-in diff was used; the external script prints
  // nothing to its output.
  EXPECT_NE(diff.value["diff"].get<std::string>().find("+2"), std::string::npos);
  auto made = git_commit(git(), repo.top(), {{"message", "x"}});
  ASSERT_TRUE(made.is_ok()) << made.message;
  EXPECT_EQ(made.value["files"], 2);  // a.txt and .gitattributes
  EXPECT_FALSE(hostile.ran()) << larkspur::test::read_file(hostile.marker);
}

// ---- pieces -----------------------------------------------------------------------------------

TEST(GitPieces, SecretPathsByFileName) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, where a plain literal would end at the first one. Two of
  // the names are secret and the first is returned, in its own letter case.
  EXPECT_EQ(find_secret_path("a.txt\0conf/.ENV\0id_rsa\0"s), "conf/.ENV");
  // Example files and a folder called "env" are ordinary names, so they must not be mistaken for
  // ".env".
  EXPECT_EQ(find_secret_path("a.txt\0.env.example\0env/x\0"s), std::nullopt);
  EXPECT_EQ(find_secret_path(""), std::nullopt);
  // Removing secrets keeps the order of the remaining paths, and "k.P12" goes despite its capital
  // letter.
  EXPECT_EQ(drop_secret_paths({"a", "x/.npmrc", "b", "k.P12", ".env.sample"}),
            (std::vector<std::string>{"a", "b", ".env.sample"}));
}

TEST(GitPieces, NulPiecesSurviveAnyChunking) {
  using namespace std::string_literals;
  // Two NULs in a row hold an empty piece, which is dropped, and "three" has no NUL after it, so
  // it needs finish() to come out.
  const std::string stream = "one\0\0two words\0three"s;
  // Tries each size from one byte to the whole stream of 20. At size 4 the pieces are cut as "one"
  // with its NUL, then NUL and "two", then " wor", so "two words" has to be joined across calls.
  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    std::vector<std::string> got;
    // Copies each view into a string, because the bytes behind it may be gone or reused once the
    // callback returns.
    NulPieces pieces([&](std::string_view p) { got.emplace_back(p); });
    for (std::size_t at = 0; at < stream.size(); at += chunk)
      pieces.feed(std::string_view(stream).substr(at, chunk));
    pieces.finish();
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two words", "three"}));
  }
}

}  // namespace
}  // namespace larkspur::tools
