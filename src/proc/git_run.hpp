#pragma once
// The user's git program as a child process: the runner behind every git tool.
//
// Each run is `git --no-pager -C FOLDER -c ... ARGS` in its own process group, standard input
// from /dev/null, both outputs drained while it runs. Whatever the repository's configuration
// says, no hook and no file-system monitor run, colours and path quoting are off, nothing asks
// for a password (no terminal prompt, no askpass program) and no background maintenance is
// left behind.

#include <chrono>
#include <cstddef>
#include <string>

#include "tools/git_tools.hpp"

namespace larkspur::proc {

struct GitRunOptions {
  std::string program = "git";                 // looked up on the child's PATH
  std::chrono::milliseconds exit_grace{1000};  // output still awaited once git exited
  std::size_t keep_bytes = 65536;              // of each output that is kept (not streamed)
};

// Runs one git command and waits for it (see tools::GitRunner). Any thread.
std::expected<tools::GitRun, std::string> run_git(const tools::GitRequest& request,
                                                  const GitRunOptions& options = {});

// run_git as a tools::GitRunner.
tools::GitRunner git_runner(GitRunOptions options = {});

}  // namespace larkspur::proc
