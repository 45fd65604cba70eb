#pragma once
// The agent's git.push: one local branch of the workspace's repository to a remote, only on the
// user's yes, never forced, only to a remote the repository has or to a GitHub repository's https
// address, only over https, ssh or to a folder, with the user's own git sign-in, and never with a
// secret file in the commits it publishes. Every text that may hold an address is shown without
// the user name and password it may carry.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/call_outcome.hpp"
#include "tools/git_tools.hpp"
#include "tools/tool_runner.hpp"

namespace larkspur::proc {

struct GitPushOptions {
  std::chrono::seconds list_limit{30};  // every git run but the push
  std::chrono::seconds push_limit{120};
  std::string web_host = "github.com";  // the GitHub web host of the address pattern and texts
};

// args {approved, branch, remote}; {branch, commit, commits, origin_added, pushed, remote,
// up_to_date}, a refusal or a failure.
tools::CallOutcome git_push(const tools::GitRunner& git, const std::filesystem::path& folder,
                            const nlohmann::json& args, const GitPushOptions& options = {});

// https://{host}/OWNER/REPO(.git)(/), the repository part neither "." nor "..".
bool is_github_repo_url(std::string_view text, std::string_view host = "github.com");
// https, ssh (all three spellings), file, a "/" path or user@host:path; never transport::address.
bool is_pushable_url(std::string_view url);
// Every "scheme://user:password@" becomes "scheme://".
std::string redact_url_credentials(std::string_view text);
// The host part of an address (after "://", before the first "/", after the last "@").
std::string url_host(std::string_view url);
// One local branch name: 1 to 200 bytes of ASCII letters, digits and . _ / -, no option, no
// "..", "//", ".lock" end or component beginning with ".".
bool is_branch_name(std::string_view text);
// The failure text for an unsuccessful push, from git's output.
std::string map_git_push_error(std::string_view shown, std::string_view url,
                               std::string_view output);

// Adds git.push over `git`.
void register_push_tool(tools::ToolTable& table, tools::GitRunner git, GitPushOptions options = {});

}  // namespace larkspur::proc
