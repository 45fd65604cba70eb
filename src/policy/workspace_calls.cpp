/*
 * Turns a workspace id into effective permission settings and feeds them into the decision on one
 * client call. The path runs from the registry lookup through the settings layers to a mode, a
 * rule list and a cap, which decide_workspace_call hands on together with a callback that stores a
 * newly chosen rule. Nothing is cached here, so a changed setting counts from the next call on. A
 * lookup error travels up as text until it becomes a refusal.
 */
#include "policy/workspace_calls.hpp"

#include "workspaces/workspace_registry.hpp"

namespace larkspur::policy {

std::expected<WorkspaceContext, std::string> resolve_workspace_context(
    const store::Places& places, std::optional<std::string_view> id) {
  auto parts = workspaces::workspace_context_parts(places, id);
  if (!parts) return std::unexpected(parts.error());
  LayerInputs in;
  if (parts->home.home) in.home = fs::path(*parts->home.home);
  in.folder = parts->folder;
  in.entry = parts->entry;
  in.record = parts->record;
  in.policy = parts->policy;
  WorkspaceContext out;
  out.settings = load_config_layers(in);
  out.home = std::move(parts->home);
  out.record = std::move(parts->record);
  out.folder = std::move(parts->folder);
  return out;
}

std::expected<WorkspacePermissions, std::string> workspace_permissions(const store::Places& places,
                                                                       std::string_view id) {
  auto context = resolve_workspace_context(places, id);
  if (!context) return std::unexpected(context.error());
  WorkspacePermissions out;
  out.max_mode = context->settings.max_mode;
  // The cap is already set at this point: without a folder the result still carries the home
  // layers' max_mode, while mode, rules and check keep the struct's defaults.
  if (!context->folder) return out;
  out.mode = context->settings.mode;
  out.rules = context->settings.allow;
  out.check = context->settings.check;
  return out;
}

std::expected<bool, std::string> remember_workspace_rule(const store::Places& places,
                                                         std::string_view id, std::string_view rule,
                                                         const store::LockOptions& lock) {
  // Two registry locks in turn, never nested: the workspace may be forgotten in between, and
  // then the edit fails with its own text.
  auto folder = workspaces::find_workspace(places, id);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return false;
  auto added = workspaces::edit_workspace_settings(
      places, id, workspaces::AddRule{std::string(rule)}, rule_syntax(), lock);
  if (!added) return std::unexpected(added.error());
  return true;
}

Verdict decide_workspace_call(const ClientCallRequest& call, const WorkspaceCallContext& context) {
  auto permissions = workspace_permissions(*context.places, call.workspace_id);
  if (!permissions) return Refused{permissions.error()};
  VerdictContext verdict;
  verdict.sandbox = SandboxSetting::none;
  verdict.folder = context.folder;
  verdict.check = context.check;
  verdict.check_probe = context.check_probe;
  verdict.memory = context.memory;
  verdict.refusal_before_asking = context.refusal_before_asking;
  // The callback borrows `call` and `context` by reference, so it is valid only while this
  // function runs and must not be kept beyond the verdict.
  verdict.save_rule = [&](std::string_view rule) {
    return remember_workspace_rule(*context.places, call.workspace_id, rule, context.lock);
  };
  return decide_call_permission(
      call, {permissions->mode, permissions->rules, permissions->max_mode}, verdict);
}

}  // namespace larkspur::policy
