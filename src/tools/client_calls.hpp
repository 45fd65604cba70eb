#pragma once
// The client-call command's body: one call of the Hub's agent, judged by the permission policy
// and, when allowed, run by the tool runner on the blocking pool. The answer is the tool answer
// the front end posts to the Hub; an error text rejects the invoke.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ipc/command_table.hpp"
#include "policy/session_memory.hpp"
#include "policy/verdict.hpp"
#include "store/places.hpp"
#include "store/state_file.hpp"
#include "tools/blocking_pool.hpp"
#include "tools/browser_calls.hpp"
#include "tools/call_outcome.hpp"
#include "tools/downloads.hpp"
#include "tools/tool_runner.hpp"

namespace larkspur::tools {

namespace fs = std::filesystem;

struct ClientCall {
  std::string workspace_id;
  std::string session_id;
  std::string kind;  // compared byte for byte
  Json args;
  std::optional<std::string> dest;
  std::optional<std::string> consent;
  ipc::ChannelPtr output;  // receives {"stream", "text"} lines while the call runs
};

// Reads the invoke's arguments: workspaceId, sessionId, kind, args (required), dest, consent
// (optional text), onOutput (a channel). Fails with the shell's texts.
std::expected<ClientCall, std::string> read_client_call(const ipc::Args& args);

// A kind the command carries itself, past the verdict and the tool runner (the workspace
// export and import): given the call and its workspace's registered folder, the answer or the
// error text that rejects the invoke.
using CarriedKind =
    std::function<std::expected<Json, std::string>(const ClientCall& call, const fs::path& folder)>;

struct ClientCallServices {
  store::Places places;
  std::shared_ptr<const ToolTable> tools;  // what allowed calls may run
  BlockingPool* pool = &blocking_pool();
  policy::SessionMemory* memory = &policy::process_session_memory();
  policy::CheckProbe check_probe;  // from the project check; cmd.check is refused without it
  DownloadServices downloads;      // fs.save: the Hub's chat files and the links it vouched for
  store::LockOptions lock = {};
  // Bodies of the kinds the command carries; a kind without one is not available yet.
  std::map<std::string, CarriedKind, std::less<>> carried;
  BrowserService browser;  // browser.fetch and browser.screenshot
};

std::expected<Json, std::string> client_call(const ClientCall& call,
                                             const ClientCallServices& services);

// The tool answer of a call that the tools would refuse whatever the user answers its card: a
// writing tool aimed at the folder's own settings, a write or delete whose path the path check
// refuses (outside the folder, through a link that leads out, a secret), or what a tool of
// `tools` refuses by its arguments (add_refusal). nullopt for any other call.
std::optional<Json> refusal_before_asking(const ToolTable* tools, const fs::path& folder,
                                          std::string_view kind, const Json& args);

// The run of a call the verdict allowed: in a Fully free chat the file tools' paths are
// rebased, the chat's change folder is found, and the tool runs on the blocking pool.
std::expected<Json, std::string> run_allowed_call(const ClientCallServices& services,
                                                  const fs::path& folder, const ClientCall& call,
                                                  const policy::Allowed& verdict, bool check);

// The file tools whose paths a Fully free chat may aim anywhere.
bool is_rebased_file_tool(std::string_view kind);

// In a Fully free chat: "path" and "dest" made relative to the folder when they lead inside it,
// else relative to the file system's root, which becomes the folder.
std::expected<std::pair<fs::path, Json>, CallOutcome> rebase_free_paths(
    const fs::path& folder, std::string_view kind, const Json& args,
    const std::optional<fs::path>& home);

// The sink that sends each chunk to the channel as {"stream", "text"}.
OutputSink channel_sink(ipc::ChannelPtr channel);

}  // namespace larkspur::tools
