#include "proc/git_push.hpp"

#include <fmt/format.h>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "proc/git_run.hpp"
#include "support/git_repo.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using larkspur::test::GitRepo;
using larkspur::test::run_git_in;
using larkspur::test::TempDir;
using tools::CallOutcome;
using Json = nlohmann::json;

const tools::GitRunner& git() {
  static const tools::GitRunner runner = git_runner();
  return runner;
}

std::string describe(const CallOutcome& o) {
  switch (o.kind) {
    case CallOutcome::Kind::value:
      return "value";
    case CallOutcome::Kind::refused:
      return "refused: " + o.message;
    case CallOutcome::Kind::failed:
      return "failed: " + o.message;
  }
  return "?";
}

Json approved(Json more = Json::object()) {
  more["approved"] = true;
  return more;
}

// A work repository whose origin is a bare repository in a folder beside it.
struct Remote {
  TempDir tmp;
  GitRepo repo{tmp / "work"};
  fs::path bare = tmp / "remote.git";

  Remote() {
    run_git_in(tmp.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    repo.git({"remote", "add", "origin", bare.string()});
    repo.put("a.txt", "1\n");
    repo.commit_all("one");
  }
  // The remote's main, or "" when it has none.
  std::string remote_main() const {
    auto run = run_git(tools::GitRequest{bare,
                                         {"rev-parse", "--verify", "--quiet", "refs/heads/main"},
                                         std::chrono::seconds(30),
                                         {},
                                         {}});
    return run && run->success ? run->stdout_text : std::string();
  }
};

// ---- the pieces -------------------------------------------------------------------------------

TEST(GitPushPieces, BranchNames) {
  for (const char* good : {"main", "feature/login-page", "v1.2_fix", "a/b/c", "x"})
    EXPECT_TRUE(is_branch_name(good)) << good;
  for (const char* bad : {"", "-delete", "/main", "a..b", "a//b", "a/.hidden", ".hidden", "main.",
                          "main/", "main.lock", "caf\xc3\xa9", "a b", "a:b", "a~1", "HEAD^"})
    EXPECT_FALSE(is_branch_name(bad)) << bad;
  EXPECT_TRUE(is_branch_name(std::string(200, 'a')));
  EXPECT_FALSE(is_branch_name(std::string(201, 'a')));
}

TEST(GitPushPieces, WhichAddressesArePushable) {
  struct Case {
    const char* url;
    bool pushable;
  };
  const Case cases[] = {
      {"https://example.com/a.git", true},
      {"HTTPS://example.com/a.git", true},
      {"ssh://git@example.com/a.git", true},
      {"git+ssh://example.com/a", true},
      {"ssh+git://example.com/a", true},
      {"file:///srv/a.git", true},
      {"/srv/repos/a.git", true},
      {"git@example.com:owner/a.git", true},
      {"http://example.com/a.git", false},
      {"git://example.com/a.git", false},
      {"ext::sh -c touch% /tmp/pwned", false},
      {"fd::3", false},
      {"../relative.git", false},
      {"example.com:a.git", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_pushable_url(c.url), c.pushable) << c.url;
}

TEST(GitPushPieces, GitHubRepositoryAddresses) {
  for (const char* good : {"https://github.com/owner/repo.git", "https://github.com/owner/repo",
                           "https://github.com/o-w/r.e_p-o/", "https://github.com/o/.hidden"})
    EXPECT_TRUE(is_github_repo_url(good)) << good;
  for (const char* bad :
       {"https://github.com/owner/.", "https://github.com/owner/..",
        "https://github.com/owner/...git", "http://github.com/owner/repo",
        "https://github.com.evil/owner/repo", "https://user@github.com/owner/repo",
        "https://github.com/-owner/repo", "https://github.com/owner/repo/tree/main",
        "https://gitlab.com/owner/repo"})
    EXPECT_FALSE(is_github_repo_url(bad)) << bad;
  EXPECT_TRUE(is_github_repo_url("https://git.example.org/o/r.git", "git.example.org"));
}

TEST(GitPushPieces, AddressesAreShownWithoutTheirCredentials) {
  EXPECT_EQ(redact_url_credentials("push to https://me:hunter2@example.com/a.git and "
                                   "SSH://tok@host/b failed"),
            "push to https://example.com/a.git and SSH://host/b failed");
  EXPECT_EQ(redact_url_credentials("git@example.com:a.git"), "git@example.com:a.git");
  EXPECT_EQ(url_host("https://me:pw@example.com:8443/a.git"), "example.com:8443");
  EXPECT_EQ(url_host("example.com/a"), "example.com");
}

TEST(GitPushPieces, GitsErrorsBecomeTheirTexts) {
  const std::string url = "https://me:pw@example.com/a.git";
  EXPECT_EQ(map_git_push_error("origin", url, " ! [rejected] main -> main (fetch first)"),
            "origin has commits this branch doesn't (rejected: not a fast-forward). a push is "
            "never forced: bring the remote's commits in first (pull or rebase), then push");
  EXPECT_EQ(map_git_push_error("origin", url, "fatal: Authentication failed for 'x'"),
            "git couldn't sign in to origin: no working git credentials for example.com on this "
            "computer: Larkspur pushes with the user's own git sign-in and never stores a token. "
            "Ask the user to set one up in a terminal (for GitHub: `gh auth login`, then `gh auth "
            "setup-git`; or a credential helper, `git config --global credential.helper "
            "libsecret`), then push again");
  EXPECT_EQ(map_git_push_error("origin", url, "remote: Repository not found."),
            "origin: no such repository, or this computer's git account can't reach it");
  EXPECT_EQ(
      map_git_push_error("origin", url, "\n fatal: unable to access 'https://me:pw@x/': boom \n"),
      "git push: fatal: unable to access 'https://x/': boom");
}

// ---- refusals -----------------------------------------------------------------------------------

TEST(GitPush, RefusesBeforeAnyGitCommandRuns) {
  const std::string not_approved =
      "refused: a push runs only on the user's yes to it in the chat (an approval card): propose "
      "it with the git tool's push";
  const std::string never_forced =
      "refused: a push is never forced: bring the remote's commits in first (pull or rebase), "
      "then push";
  struct Case {
    Json args;
    std::string outcome;
  };
  const Case cases[] = {
      {Json::object(), not_approved},
      {{{"approved", false}}, not_approved},
      {{{"approved", "true"}}, not_approved},
      {{{"approved", 1}}, not_approved},
      {Json::array({true}), not_approved},
      {approved({{"force", true}}), never_forced},
      {approved({{"force_with_lease", true}}), never_forced},
      {approved({{"no-force", false}}), never_forced},
      {approved({{"tags", true}}), "refused: git.push takes a remote and a branch, not tags"},
      {approved({{std::string(60, 'k'), 1}}),
       "refused: git.push takes a remote and a branch, not " + std::string(40, 'k') +
           "… [cut: 20 more characters]"},
      {approved({{"branch", "+main"}}), never_forced},
      {approved({{"branch", " main:other "}}), never_forced},
  };
  int runs = 0;
  tools::GitRunner counting = [&](const tools::GitRequest& r) {
    ++runs;
    return git()(r);
  };
  TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(describe(git_push(counting, tmp.path(), c.args)), c.outcome);
  }
  EXPECT_EQ(runs, 0);
}

TEST(GitPush, RefusesOrFailsOnWhatItCannotPush) {
  Remote r;
  r.repo.git({"remote", "add", "web", "http://example.com/x.git"});
  r.repo.git({"remote", "add", "plain", "https://example.com/x.git"});
  r.repo.git({"remote", "add", "ext", "ext::sh -c touch% pwned"});
  const std::string where =
      "a push goes only to a remote this repository already has (origin) or to a GitHub "
      "repository's https address (https://github.com/OWNER/REPO.git): create the repository "
      "first (the GitHub app), then push to its address";
  struct Case {
    Json args;
    std::string outcome;
  };
  const Case cases[] = {
      {approved({{"remote", "upstream"}}),
       "refused: this repository has no remote upstream: " + where},
      {approved({{"remote", "-origin"}}),
       "refused: this repository has no remote -origin: " + where},
      {approved({{"remote", "https://me:hunter2@example.com/x.git"}}),
       "refused: https://example.com/x.git: " + where},
      {approved({{"branch", "nope"}}), "failed: no local branch nope: commit first"},
      {approved({{"branch", "bad..name"}}),
       "refused: bad..name: not a branch name (a push names one local branch)"},
      {approved({{"remote", "web"}}),
       "refused: web: git pushes here only over https or ssh (or to a folder on this computer)"},
      {approved({{"remote", "ext"}}),
       "refused: ext: git pushes here only over https or ssh (or to a folder on this computer)"},
      {approved({{"remote", "plain"}}),
       "refused: no git credentials for example.com on this computer: Larkspur pushes with the "
       "user's own git sign-in and never stores a token. Ask the user to set one up in a terminal "
       "(for GitHub: `gh auth login`, then `gh auth setup-git`; or a credential helper, `git "
       "config --global credential.helper libsecret`), then push again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(describe(git_push(git(), r.repo.top(), c.args)), c.outcome);
  }
  r.repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(describe(git_push(git(), r.repo.top(), approved())),
            "failed: not on a branch (a detached HEAD): name the branch to push");
  EXPECT_EQ(r.remote_main(), "");
  EXPECT_FALSE(fs::exists(r.repo.top() / "pwned"));
}

TEST(GitPush, ASecretFileInAnyCommitToPushBlocksIt) {
  struct Case {
    const char* name;
    std::vector<std::string> secret_commit;  // files of the older commit
    int filler = 0;                          // files of a newer commit, listed first
  };
  const Case cases[] = {
      {"a secret in an older commit", {"conf/.ENV"}},
      {"a folder name git would quote", {"a\tb \"q\"/.env"}},
      // The list of paths runs far past what any capture keeps before the key comes up.
      {"a secret after much output", {"deep/id_rsa"}, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Remote r;
    for (const auto& path : c.secret_commit)
      r.repo.put(path, "SECRET\n");
    r.repo.commit_all("secret");
    for (int i = 0; i < c.filler; ++i)
      r.repo.put(fmt::format("filler/a-rather-long-file-name-to-fill-the-output-{:05}.txt", i),
                 "x\n");
    if (c.filler > 0) r.repo.commit_all("filler");
    r.repo.git({"rm", "-q", "--cached", c.secret_commit[0]});
    r.repo.git({"commit", "-q", "-m", "untracked again"});
    EXPECT_EQ(describe(git_push(git(), r.repo.top(), approved())),
              "refused: " + c.secret_commit[0] +
                  " is in the commits to push and is a secret file: a push never publishes one. "
                  "Take it out of those commits first (git rm --cached, then amend)");
    EXPECT_EQ(r.remote_main(), "");
  }
}

TEST(GitPush, PushesABranchAndThenFindsItUpToDate) {
  Remote r;
  const fs::path marker = r.tmp / "hook-ran";
  for (const char* hook : {"pre-push", "reference-transaction", "post-update"}) {
    fs::path path = r.repo.top() / ".git/hooks" / hook;
    larkspur::test::write_file(path, fmt::format("#!/bin/sh\ntouch '{}'\n", marker.string()));
    fs::permissions(path, fs::perms::owner_all);
  }
  r.repo.put("b.txt", "2\n");
  r.repo.commit_all("two");

  auto first = git_push(git(), r.repo.top(), approved({{"remote", " origin "}}));
  ASSERT_TRUE(first.is_ok()) << first.message;
  EXPECT_EQ(first.value,
            (Json{{"branch", "main"},
                  {"commit", r.repo.git({"rev-parse", "--short", "HEAD"}).substr(0, 7)},
                  {"commits", 2},
                  {"origin_added", false},
                  {"pushed", true},
                  {"remote", "origin"},
                  {"up_to_date", false}}));
  EXPECT_EQ(r.remote_main(), r.repo.head());
  EXPECT_FALSE(fs::exists(marker));

  // The remote-tracking branch is there now: nothing left to publish.
  r.repo.git({"fetch", "-q", "origin"});
  auto again = git_push(git(), r.repo.top(), approved({{"branch", "main"}}));
  ASSERT_TRUE(again.is_ok()) << again.message;
  EXPECT_EQ(again.value["up_to_date"], true);
  EXPECT_EQ(again.value["commits"], 0);
}

TEST(GitPush, ARejectedPushIsNeverForced) {
  Remote r;
  ASSERT_TRUE(git_push(git(), r.repo.top(), approved()).is_ok());
  GitRepo other(r.tmp / "other");
  other.git({"remote", "add", "origin", r.bare.string()});
  other.git({"fetch", "-q", "origin"});
  other.git({"reset", "-q", "--hard", "origin/main"});
  other.put("theirs.txt", "x\n");
  other.commit_all("theirs");
  other.git({"push", "-q", "origin", "main"});
  const std::string theirs = r.remote_main();

  r.repo.put("mine.txt", "y\n");
  r.repo.commit_all("mine");
  EXPECT_EQ(describe(git_push(git(), r.repo.top(), approved())),
            "failed: origin has commits this branch doesn't (rejected: not a fast-forward). a push "
            "is never forced: bring the remote's commits in first (pull or rebase), then push");
  EXPECT_EQ(r.remote_main(), theirs);
}

// A GitHub address, led to the local bare repository by the repository's own url rewrite.
TEST(GitPush, AGitHubAddressBecomesOriginWhenThereIsNone) {
  Remote r;
  r.repo.git({"remote", "remove", "origin"});
  const std::string address = "https://github.com/owner/project.git";
  r.repo.git({"config", "url." + r.bare.string() + ".insteadOf", address});
  r.repo.git({"config", "credential.helper", "store --file=/dev/null"});

  auto pushed = git_push(git(), r.repo.top(), approved({{"remote", address}}));
  ASSERT_TRUE(pushed.is_ok()) << pushed.message;
  EXPECT_EQ(pushed.value["remote"], address);
  EXPECT_EQ(pushed.value["origin_added"], true);
  EXPECT_EQ(r.remote_main(), r.repo.head());
  EXPECT_EQ(r.repo.git({"config", "remote.origin.url"}), address + "\n");
  EXPECT_EQ(r.repo.git({"rev-parse", "refs/remotes/origin/main"}), r.repo.head());
  EXPECT_EQ(r.repo.git({"rev-parse", "--abbrev-ref", "main@{upstream}"}), "origin/main\n");

  auto again = git_push(git(), r.repo.top(), approved({{"remote", address}}));
  ASSERT_TRUE(again.is_ok()) << again.message;
  EXPECT_EQ(again.value["origin_added"], false);
  EXPECT_EQ(again.value["up_to_date"], true);
}

TEST(GitPush, NoPasswordPromptRunsWhenTheServerWantsOne) {
  httplib::Server server;
  server.set_logger([](const httplib::Request&, const httplib::Response&) {});
  auto deny = [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
  };
  server.Get(".*", deny);
  server.Post(".*", deny);
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  Remote r;
  const fs::path marker = r.tmp / "asked";
  const fs::path askpass = r.tmp / "askpass.sh";
  larkspur::test::write_file(askpass,
                             fmt::format("#!/bin/sh\ntouch '{}'\necho secret\n", marker.string()));
  fs::permissions(askpass, fs::perms::owner_all);
  ::setenv("GIT_ASKPASS", askpass.c_str(), 1);
  ::setenv("SSH_ASKPASS", askpass.c_str(), 1);
  r.repo.git({"config", "core.askPass", askpass.string()});
  const std::string address = "https://github.com/owner/project.git";
  r.repo.git({"config", "url.http://127.0.0.1:" + std::to_string(port) + "/.insteadOf",
              "https://github.com/"});
  r.repo.git({"config", "credential.helper", "store --file=/dev/null"});

  auto pushed = git_push(git(), r.repo.top(), approved({{"remote", address}}));
  ::unsetenv("GIT_ASKPASS");
  ::unsetenv("SSH_ASKPASS");
  server.stop();
  serving.join();
  EXPECT_EQ(describe(pushed),
            "failed: git couldn't sign in to " + address +
                ": no working git credentials for github.com on this computer: Larkspur pushes "
                "with the user's own git sign-in and never stores a token. Ask the user to set "
                "one up in a terminal (for GitHub: `gh auth login`, then `gh auth setup-git`; or "
                "a credential helper, `git config --global credential.helper libsecret`), then "
                "push again");
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace larkspur::proc
