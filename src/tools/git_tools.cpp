#include "tools/git_tools.hpp"

#include <array>
#include <fmt/format.h>
#include <future>
#include <sys/stat.h>
#include <system_error>

#include "policy/secret_files.hpp"
#include "tools/tool_text.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::tools {
namespace {

constexpr std::size_t kStatusBudget = 14700;
constexpr std::size_t kDiffBudget = 14700;
constexpr std::size_t kDiffLineChars = 2000;
constexpr std::size_t kErrorChars = 300;
constexpr std::size_t kMessageChars = 200;

// What git.diff leaves out of every diff, whatever the letter case: the secret file families and
// the folders where tools keep credentials.
constexpr std::array<std::string_view, 26> kSecretExclusions = {
    ":(exclude,glob,icase)**/.env",
    ":(exclude,glob,icase)**/*.env",
    ":(exclude,glob,icase)**/.env.*",
    ":(exclude,glob,icase)**/*.pem",
    ":(exclude,glob,icase)**/*.key",
    ":(exclude,glob,icase)**/*.p12",
    ":(exclude,glob,icase)**/*.pfx",
    ":(exclude,glob,icase)**/*.p8",
    ":(exclude,glob,icase)**/*.jks",
    ":(exclude,glob,icase)**/*.keystore",
    ":(exclude,glob,icase)**/id_rsa*",
    ":(exclude,glob,icase)**/id_dsa*",
    ":(exclude,glob,icase)**/id_ecdsa*",
    ":(exclude,glob,icase)**/id_ed25519*",
    ":(exclude,glob,icase)**/.npmrc",
    ":(exclude,glob,icase)**/.netrc",
    ":(exclude,glob,icase)**/.pypirc",
    ":(exclude,glob,icase)**/.htpasswd",
    ":(exclude,glob,icase)**/.git-credentials",
    ":(exclude,glob,icase)**/.ssh/**",
    ":(exclude,glob,icase)**/.aws/**",
    ":(exclude,glob,icase)**/.kube/**",
    ":(exclude,glob,icase)**/.docker/**",
    ":(exclude,glob,icase)**/.gnupg/**",
    ":(exclude,glob,icase)**/.config/gh/**",
    ":(exclude,glob,icase)**/.config/larkspur/**",
};

std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::string_view without_prefix(std::string_view path, std::string_view prefix) {
  if (!prefix.empty() && path.starts_with(prefix)) path.remove_prefix(prefix.size());
  return path;
}

// Lines of a stream, split as collect_lines splits a text, handed over one by one.
class LineStream {
 public:
  explicit LineStream(std::function<void(std::string_view)> on_line)
      : on_line_(std::move(on_line)) {}
  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      auto nl = bytes.find('\n');
      if (nl == std::string_view::npos) {
        pending_.append(bytes);
        return;
      }
      pending_.append(bytes.substr(0, nl));
      bytes.remove_prefix(nl + 1);
      emit();
    }
  }
  void finish() {
    if (!pending_.empty()) emit();
  }

 private:
  void emit() {
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    on_line_(pending_);
    pending_.clear();
  }
  std::function<void(std::string_view)> on_line_;
  std::string pending_;
};

// The first secret file a name listing shows, within `specs`, or the whole repository without any.
std::expected<std::optional<std::string>, CallOutcome> first_secret_in(
    const GitRunner& git, const fs::path& folder, std::vector<std::string> args,
    const std::vector<std::string>& specs) {
  if (!specs.empty()) {
    args.push_back("--");
    args.insert(args.end(), specs.begin(), specs.end());
  }
  std::optional<std::string> found;
  NulPieces pieces([&](std::string_view piece) {
    if (!found && policy::is_secret_path(piece)) found = lossy_utf8(piece);
  });
  auto run =
      git_stream(git, folder, std::move(args), [&](std::string_view bytes) { pieces.feed(bytes); });
  if (!run) return std::unexpected(run.error());
  pieces.finish();
  return found;
}

// The staged files a commit would record, removals included: the tools never commit a secret
// file's removal either. Without renames a move is its two sides, so a secret moved to another
// name, or a file moved to a secret's name, is found by the side that names the secret.
std::expected<std::optional<std::string>, CallOutcome> staged_secret(
    const GitRunner& git, const fs::path& folder, const std::vector<std::string>& specs) {
  return first_secret_in(git, folder, {"diff", "--cached", "--name-only", "-z", "--no-renames"},
                         specs);
}

// A commit that names paths takes the working tree's state of every tracked file they match,
// staged or not, a deleted file's removal too: the tracked files that differ from the index are
// what it adds to the staged.
std::expected<std::optional<std::string>, CallOutcome> unstaged_secret(
    const GitRunner& git, const fs::path& folder, const std::vector<std::string>& specs) {
  return first_secret_in(git, folder, {"diff", "--name-only", "-z", "--no-renames"}, specs);
}

// git's own answer for the folder's prefix, asked on a thread of its own while the caller's
// git command runs, so a tool call waits for one git run instead of two in a row.
class PrefixQuery {
 public:
  using Answer = std::expected<std::string, CallOutcome>;
  PrefixQuery(const GitRunner& git, const fs::path& folder) {
    try {
      pending_ =
          std::async(std::launch::async, [&git, folder] { return git_show_prefix(git, folder); });
    } catch (const std::system_error&) {
      answer_ = git_show_prefix(git, folder);  // no thread to be had: asked here, first
    }
  }
  // Waits for the answer.
  const Answer& get() {
    if (!answer_) answer_ = pending_.get();
    return *answer_;
  }

 private:
  std::future<Answer> pending_;  // waited for on destruction too
  std::optional<Answer> answer_;
};

// The prefix the folder's own path suggests: its place below the nearest folder, from the
// folder itself up, that holds an entry named ".git". Only git knows for sure (a variable of the
// environment, core.worktree or a ".git" that is no repository can say otherwise), so a command
// started with this guess is checked against git's answer and run again when they differ.
std::optional<std::string> guessed_prefix(const fs::path& folder) {
  for (fs::path dir = folder;; dir = dir.parent_path()) {
    struct stat sb {};
    if (::lstat((dir / ".git").c_str(), &sb) == 0) {
      std::string prefix = relative_slash_path(dir, folder);
      if (!prefix.empty()) prefix += '/';
      return prefix;
    }
    if (dir == dir.parent_path()) return std::nullopt;
  }
}
}  // namespace

CallOutcome git_failure(const GitRun& run,
                        const std::function<std::string(std::string_view)>& shown) {
  if (run.stderr_text.find("not a git repository") != std::string::npos)
    return CallOutcome::failed("the folder is not a git repository");
  std::string text = shown ? shown(run.stderr_text) : run.stderr_text;
  return CallOutcome::failed("git: " + cut_text(text, kErrorChars));
}

std::expected<std::string, CallOutcome> git_capture(const GitRunner& git, const fs::path& folder,
                                                    std::vector<std::string> args) {
  auto run = git(GitRequest{folder, std::move(args), std::chrono::seconds(30), {}, {}});
  if (!run) return std::unexpected(CallOutcome::failed(run.error()));
  if (!run->success) return std::unexpected(git_failure(*run));
  return std::move(run->stdout_text);
}

std::expected<void, CallOutcome> git_stream(const GitRunner& git, const fs::path& folder,
                                            std::vector<std::string> args,
                                            std::function<void(std::string_view)> on_stdout) {
  auto run =
      git(GitRequest{folder, std::move(args), std::chrono::seconds(30), {}, std::move(on_stdout)});
  if (!run) return std::unexpected(CallOutcome::failed(run.error()));
  if (!run->success) return std::unexpected(git_failure(*run));
  return {};
}

std::expected<std::string, CallOutcome> git_show_prefix(const GitRunner& git,
                                                        const fs::path& folder) {
  auto out = git_capture(git, folder, {"rev-parse", "--show-prefix"});
  if (!out) return out;
  return std::string(trim_white(*out));
}

std::string literal_pathspec(std::string_view prefix, std::string_view path) {
  std::string spec = ":(top,literal)";
  spec += prefix;
  spec += path;
  return spec;
}

void NulPieces::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto nul = bytes.find('\0');
    if (nul == std::string_view::npos) {
      pending_.append(bytes);
      return;
    }
    pending_.append(bytes.substr(0, nul));
    bytes.remove_prefix(nul + 1);
    if (!pending_.empty()) on_piece_(pending_);
    pending_.clear();
  }
}

void NulPieces::finish() {
  if (!pending_.empty()) on_piece_(pending_);
  pending_.clear();
}

std::optional<std::string> find_secret_path(std::string_view nul_separated) {
  std::optional<std::string> found;
  NulPieces pieces([&](std::string_view piece) {
    if (!found && policy::is_secret_path(piece)) found = std::string(piece);
  });
  pieces.feed(nul_separated);
  pieces.finish();
  return found;
}

std::vector<std::string> drop_secret_paths(std::vector<std::string> paths) {
  std::erase_if(paths, [](const std::string& p) { return policy::is_secret_path(p); });
  return paths;
}

ToolOutcome git_status(const GitRunner& git, const fs::path& folder) {
  // The prefix is needed only once the first path comes, so both runs go at once.
  PrefixQuery prefix(git, folder);
  BudgetedList entries(kStatusBudget);
  Json branch = nullptr;
  std::size_t changed = 0;
  bool skip_next = false;
  NulPieces pieces([&](std::string_view piece) {
    if (skip_next) {
      skip_next = false;
      return;
    }
    if (piece.size() <= 3 || !prefix.get()) return;
    if (piece.starts_with("## ")) {
      branch = lossy_utf8(piece.substr(3));
      return;
    }
    std::string_view status = piece.substr(0, 3);
    while (!status.empty() && (status.back() == ' ' || status.back() == '\t'))
      status.remove_suffix(1);
    // A copy or a rename is followed by the path it came from.
    if (piece[0] == 'C' || piece[0] == 'R') skip_next = true;
    std::string path = lossy_utf8(without_prefix(piece.substr(3), *prefix.get()));
    if (!entries.stopped())
      entries.push_within_budget(Json{{"path", std::move(path)}, {"status", std::string(status)}});
    ++changed;
  });
  auto run =
      git_stream(git, folder,
                 {"status", "--porcelain=v1", "-z", "--branch", "--untracked-files=all", "--", "."},
                 [&](std::string_view bytes) { pieces.feed(bytes); });
  pieces.finish();
  // git's word on the folder comes first, as when it was asked first.
  if (!prefix.get()) return prefix.get().error();
  if (!run) return run.error();
  bool truncated = entries.stopped();
  return ToolOutcome::ok(Json{{"branch", std::move(branch)},
                              {"changed", changed},
                              {"clean", changed == 0},
                              {"entries", entries.take()},
                              {"truncated", truncated}});
}

ToolOutcome git_diff(const GitRunner& git, const fs::path& folder, const Json& args) {
  auto parts = normalize_path(string_argument(args, "path"));
  if (!parts) return parts.error();
  std::string path = join_parts(*parts);
  fs::path full = folder;
  for (const auto& p : *parts)
    full /= p;
  std::error_code ec;
  // A file deleted from the working tree can still be diffed; one that is there must be inside.
  if (fs::exists(fs::symlink_status(full, ec))) {
    auto inside = resolve_in_folder(folder, path);
    if (!inside) return inside.error();
  }
  if (!parts->empty() && policy::is_secret_path(path))
    return ToolOutcome::refused(
        fmt::format("{}: a secret file (its contents never leave the computer)", path));

  bool staged = false;
  if (args.is_object())
    if (auto it = args.find("staged"); it != args.end() && it->is_boolean())
      staged = it->get<bool>();

  struct Diff {
    std::string text;
    std::size_t lines = 0, left_out = 0;
  };
  // `prefix` places a named path in the repository; the whole folder needs none ("--relative"
  // and "." are taken from the folder git runs in).
  auto run_diff = [&](std::string_view prefix) -> std::expected<Diff, CallOutcome> {
    std::vector<std::string> cmd = {"diff", "--no-ext-diff", "--no-textconv", "--no-color",
                                    "--relative"};
    if (staged) cmd.emplace_back("--cached");
    cmd.emplace_back("--");
    cmd.push_back(path.empty() ? std::string(".") : literal_pathspec(prefix, path));
    for (auto exclusion : kSecretExclusions)
      cmd.emplace_back(exclusion);
    Diff d;
    std::size_t budget = kDiffBudget;
    LineStream stream([&](std::string_view raw) {
      ++d.lines;
      if (d.left_out > 0) {
        ++d.left_out;
        return;
      }
      std::string line = cut_text(lossy_utf8(raw), kDiffLineChars);
      std::size_t cost = json_text_len(Json(line)) - 2 + 2;
      if (cost > budget) {
        d.left_out = 1;
        return;
      }
      d.text += line;
      d.text += '\n';
      budget -= cost;
    });
    auto run = git_stream(git, folder, std::move(cmd),
                          [&](std::string_view bytes) { stream.feed(bytes); });
    if (!run) return std::unexpected(run.error());
    stream.finish();
    return d;
  };

  // git's prefix query also says whether the folder is in a repository at all (outside one,
  // "git diff" falls back to comparing files and says so in words of its own).
  PrefixQuery prefix(git, folder);
  const auto guess = path.empty() ? std::optional<std::string>("") : guessed_prefix(folder);
  std::optional<std::expected<Diff, CallOutcome>> diff;
  if (guess) diff = run_diff(*guess);
  if (!prefix.get()) return prefix.get().error();
  if (!guess || (!path.empty() && *guess != *prefix.get())) diff = run_diff(*prefix.get());
  if (!*diff) return diff->error();
  Diff& d = **diff;
  if (d.left_out > 0)
    d.text += fmt::format("[… diff cut: {} more lines; ask for one file]\n", d.left_out);
  return ToolOutcome::ok(Json{{"diff", std::move(d.text)},
                              {"empty", d.lines == 0},
                              {"path", std::move(path)},
                              {"staged", staged},
                              {"truncated", d.left_out > 0}});
}

ToolOutcome git_commit(const GitRunner& git, const fs::path& folder, const Json& args,
                       const GitToolLimits& limits) {
  std::string message(trim_white(string_argument(args, "message")));
  if (message.empty()) return ToolOutcome::failed("a commit needs a message");

  std::vector<std::string> kept;  // the named paths, relative to the folder
  if (args.is_object())
    if (auto it = args.find("paths"); it != args.end() && it->is_array()) {
      for (const auto& item : *it) {
        if (!item.is_string()) continue;
        auto parts = normalize_path(item.get_ref<const std::string&>());
        if (!parts) return parts.error();
        if (!parts->empty() && policy::is_secret_path(join_parts(*parts)))
          return ToolOutcome::refused(
              fmt::format("{}: a secret file is never committed", join_parts(*parts)));
        kept.push_back(parts->empty() ? std::string(".") : join_parts(*parts));
      }
    }
  const bool named = !kept.empty();
  auto prefix = git_show_prefix(git, folder);
  if (!prefix) return prefix.error();
  std::vector<std::string> specs;
  for (const auto& path : kept)
    specs.push_back(path == "." ? std::string(".") : literal_pathspec(*prefix, path));
  if (specs.empty()) specs.emplace_back(".");

  // The changed paths inside the folder (or the named paths), relative to the repository's top.
  std::vector<std::string> changed;
  bool old_path_next = false;
  NulPieces pieces([&](std::string_view piece) {
    if (old_path_next) {
      old_path_next = false;
      changed.emplace_back(piece);
      return;
    }
    if (piece[0] == 'C' || piece[0] == 'R') old_path_next = true;
    if (piece.size() > 3) changed.emplace_back(piece.substr(3));
  });
  std::vector<std::string> status = {"status", "--porcelain=v1", "-z", "--untracked-files=all",
                                     "--"};
  status.insert(status.end(), specs.begin(), specs.end());
  if (auto run = git_stream(git, folder, std::move(status),
                            [&](std::string_view bytes) { pieces.feed(bytes); });
      !run)
    return run.error();
  pieces.finish();

  // Everything that refuses is decided before anything is staged, so a refused commit leaves
  // the index as it was. Without named paths the commit records the whole index, so the whole
  // index is looked at.
  const std::vector<std::string> no_specs;
  const auto& scope = named ? specs : no_specs;
  auto shown = [&](const std::string& path) { return std::string(without_prefix(path, *prefix)); };
  auto secret = staged_secret(git, folder, scope);
  if (!secret) return secret.error();
  if (*secret)
    return ToolOutcome::refused(
        fmt::format("{} is staged and is a secret file: unstage it first", shown(**secret)));
  if (named) {
    auto taken = unstaged_secret(git, folder, specs);
    if (!taken) return taken.error();
    if (*taken)
      return ToolOutcome::refused(
          fmt::format("{}: a secret file is never committed", shown(**taken)));
  }

  std::vector<std::string> to_stage = drop_secret_paths(std::move(changed));
  for (std::size_t at = 0; at < to_stage.size(); at += limits.add_batch) {
    std::vector<std::string> add = {"add", "-A", "--"};
    for (std::size_t i = at; i < std::min(to_stage.size(), at + limits.add_batch); ++i)
      add.push_back(literal_pathspec("", to_stage[i]));
    if (auto run = git_capture(git, folder, std::move(add)); !run) return run.error();
  }
  // Something else may have staged a secret file meanwhile.
  secret = staged_secret(git, folder, scope);
  if (!secret) return secret.error();
  if (*secret)
    return ToolOutcome::refused(
        fmt::format("{} is staged and is a secret file: unstage it first", shown(**secret)));

  std::vector<std::string> commit = {
      "-c", "core.hooksPath=/dev/null", "commit", "--no-verify", "-q", "-m", message};
  if (named) {
    commit.emplace_back("--");
    commit.insert(commit.end(), specs.begin(), specs.end());
  }
  if (auto made = git_capture(git, folder, std::move(commit)); !made) {
    auto nothing =
        git(GitRequest{folder, {"diff", "--cached", "--quiet"}, std::chrono::seconds(30), {}, {}});
    if (nothing && nothing->success && !named)
      return ToolOutcome::failed("nothing to commit: no changes in the folder");
    return made.error();
  }

  auto hash = git_capture(git, folder, {"rev-parse", "--short", "HEAD"});
  if (!hash) return hash.error();
  std::size_t files = 0;
  NulPieces names([&](std::string_view) { ++files; });
  if (auto run =
          git_stream(git, folder, {"show", "--name-only", "--format=", "--relative", "-z", "HEAD"},
                     [&](std::string_view bytes) { names.feed(bytes); });
      !run)
    return run.error();
  names.finish();
  auto branch = git_capture(git, folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return branch.error();
  std::string first_line = message.substr(0, message.find('\n'));
  return ToolOutcome::ok(Json{{"branch", std::string(trim_white(*branch))},
                              {"commit", std::string(trim_white(*hash))},
                              {"files", files},
                              {"message", cut_text(lossy_utf8(first_line), kMessageChars)}});
}

void register_git_tools(ToolTable& table, GitRunner git) {
  table.add("git.status", [git](const ToolCall& call) { return git_status(git, call.folder); });
  table.add("git.diff",
            [git](const ToolCall& call) { return git_diff(git, call.folder, call.args); });
  table.add("git.commit",
            [git](const ToolCall& call) { return git_commit(git, call.folder, call.args); });
}

}  // namespace larkspur::tools
