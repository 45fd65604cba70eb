#pragma once
// Real git repositories for tests, made with the program's own git runner (link larkspur_proc).
// The user's own git configuration is kept out: only the repository's config counts.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "proc/git_run.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::test {

inline void isolate_git_config() {
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
}

// Runs git in `folder`; a failure fails the test. Returns standard output.
inline std::string run_git_in(const std::filesystem::path& folder, std::vector<std::string> args) {
  tools::GitRequest request;
  request.folder = folder;
  request.args = std::move(args);
  std::string shown;
  for (const auto& a : request.args)
    shown += " " + a;
  auto run = proc::run_git(request);
  EXPECT_TRUE(run && run->success)
      << "git" << shown << ": " << (run ? run->stderr_text : run.error());
  return run ? run->stdout_text : std::string();
}

// A repository on branch "main" with a committer of its own.
class GitRepo {
 public:
  explicit GitRepo(std::filesystem::path top) : top_(std::move(top)) {
    isolate_git_config();
    std::filesystem::create_directories(top_);
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "Test"});
    git({"config", "user.email", "test@example.com"});
  }

  const std::filesystem::path& top() const { return top_; }
  std::string git(std::vector<std::string> args) const { return run_git_in(top_, std::move(args)); }

  std::filesystem::path put(std::string_view rel, std::string_view bytes) const {
    auto p = top_ / rel;
    std::filesystem::create_directories(p.parent_path());
    write_file(p, bytes);
    return p;
  }
  void commit_all(std::string_view message) const {
    git({"add", "-A"});
    git({"commit", "-q", "-m", std::string(message)});
  }
  std::string head() const { return git({"rev-parse", "HEAD"}); }

 private:
  std::filesystem::path top_;
};

}  // namespace larkspur::test
