#pragma once
// The agent's git tools over the user's git program: git.status, git.diff and git.commit, and
// the pieces the push tool shares with them.
//
// git itself is reached through a GitRunner (the process area provides the real one), so this
// area needs no process code of its own. Every git command runs with the workspace folder as its
// working folder, which may lie anywhere inside its repository; results speak of paths relative
// to the folder. Paths the agent names go to git as literal pathspecs (no glob, no magic), and
// secret files never appear in a diff, are never staged by git.commit, and are never committed.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/call_outcome.hpp"
#include "tools/tool_runner.hpp"

namespace larkspur::tools {

namespace fs = std::filesystem;

// One finished git run.
struct GitRun {
  std::string stdout_text;  // decoded as UTF-8 with bad sequences replaced; empty when streamed
  bool stdout_cut = false;  // more came than the runner keeps
  bool success = false;     // git exited with code 0
  std::string stderr_text;  // decoded the same way, trimmed of white space at both ends
};

struct GitRequest {
  fs::path folder;
  std::vector<std::string> args;  // after the runner's own fixed options
  std::chrono::seconds limit{30};
  std::vector<std::pair<std::string, std::string>> extra_env;  // set last, in order
  // When set, every byte of standard output goes here as it arrives (on the calling thread), and
  // none of it is kept in GitRun::stdout_text: for outputs that must be read to their end.
  std::function<void(std::string_view bytes)> on_stdout;
};

// Runs git in the request's folder and waits for it: a GitRun, or the failure texts "git is not
// available: {error}" and "git took more than {limit} s" (git is killed first).
using GitRunner = std::function<std::expected<GitRun, std::string>(const GitRequest&)>;

// The failure of a run that ended unsuccessfully: "the folder is not a git repository" when git
// said so, else "git: {stderr}" with the error output passed through `shown` (when given) and
// cut to 300 characters.
CallOutcome git_failure(const GitRun& run,
                        const std::function<std::string(std::string_view)>& shown = {});

// The standard output of a 30-second run, or its failure (see git_failure).
std::expected<std::string, CallOutcome> git_capture(const GitRunner& git, const fs::path& folder,
                                                    std::vector<std::string> args);

// The same, with standard output handed to `on_stdout` to its end instead of kept.
std::expected<void, CallOutcome> git_stream(const GitRunner& git, const fs::path& folder,
                                            std::vector<std::string> args,
                                            std::function<void(std::string_view)> on_stdout);

// The folder's path inside its repository: empty at the top, else ending in "/".
std::expected<std::string, CallOutcome> git_show_prefix(const GitRunner& git,
                                                        const fs::path& folder);

// A pathspec that names exactly `path` (relative to the repository's top, after `prefix`):
// no wildcard, no magic word and no option can hide in it.
std::string literal_pathspec(std::string_view prefix, std::string_view path);

// Splits a stream of NUL-separated pieces that arrives in chunks of any size; empty pieces are
// left out.
class NulPieces {
 public:
  explicit NulPieces(std::function<void(std::string_view piece)> on_piece)
      : on_piece_(std::move(on_piece)) {}
  void feed(std::string_view bytes);
  // The last piece when the stream did not end with a NUL.
  void finish();

 private:
  std::function<void(std::string_view)> on_piece_;
  std::string pending_;
};

// The first path of a NUL-separated list whose file name names a secret file, or none.
std::optional<std::string> find_secret_path(std::string_view nul_separated);

// `paths` without those whose file name names a secret file, order kept.
std::vector<std::string> drop_secret_paths(std::vector<std::string> paths);

struct GitToolLimits {
  std::size_t add_batch = 200;  // paths per "git add" run
};

// git.status: no arguments; {branch, changed, clean, entries, truncated}.
ToolOutcome git_status(const GitRunner& git, const fs::path& folder);
// git.diff: {path, staged}; {diff, empty, path, staged, truncated}.
ToolOutcome git_diff(const GitRunner& git, const fs::path& folder, const Json& args);
// git.commit: {message, paths}; {branch, commit, files, message}.
ToolOutcome git_commit(const GitRunner& git, const fs::path& folder, const Json& args,
                       const GitToolLimits& limits = {});

// Adds git.status, git.diff and git.commit over `git`.
void register_git_tools(ToolTable& table, GitRunner git);

}  // namespace larkspur::tools
