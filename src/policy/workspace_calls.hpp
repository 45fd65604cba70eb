#pragma once
// A workspace's effective permission settings, read from the registry, the folder record and
// the settings layers; and the verdict of one client call made in it, with the saving of a rule
// chosen on its card.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/settings_layers.hpp"
#include "policy/verdict.hpp"
#include "store/home.hpp"
#include "store/places.hpp"
#include "store/state_file.hpp"

namespace larkspur::policy {

struct WorkspaceContext {
  ResolvedSettings settings;
  store::Home home;  // the program's home folder as resolved
  std::optional<workspaces::FolderRecord> record;
  std::optional<fs::path> folder;  // the registry entry's path; none without an entry
};

// Reads the registry under its lock (only while reading), then the layers without it. Without
// an id, or for an unknown one, only the home layers count. Fails with the registry's texts.
std::expected<WorkspaceContext, std::string> resolve_workspace_context(
    const store::Places& places, std::optional<std::string_view> id);

// The resolved mode, rules, check switch and cap. A workspace with no registry entry has the
// mode "ask", no rules and check on.
struct WorkspacePermissions {
  std::string mode = "ask";
  std::vector<std::string> rules;
  bool check = true;
  std::string max_mode = "free";
};

std::expected<WorkspacePermissions, std::string> workspace_permissions(const store::Places& places,
                                                                       std::string_view id);

// Adds a rule chosen on a card: true when added, false when the workspace has no registry entry
// (nothing is added), or the error text.
std::expected<bool, std::string> remember_workspace_rule(const store::Places& places,
                                                         std::string_view id, std::string_view rule,
                                                         const store::LockOptions& lock = {});

// What a verdict in a workspace needs besides the call.
struct WorkspaceCallContext {
  const store::Places* places = nullptr;
  std::filesystem::path folder;
  bool check = true;
  CheckProbe check_probe;
  SessionMemory* memory = &process_session_memory();
  store::LockOptions lock = {};
  RefusalBeforeAsking refusal_before_asking;
};

// The one caller of decide_call_permission for client calls: the workspace's settings, the
// setting none, and remember_workspace_rule for rules chosen on cards. A lookup failure is a
// refusal with its text.
Verdict decide_workspace_call(const ClientCallRequest& call, const WorkspaceCallContext& context);

}  // namespace larkspur::policy
