/*
 * Checks which file names, paths and command lines count as reaching secrets, each time with a
 * table of hits and a table of misses. The name test judges one file name, the path test adds the
 * folders that hold credentials, and the command test looks for such paths among the words of a
 * shell line, once quotes are joined and wildcards are considered. The misses matter as much as
 * the hits, since they keep templates like `.env.example` and everyday commands from being
 * flagged.
 */
#include "policy/secret_files.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace larkspur::policy {
namespace {

TEST(SecretFiles, NamesTable) {
  // Case is ignored, as `.ENV` and `cert.PEM` show. Some names count by their ending, so `.pem`
  // with nothing before it is a hit, and key names count by their beginning, so `id_rsa.pub` and
  // `id_rsa_backup` are hits as well.
  const std::vector<std::string> secret = {
      ".env",     ".ENV",      ".env.local",   ".env.production", "prod.env",   "server.key",
      "cert.PEM", "store.jks", "app.keystore", "id_ed25519",      "id_rsa.pub", "id_rsa_backup",
      ".npmrc",   ".netrc",    ".htpasswd",    ".pypirc",         ".pem",       "k.p8"};
  // Near misses that mark the edges: `key` lacks the dot of the `.key` ending, `my_id_rsa` does
  // not begin with the key name, `id_rs` stops one letter short, and `x.env.bak` has `.env` in the
  // middle. The template endings are exceptions to the `.env.` beginning.
  const std::vector<std::string> plain = {".env.example",
                                          ".env.sample",
                                          ".env.template",
                                          ".env.dist",
                                          "environment.ts",
                                          "key",
                                          "keys.json",
                                          "my_id_rsa",
                                          "id_rs",
                                          "x.env.bak",
                                          ""};
  for (const auto& n : secret)
    EXPECT_TRUE(is_secret_file_name(n)) << n;
  for (const auto& n : plain)
    EXPECT_FALSE(is_secret_file_name(n)) << n;
}

// Whole paths, as the file tools see them: the name, and the folders that hold credentials.
TEST(SecretFiles, PathsTable) {
  // Credential folders count at any depth, and `.ssh` counts with nothing after it. Files with
  // harmless names, such as `config` or `known_hosts`, are hits because of the folder they lie in.
  const std::vector<std::string> secret = {".env",
                                           "config/.env",
                                           "a/b/server.key",
                                           ".git-credentials",
                                           "home/u/.GIT-credentials",
                                           ".aws/credentials",
                                           "home/u/.aws/config",
                                           ".ssh/config",
                                           ".ssh/known_hosts",
                                           ".ssh",
                                           "x/.kube/config",
                                           ".docker/config.json",
                                           ".gnupg/pubring.kbx",
                                           ".config/gh/hosts.yml",
                                           "home/u/.config/larkspur/state.json"};
  // A folder has to match as a whole segment, so `.aws.txt`, `my.ssh/x` and `aws/credentials` are
  // misses. `.config` is not a credential folder by itself: `.config/gh` is one, while
  // `.config/ghostty` and `.config/git` are not.
  const std::vector<std::string> plain = {
      "README.md",    "aws/credentials",    ".aws.txt", "ssh/config", ".config/ghostty/config",
      "gh/hosts.yml", ".config/git/config", "my.ssh/x"};
  for (const auto& p : secret)
    EXPECT_TRUE(is_secret_path(p)) << p;
  for (const auto& p : plain)
    EXPECT_FALSE(is_secret_path(p)) << p;
  EXPECT_TRUE(is_in_credential_folder("a/.ssh"));
  // This function looks at folders alone, so a key's file name does not make it answer yes.
  EXPECT_FALSE(is_in_credential_folder("a/id_rsa"));
}

TEST(SecretFiles, CommandLinesTable) {
  // Words end at shell operators as well as at blanks, so `echo x>.env` is caught with no space
  // before the name. `FOO=.env` shows that the part after an equals sign is examined too, and the
  // `type` row that backslashes may separate the folders of a path.
  const std::vector<std::string> touching = {"cat .env",
                                             "cat 'config/.env'",
                                             "source ./.env && run",
                                             "ls ~/.ssh",
                                             "cp a.pem /tmp",
                                             "cat ~/.git-credentials",
                                             "gh auth token > ~/.config/gh/hosts.yml",
                                             "echo x>.env",
                                             "type C:\\Users\\me\\.ssh\\id_rsa",
                                             "FOO=.env",
                                             "ls ~/.config/larkspur"};
  const std::vector<std::string> clean = {"cat .env.example", "npm test", "ls ssh", "",
                                          "git status"};
  for (const auto& c : touching)
    EXPECT_TRUE(command_touches_secret_paths(c)) << c;
  for (const auto& c : clean)
    EXPECT_FALSE(command_touches_secret_paths(c)) << c;
}

TEST(SecretFiles, QuotedAndEscapedWordsAreSeenAsTheShellJoinsThem) {
  // A shell joins quoted and bare pieces that touch into one word, so `.e"n"v` is `.env`, and
  // outside quotes a backslash before `n` leaves a plain `n`. Judged piece by piece, `.e`, `n` and
  // `v` would each look harmless.
  const std::vector<std::string> touching = {"cat .e\"n\"v",        "cat .e'n'v",
                                             "cat .e\\nv",          "cat ~/.s\"s\"h/config",
                                             "cat \"id_\"rsa",      "cat '.git-'credentials",
                                             "cp se'rver.k'ey /tmp"};
  for (const auto& c : touching)
    EXPECT_TRUE(command_touches_secret_paths(c)) << c;
  // The template exception also has to see the joined word: `.e"n"v.example` becomes
  // `.env.example`, which is a miss.
  for (const char* c : {"echo 'hello world'", "grep \"x\" src/a.ts", "cat .e\"n\"v.example"})
    EXPECT_FALSE(command_touches_secret_paths(c)) << c;
}

TEST(SecretFiles, GlobWordsThatCanReachASecretName) {
  // Each of these can expand to a secret file or credential folder. A leading wildcard in the
  // last segment always can: "*.ts" reaches "id_rsa.ts", which the name test calls a key.
  const std::vector<std::string> touching = {"cat .en?",
                                             "cat .e*",
                                             "cat *.pem",
                                             "cat src/*",
                                             "cat *",
                                             "cat id_[rd]sa",
                                             "cat ~/.ss?/known_hosts",
                                             "ls ~/.s*",
                                             "cat prod.[e]nv",
                                             "cat *env",
                                             "cat .env.*",
                                             "cat ~/.conf*/gh/hosts.yml",
                                             "cat SERVER.K*",
                                             "tar czf x.tgz ~/.aw[s]",
                                             "ls *.ts",
                                             "cat src/main.*"};
  // These cannot: the pattern's fixed parts rule every secret name out, the shell does not expand
  // a wildcard to a hidden name's leading ".", and a "[" without its "]" is a plain character.
  const std::vector<std::string> clean = {"ls foo*.txt",  "cat README.?d", "cat [abc].txt",
                                          "test [ -f x",  "ls foo?.txt",   "echo a*b",
                                          "ls ~/*/x.txt", "cat *.txt/a"};
  // No such files are created here, so the answer comes from the pattern text. `.en?` can become
  // `.env`, `id_[rd]sa` can become `id_rsa`, and `SERVER.K*` can become `server.key` because case
  // is ignored. `.env.*` is a hit even though it also fits `.env.example`, since one possible
  // secret name is enough.
  for (const auto& c : touching)
    EXPECT_TRUE(command_touches_secret_paths(c)) << c;
  for (const auto& c : clean)
    EXPECT_FALSE(command_touches_secret_paths(c)) << c;
}

}  // namespace
}  // namespace larkspur::policy
