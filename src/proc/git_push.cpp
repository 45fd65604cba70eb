/*
 * Carries out one push as a chain of checks followed by a single git push, with each step ending
 * the call at its first refusal or failure. The arguments are judged before git runs; then the
 * branch, the remote and its address, the sign-in and the names of the files in the outgoing
 * commits are checked in turn. Push wraps the git runner for these steps, and the text helpers
 * judge or redact addresses and names. Only after the push succeeds may the repository's own
 * settings change, when an origin is added.
 */
#include "proc/git_push.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <vector>

#include <re2/re2.h>

#include "policy/secret_files.hpp"
#include "store/ascii_text.hpp"
#include "tools/tool_text.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using tools::CallOutcome;
using tools::GitRun;

// Shared by the refusal of a force argument, the refusal of a refspec given as branch, and the
// failure text for a rejected push.
constexpr std::string_view kNeverForced =
    "a push is never forced: bring the remote's commits in first (pull or rebase), then push";

using store::ascii_lower;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// map_git_push_error replaces the opening words "no git credentials for" by their length, so a
// change to them here must be made there too.
std::string credentials_text(std::string_view server) {
  return fmt::format(
      "no git credentials for {} on this computer: Larkspur pushes with the user's own git "
      "sign-in and never stores a token. Ask the user to set one up in a terminal (for GitHub: "
      "`gh auth login`, then `gh auth setup-git`; or a credential helper, `git config --global "
      "credential.helper libsecret`), then push again",
      server);
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : tools::collect_lines(text))
    out.emplace_back(line);
  return out;
}

// Decimal digits with an optional leading "+"; anything else is 0.
std::uint64_t count_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The listed folders are searched before the inherited PATH, since git finds credential helper
// programs through PATH. Without an inherited PATH the system folders stand in.
std::string push_path() {
  const char* inherited = std::getenv("PATH");
  return fmt::format("/opt/homebrew/bin:/usr/local/bin:/usr/local/share/gcm-core:{}",
                     inherited ? inherited : "/usr/bin:/bin");
}

// Holds references only, so the runner, folder and options must outlive it; git_push keeps it as a
// local. Use raw where an unsuccessful exit is an answer, such as a missing setting, and in_folder
// where it ends the call.
class Push {
 public:
  Push(const tools::GitRunner& git, const fs::path& folder, const GitPushOptions& options)
      : git_(git), folder_(folder), options_(options) {}

  // A run whose unsuccessful end the caller reads; only run_git's own errors fail here.
  std::expected<GitRun, CallOutcome> raw(std::vector<std::string> args, std::chrono::seconds limit,
                                         std::vector<std::pair<std::string, std::string>> env = {},
                                         std::function<void(std::string_view)> sink = {}) const {
    auto run =
        git_(tools::GitRequest{folder_, std::move(args), limit, std::move(env), std::move(sink)});
    if (!run) return std::unexpected(CallOutcome::failed(run.error()));
    return std::move(*run);
  }

  // git's output, or the failure of its unsuccessful end with every address redacted.
  std::expected<std::string, CallOutcome> in_folder(
      std::vector<std::string> args, std::function<void(std::string_view)> sink = {}) const {
    // Runs under list_limit; the push itself goes through raw to get its own limit and
    // environment.
    auto run = raw(std::move(args), options_.list_limit, {}, std::move(sink));
    if (!run) return std::unexpected(run.error());
    if (!run->success)
      return std::unexpected(tools::git_failure(
          *run, [](std::string_view text) { return redact_url_credentials(text); }));
    return std::move(run->stdout_text);
  }

  const GitPushOptions& options() const { return options_; }

 private:
  const tools::GitRunner& git_;
  const fs::path& folder_;
  const GitPushOptions& options_;
};

}  // namespace

bool is_github_repo_url(std::string_view text, std::string_view host) {
  RE2 pattern("^https://" + RE2::QuoteMeta(re2::StringPiece(host.data(), host.size())) +
              "/[A-Za-z0-9](?:[A-Za-z0-9-]{0,38})/([A-Za-z0-9._-]{1,100}?)(?:\\.git)?/?$");
  std::string repo;
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern, &repo)) return false;
  return repo != "." && repo != "..";
}

bool is_pushable_url(std::string_view url) {
  static const RE2 transport("^[a-z][a-z0-9+.-]*::");
  static const RE2 scp_like(R"(^[^/:@\s]+@[^/:\s]+:)");
  std::string lower = ascii_lower(url);
  if (RE2::PartialMatch(lower, transport)) return false;
  for (std::string_view start : {"https://", "ssh://", "git+ssh://", "ssh+git://", "file://", "/"})
    if (std::string_view(lower).starts_with(start)) return true;
  return RE2::PartialMatch(re2::StringPiece(url.data(), url.size()), scp_like);
}

std::string redact_url_credentials(std::string_view text) {
  static const RE2 credentials(R"((?i)\b([a-z][a-z0-9+.-]*://)[^/@\s]*@)");
  std::string out(text);
  RE2::GlobalReplace(&out, credentials, "\\1");
  return out;
}

std::string url_host(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
    rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

// The small alphabet leaves out the signs git gives a meaning in revisions and refspecs, such as
// ":", "^", "~" and "@". The later tests catch what the alphabet allows: "-x" would read as an
// option, and "a..b" as a range.
bool is_branch_name(std::string_view text) {
  if (text.empty() || text.size() > 200) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '/' || c == '-';
    if (!ok) return false;
  }
  if (text.starts_with('-') || text.starts_with('/')) return false;
  if (text.ends_with('.') || text.ends_with('/') || text.ends_with(".lock")) return false;
  if (contains(text, "..") || contains(text, "//")) return false;
  if (text.starts_with('.') || contains(text, "/.")) return false;
  return true;
}

// The first match decides, so a rejected push is reported as such even when the output also holds
// a sign-in phrase. The signs are written in lower case because they are compared with the lowered
// output.
std::string map_git_push_error(std::string_view shown, std::string_view url,
                               std::string_view output) {
  std::string lower = ascii_lower(output);
  if (contains(lower, "[rejected]") || contains(lower, "non-fast-forward") ||
      contains(lower, "fetch first"))
    return fmt::format("{} has commits this branch doesn't (rejected: not a fast-forward). {}",
                       shown, kNeverForced);
  for (std::string_view sign :
       {"authentication failed", "could not read username", "could not read password",
        "terminal prompts disabled", "permission denied", "error: 403", "returned error: 403",
        "returned error: 401", "invalid username or password"}) {
    if (!contains(lower, sign)) continue;
    std::string text = credentials_text(url_host(redact_url_credentials(url)));
    text.replace(0, std::string_view("no git credentials for").size(),
                 "no working git credentials for");
    return fmt::format("git couldn't sign in to {}: {}", shown, text);
  }
  if (contains(lower, "repository not found") ||
      contains(lower, "does not appear to be a git repository"))
    return fmt::format("{}: no such repository, or this computer's git account can't reach it",
                       shown);
  // Redaction comes before the cut: a cut that dropped the "@" would leave a password the pattern
  // no longer recognises.
  return "git push: " + tools::cut_text(redact_url_credentials(tools::trim_white(output)), 300);
}

CallOutcome git_push(const tools::GitRunner& git, const fs::path& folder, const Json& args,
                     const GitPushOptions& options) {
  // 1-3: nothing runs before the call is what a push may be.
  bool approved = false;
  // Only a JSON true counts; the string "true", the number 1 or a missing key leave the push
  // unapproved. Past the refusal below, args is known to be an object, which the loop over its
  // items relies on.
  if (args.is_object())
    if (auto it = args.find("approved"); it != args.end() && it->is_boolean())
      approved = it->get<bool>();
  if (!approved)
    return CallOutcome::refused(
        "a push runs only on the user's yes to it in the chat (an approval card): propose it "
        "with the git tool's push");
  for (const auto& [key, value] : args.items()) {
    // Tested before the list of known keys, so "force" or "force_with_lease" is answered with the
    // reason and not as an unknown argument.
    if (contains(key, "force")) return CallOutcome::refused(std::string(kNeverForced));
    if (key != "approved" && key != "remote" && key != "branch")
      return CallOutcome::refused(
          fmt::format("git.push takes a remote and a branch, not {}", tools::cut_text(key, 40)));
  }
  std::string branch(tools::trim_white(tools::string_argument(args, "branch")));
  // In a refspec a leading "+" forces, and ":" names another destination or, as in ":main",
  // deletes one. is_branch_name would refuse these as well, but with a less telling text.
  if (branch.starts_with('+') || contains(branch, ":"))
    return CallOutcome::refused(std::string(kNeverForced));

  Push push(git, folder, options);
  // Only success matters here: git fails this outside a repository, and its output isn't used.
  if (auto top = push.in_folder({"rev-parse", "--show-prefix"}); !top) return top.error();
  if (branch.empty()) {
    // A detached HEAD makes symbolic-ref exit unsuccessfully, which raw lets the code tell apart
    // from a run that failed. On a branch without commits it succeeds, and the check of the commit
    // further down ends the call.
    auto head = push.raw({"symbolic-ref", "--quiet", "--short", "HEAD"}, options.list_limit);
    if (!head) return head.error();
    if (!head->success)
      return CallOutcome::failed("not on a branch (a detached HEAD): name the branch to push");
    branch = tools::trim_white(head->stdout_text);
  }
  if (!is_branch_name(branch))
    return CallOutcome::refused(fmt::format("{}: not a branch name (a push names one local branch)",
                                            tools::cut_text(branch, 100)));
  // The full ref name keeps a tag of the same name from being taken for the branch.
  const std::string ref = "refs/heads/" + branch;
  auto verified =
      push.raw({"rev-parse", "--verify", "--quiet", ref + "^{commit}"}, options.list_limit);
  if (!verified) return verified.error();
  if (!verified->success)
    return CallOutcome::failed(fmt::format("no local branch {}: commit first", branch));
  // Kept for the end of the call, for the origin tracking ref and the short hash in the result.
  const std::string hash(tools::trim_white(verified->stdout_text));

  std::string remote(tools::trim_white(tools::string_argument(args, "remote")));
  if (remote.empty()) remote = "origin";
  auto listed = push.in_folder({"remote"});
  if (!listed) return listed.error();
  const std::vector<std::string> remotes = lines_of(*listed);
  // Set only when the remote is one the repository has configured. It selects the tracking refs
  // that bound the commit list, and when it stays empty an origin may be added after the push.
  std::optional<std::string> name;
  std::string target, url;
  if (!remote.starts_with('-') &&
      std::find(remotes.begin(), remotes.end(), remote) != remotes.end()) {
    // A remote can have a push address that differs from its fetch address, so the push one is
    // asked for.
    auto push_url = push.in_folder({"remote", "get-url", "--push", remote});
    if (!push_url) return push_url.error();
    name = remote;
    target = remote;
    url = tools::trim_white(*push_url);
  } else if (is_github_repo_url(remote, options.web_host)) {
    target = remote;
    url = remote;
  } else {
    std::string where = fmt::format(
        "a push goes only to a remote this repository already has (origin) or to a GitHub "
        "repository's https address (https://{}/OWNER/REPO.git): create the repository first "
        "(the GitHub app), then push to its address",
        options.web_host);
    // Something that looks like an address may carry a password and is redacted before it is
    // shown; a plain word is reported as an unknown remote name.
    if (contains(remote, "://") || contains(remote, "@") || contains(remote, ":"))
      return CallOutcome::refused(
          fmt::format("{}: {}", tools::cut_text(redact_url_credentials(remote), 200), where));
    return CallOutcome::refused(
        fmt::format("this repository has no remote {}: {}", tools::cut_text(remote, 100), where));
  }
  const std::string shown = redact_url_credentials(target);
  // Also covers configured remotes, whose address can be of a kind the GitHub pattern never saw.
  if (!is_pushable_url(url))
    return CallOutcome::refused(fmt::format(
        "{}: git pushes here only over https or ssh (or to a folder on this computer)", shown));

  static const RE2 own_credentials(R"(^https://[^/@\s]+:[^/@\s]+@)");
  const std::string lower_url = ascii_lower(url);
  if (lower_url.starts_with("https://") && !RE2::PartialMatch(lower_url, own_credentials)) {
    const std::string redacted = redact_url_credentials(url);
    // Asked before the push so that a missing sign-in ends the call with advice and without
    // contacting the server. Git exits unsuccessfully when no helper is set, hence raw; a blank
    // value counts as none. Addresses over ssh, files and folders skip this step.
    auto helper =
        push.raw({"config", "--get-urlmatch", "credential.helper", redacted}, options.list_limit);
    if (!helper) return helper.error();
    if (!helper->success || tools::trim_white(helper->stdout_text).empty())
      return CallOutcome::refused(credentials_text(url_host(redacted)));
  }

  // Read to its end, however long: a secret file far down the list must still be found. -z
  // keeps names whole (the quoted form of a name with a tab or a quote would hide its file name).
  const std::string not_remotes = name ? "--remotes=" + *name : std::string("--remotes");
  std::optional<std::string> secret;
  // Takes the output in chunks, where a path may be split between two of them. The first secret
  // path found is kept, and later ones don't replace it.
  tools::NulPieces pieces([&](std::string_view path) {
    if (!secret && policy::is_secret_path(path)) secret = tools::lossy_utf8(path);
  });
  // Root commits are listed in full, and -m compares a merge with each of its parents, so files
  // that came in there appear too. Without rename detection a renamed file shows up as added under
  // its new name. The filter leaves out deletions, so a commit that only removes a secret file
  // doesn't stop the push.
  auto touched =
      push.in_folder({"-c", "log.showRoot=true", "log", "-z", "--format=", "--name-only",
                      "--no-renames", "-m", "--diff-filter=ACMRT", ref, "--not", not_remotes},
                     [&](std::string_view bytes) { pieces.feed(bytes); });
  if (!touched) return touched.error();
  // Must come before secret is read: the last path may still be waiting for its end.
  pieces.finish();
  if (secret)
    return CallOutcome::refused(
        fmt::format("{} is in the commits to push and is a secret file: a push never publishes "
                    "one. Take it out of those commits first (git rm --cached, then amend)",
                    *secret));
  // Uses the same range as the file list, so the reported number is that of the commits just
  // examined.
  auto counted = push.in_folder({"rev-list", "--count", ref, "--not", not_remotes});
  if (!counted) return counted.error();
  const std::uint64_t commits = count_of(tools::trim_white(*counted));

  // Both sides are spelled out and there is no "+", so "main" gives
  // "refs/heads/main:refs/heads/main": the same branch on the remote, moved only by fast-forward.
  const std::string refspec = ref + ":" + ref;
  // The settings override the user's for this run alone: no hooks, no extra tags, no submodule
  // pushes and no sign-in prompt that would wait for an answer. --porcelain gives the fixed line
  // format read below.
  auto pushed = push.raw({"-c", "core.hooksPath=/dev/null", "-c", "push.followTags=false", "-c",
                          "protocol.ext.allow=never", "-c", "credential.interactive=never", "push",
                          "--no-verify", "--porcelain", "--recurse-submodules=no", target, refspec},
                         options.push_limit, {{"PATH", push_path()}, {"GCM_INTERACTIVE", "never"}});
  if (!pushed) return pushed.error();
  if (!pushed->success)
    return CallOutcome::failed(
        map_git_push_error(shown, url, pushed->stdout_text + "\n" + pushed->stderr_text));
  bool up_to_date = false;
  // Git marks a ref that needed no change with "=" at the start of its line, as in "=
  // refs/heads/main:refs/heads/main [up to date]".
  for (auto line : tools::collect_lines(pushed->stdout_text))
    if (line.starts_with('=') && contains(line, refspec)) up_to_date = true;

  bool origin_added = false;
  if (!name && std::find(remotes.begin(), remotes.end(), "origin") == remotes.end()) {
    // The order matters: pushing to a bare address leaves no tracking ref, so one is written from
    // the hash before the upstream can be set to it. The chain stops at the first step that fails,
    // and since the commits are already published, that only makes origin_added false.
    origin_added = push.in_folder({"remote", "add", "origin", url}) &&
                   push.in_folder({"update-ref", "refs/remotes/origin/" + branch, hash}) &&
                   push.in_folder({"branch", "--set-upstream-to=origin/" + branch, branch});
  }
  auto short_hash = push.in_folder({"rev-parse", "--short", hash});
  if (!short_hash) return short_hash.error();
  return CallOutcome::ok(Json{{"branch", branch},
                              {"commit", std::string(tools::trim_white(*short_hash))},
                              {"commits", commits},
                              {"origin_added", origin_added},
                              {"pushed", true},
                              {"remote", shown},
                              {"up_to_date", up_to_date}});
}

// The handler owns its runner and options, so the references that Push takes stay valid during
// every call.
void register_push_tool(tools::ToolTable& table, tools::GitRunner git, GitPushOptions options) {
  table.add("git.push",
            [git = std::move(git), options = std::move(options)](const tools::ToolCall& call) {
              return git_push(git, call.folder, call.args, options);
            });
}

}  // namespace larkspur::proc
