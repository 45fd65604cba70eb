/*
 * Takes one agent call from raw invoke arguments to a tool answer. client_call finds the
 * workspace, hands browser and carried kinds to their own handlers before any verdict, and puts
 * the rest to the policy. Only an allowed verdict reaches run_allowed_call, which settles the run
 * folder, the arguments and the change folder before the tool starts on the pool. Failures leave
 * by two routes: a refused outcome is wrapped as an ordinary JSON answer, while an error string
 * rejects the invoke.
 */
#include "tools/client_calls.hpp"

#include <fmt/format.h>

#include "policy/gate.hpp"
#include "policy/workspace_calls.hpp"
#include "tools/changes.hpp"
#include "tools/tool_text.hpp"
#include "tools/workspace_paths.hpp"
#include "tools/writes.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::tools {
namespace {

constexpr const char* kNotYet = "not available yet in this app version";

// Kinds the command carries itself; their bodies come from the areas that own them
// (ClientCallServices::carried), and until then each answers that it is not available.
bool is_own_path_kind(std::string_view kind) {
  return kind == "skill.run" || kind == "skill.read" || kind == "workspace.pack" ||
         kind == "workspace.export" || kind == "workspace.import" || kind == "runtime.install";
}

// Gives an ordinary answer, so a caller returning it succeeds and the invoke is not rejected.
Json refusal(std::string text) {
  return tool_answer(CallOutcome::refused(std::move(text)));
}

}  // namespace

// The sink takes over the channel pointer and holds it for as long as the sink exists. With a null
// channel the chunks are dropped and the tool runs on unaffected.
OutputSink channel_sink(ipc::ChannelPtr channel) {
  return [channel = std::move(channel)](std::string_view stream, std::string_view text) {
    if (!channel) return;
    // Written where the channel keeps it, with no string of its own per chunk.
    const bool script = channel->runs_written_as_script();
    channel->send_written(
        [&](std::string& out) { append_output_message(stream, text, out, script); });
  };
}

// Arguments are read one at a time and the first failure is returned, so a call lacking both
// workspaceId and kind reports workspaceId. The fields are moved into the call only after every
// read has succeeded.
std::expected<ClientCall, std::string> read_client_call(const ipc::Args& args) {
  ClientCall call;
  auto ws = args.get<std::string>("workspaceId");
  if (!ws) return std::unexpected(ws.error());
  auto session = args.get<std::string>("sessionId");
  if (!session) return std::unexpected(session.error());
  auto kind = args.get<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto call_args = args.get<Json>("args");
  if (!call_args) return std::unexpected(call_args.error());
  auto dest = args.get_optional<std::string>("dest");
  if (!dest) return std::unexpected(dest.error());
  auto consent = args.get_optional<std::string>("consent");
  if (!consent) return std::unexpected(consent.error());
  auto output = args.channel("onOutput");
  if (!output) return std::unexpected(output.error());
  call.workspace_id = std::move(*ws);
  call.session_id = std::move(*session);
  call.kind = std::move(*kind);
  call.args = std::move(*call_args);
  call.dest = std::move(*dest);
  call.consent = std::move(*consent);
  call.output = std::move(*output);
  return call;
}

bool is_rebased_file_tool(std::string_view kind) {
  return kind == "fs.list" || kind == "fs.read" || kind == "fs.edit" || kind == "fs.save" ||
         kind == "fs.write" || kind == "fs.search" || kind == "fs.delete" || kind == "fs.extract";
}

// Works in two passes, because where both paths lead must be known before either is rewritten.
// With folder /home/u/proj, "/home/u/proj/a.txt" stays under that folder as "a.txt", while
// "/etc/hosts" switches the folder to "/" and becomes "etc/hosts".
std::expected<std::pair<fs::path, Json>, CallOutcome> rebase_free_paths(
    const fs::path& folder, std::string_view kind, const Json& args,
    const std::optional<fs::path>& home) {
  if (!is_rebased_file_tool(kind) || !args.is_object()) return std::pair{folder, args};
  std::vector<std::pair<const char*, fs::path>> resolved;
  for (const char* key : {"path", "dest"}) {
    std::string value = string_argument(args, key);
    if (value.empty()) continue;
    // A NUL gets the same refusal as an overlong path; system calls would take the path as ending
    // there.
    if (char_count(value) > kMaxPathChars || value.find('\0') != std::string::npos)
      return std::unexpected(
          CallOutcome::refused(fmt::format("a path of at most {} characters", kMaxPathChars)));
    resolved.emplace_back(key, resolve_target_path(folder, value, home));
  }
  Json out = args;
  bool inside = true;
  // One path outside is enough to move the whole call to the root, since both keys are read
  // against a single folder.
  for (const auto& [key, path] : resolved)
    inside = inside && is_within(folder, path);
  if (inside) {
    // A path that normalize_path accepts stays as the agent wrote it; only the others, such as
    // absolute ones, are rewritten.
    for (const auto& [key, path] : resolved)
      if (!normalize_path(out[key].get<std::string>()))
        out[key] = relative_slash_path(folder, path);
    return std::pair{folder, std::move(out)};
  }
  // The inside path is rewritten too. With path "a.txt" in /home/u/proj and dest "/tmp/b", the
  // results are "home/u/proj/a.txt" and "tmp/b".
  for (const auto& [key, path] : resolved)
    out[key] = relative_slash_path(path.root_path(), path);
  return std::pair{fs::path("/"), std::move(out)};
}

// Goes from the tool's own argument check to the protected paths and then the target path,
// stopping at the first refusal. A null table skips the first step only.
std::optional<Json> refusal_before_asking(const ToolTable* tools, const fs::path& folder,
                                          std::string_view kind, const Json& args) {
  // A card's answer never makes a call Fully free: allowed by the user, it runs with none.
  if (tools)
    if (auto refused = tools->refusal(kind, args, SandboxSetting::none))
      return tool_answer(*refused);
  if (!is_writing_tool(kind)) return std::nullopt;
  // A folder that is gone is the runner's to report, with the verdict it gets then.
  auto canonical = check_folder_available(folder);
  if (!canonical) return std::nullopt;
  if (auto refused = check_protected_paths(*canonical, kind, args)) return tool_answer(*refused);
  if (kind == "fs.write" || kind == "fs.edit" || kind == "fs.delete") {
    auto target = check_write_path(*canonical, string_argument(args, "path"));
    // Only a refusal is answered here. Any other path error falls through to nullopt, leaving the
    // call to go on to its verdict.
    if (!target && target.error().kind == CallOutcome::Kind::refused)
      return tool_answer(target.error());
  }
  return std::nullopt;
}

// A missing folder or a refused path comes back as a tool answer, but a missing config folder, a
// bad id or a failed pool run rejects the invoke. The task captures locals by reference, so this
// function has to stay in pool->run until the task is done.
std::expected<Json, std::string> run_allowed_call(const ClientCallServices& services,
                                                  const fs::path& folder, const ClientCall& call,
                                                  const policy::Allowed& verdict, bool check) {
  fs::path run_folder = folder;
  Json args = call.args;
  bool logged = true;
  if (verdict.sandbox == SandboxSetting::free && is_rebased_file_tool(call.kind)) {
    auto canonical = check_folder_available(folder);
    if (!canonical) return tool_answer(canonical.error());
    auto rebased = rebase_free_paths(*canonical, call.kind, args, services.places.user_home());
    if (!rebased) return tool_answer(rebased.error());
    // Must be read before the next line moves the path away. A write to /tmp/x runs with folder
    // "/", which differs from the workspace folder, so it gets no change folder: the change log
    // commands read entries against the workspace folder.
    logged = rebased->first == *canonical;
    run_folder = std::move(rebased->first);
    args = std::move(rebased->second);
  }
  std::optional<fs::path> change_folder;
  if (logged) {
    auto base = services.places.config_dir();
    if (!base) return std::unexpected(base.error());
    auto dir = changes_dir(*base, call.workspace_id, call.session_id);
    if (!dir) return std::unexpected(dir.error());
    change_folder = std::move(*dir);
  }
  ToolContext context;
  context.output = channel_sink(call.output);
  context.sandbox = verdict.sandbox;
  context.session_id = call.session_id;
  context.change_folder = std::move(change_folder);
  context.check = check;
  context.check_command = verdict.check_command;
  // Stands in when no tools were supplied, so the task always has a valid table to refer to.
  static const ToolTable empty;
  const ToolTable& table = services.tools ? *services.tools : empty;
  auto outcome = services.pool->run([&] {
    // fs.save is the downloads' own: the tool runner never takes it.
    if (call.kind == "fs.save") {
      // fs.save bypasses run_tool_call, so its protected path check is made here, except in a
      // Fully free chat.
      if (verdict.sandbox != SandboxSetting::free)
        if (auto refused = check_protected_paths(run_folder, call.kind, args))
          return tool_answer(*refused);
      return tool_answer(download_to_folder(run_folder, args, context.change_folder,
                                            context.session_id, context.output,
                                            services.downloads));
    }
    return tool_answer(run_tool_call(table, run_folder, call.kind, args, context));
  });
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(*outcome);
}

// The lookup has three results: an error rejects the invoke, an empty optional means the workspace
// is no longer open, and otherwise the folder is there.
std::expected<Json, std::string> client_call(const ClientCall& call,
                                             const ClientCallServices& services) {
  auto folder = workspaces::find_workspace(services.places, call.workspace_id);
  if (!folder) return std::unexpected(folder.error());
  // Comes before the check for an open workspace, so browser_call receives the optional folder and
  // has to handle an empty one itself.
  if (call.kind == "browser.fetch" || call.kind == "browser.screenshot")
    return browser_call(call, services, *folder);
  if (!*folder) return refusal(std::string(workspaces::kNoLongerOpen));
  if (is_own_path_kind(call.kind)) {
    // A carried body is called directly, outside the pool and with no verdict asked for here.
    if (auto it = services.carried.find(call.kind); it != services.carried.end())
      return it->second(call, **folder);
    return refusal(kNotYet);
  }

  auto permissions = policy::workspace_permissions(services.places, call.workspace_id);
  if (!permissions) return std::unexpected(permissions.error());
  policy::ClientCallRequest request{call.workspace_id, call.session_id, call.kind, call.args,
                                    call.consent};
  policy::WorkspaceCallContext context;
  context.places = &services.places;
  context.folder = **folder;
  context.check = permissions->check;
  context.check_probe = services.check_probe;
  context.memory = services.memory;
  context.lock = services.lock;
  // Holds its own copy of the folder but only a raw pointer to the tools, so it must not outlive
  // the services. The context it sits in is local to this call.
  context.refusal_before_asking = [folder = **folder, tools = services.tools.get()](
                                      std::string_view kind, const Json& args) {
    return refusal_before_asking(tools, folder, kind, args);
  };
  policy::Verdict verdict = policy::decide_workspace_call(request, context);
  // A policy refusal rejects the invoke with its text, unlike refusal(), which produces an answer.
  if (const auto* refused = std::get_if<policy::Refused>(&verdict))
    return std::unexpected(refused->text);
  auto gate = policy::resolve_gate_verdict(verdict);
  // The gate may already hold a finished answer; it is returned as it is and no tool runs.
  if (const Json* ready = std::get_if<Json>(&gate)) return *ready;
  const auto& allowed = std::get<policy::Allowed>(gate);
  auto answer = run_allowed_call(services, **folder, call, allowed, permissions->check);
  // A rejected run returns before apply_consent. A tool's own refusal is still an answer and does
  // go through it.
  if (!answer) return answer;
  return policy::apply_consent(request, std::move(*answer), allowed);
}

}  // namespace larkspur::tools
