#include "policy/secret_files.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace larkspur::policy {
namespace {

TEST(SecretFiles, NamesTable) {
  const std::vector<std::string> secret = {
      ".env",     ".ENV",      ".env.local",   ".env.production", "prod.env",   "server.key",
      "cert.PEM", "store.jks", "app.keystore", "id_ed25519",      "id_rsa.pub", "id_rsa_backup",
      ".npmrc",   ".netrc",    ".htpasswd",    ".pypirc",         ".pem",       "k.p8"};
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

TEST(SecretFiles, CommandLinesTable) {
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

}  // namespace
}  // namespace larkspur::policy
