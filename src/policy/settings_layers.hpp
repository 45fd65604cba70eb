#pragma once
// The settings that govern a workspace: the user's settings file, the project's shared settings
// file, the folder's own local settings file and the user's AGENTS.md, merged with the
// workspace's registry entry and the organisation's policy. Every key is checked against what
// its file may say; every problem is listed, never fatal. Nothing here writes a file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/record_codec.hpp"
#include "workspaces/folder_records.hpp"
#include "workspaces/org_policy.hpp"
#include "workspaces/workspace_edit.hpp"

namespace larkspur::policy {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline constexpr std::string_view kUserLayerLabel = "home:settings.json";
inline constexpr std::string_view kProjectLayerLabel = "ws:.larkspur/settings.json";
inline constexpr std::string_view kLocalLayerLabel = "ws:.larkspur/settings.local.json";
inline constexpr std::string_view kInstructionsLabel = "home:AGENTS.md";

inline constexpr std::size_t kMaxAllowRules = 200;
inline constexpr std::size_t kInstructionChars = 8000;

struct RefusedSetting {
  std::string file;    // the layer's label
  std::string key;     // "permissions.allow[3]"; "" for the whole file
  std::string reason;  // a snake_case code
  friend auto operator<=>(const RefusedSetting&, const RefusedSetting&) = default;
};

// A matter that waits for the user: "local_settings_changed", "project_rules_pending".
struct Notice {
  std::string kind;
  std::optional<std::vector<std::string>> rules;
  std::optional<std::vector<std::string>> handles;
  friend bool operator==(const Notice&, const Notice&) = default;
};

struct UserInstructions {
  std::string text;  // at most kInstructionChars characters, untrimmed
  std::size_t chars = 0;
  bool cut = false;
  std::string starts;  // the first 40 characters
  friend bool operator==(const UserInstructions&, const UserInstructions&) = default;
};

struct ResolvedSettings {
  std::string mode = "ask";
  std::string mode_source = "default";  // "local", "legacy", "user" or "default"
  std::string max_mode = "free";
  std::optional<std::string> mode_capped_by;  // "project" or "policy"
  std::vector<std::string> allow;
  std::string model_tier = "auto";
  std::string model_tier_source = "default";
  std::optional<std::string> assistant;
  bool check = true;
  std::vector<std::string> disabled_skills;
  std::optional<UserInstructions> user_instructions;
  std::vector<RefusedSetting> refused;
  std::vector<Notice> notices;
  // The project layer's allow rules as read, accepted or not: what accepting them records.
  std::vector<std::string> project_allow;
};

// Keys in the record's declared order (mode, mode_source, max_mode, ...); project_allow is not
// part of it.
store::OrderedJson resolved_settings_to_json(const ResolvedSettings& settings);

// Whether a layer of scope "user", "project" or "local" may hold the key (inner key "" for a
// top-level key).
bool key_allowed_in_layer(std::string_view scope, std::string_view key, std::string_view inner);

// One rule, as a JSON value, for a layer of the given scope: its normal form "kind: pattern"
// (backslashes of path patterns turned into "/"), or the code "bad_rule" or "not_allowed_here".
std::expected<std::string, std::string> check_rule_text(const Json& value, std::string_view scope);

// Everything the resolution reads besides the files.
struct LayerInputs {
  std::optional<fs::path> home;    // the program's home folder
  std::optional<fs::path> folder;  // the workspace folder
  std::optional<workspaces::EntryPermissions>
      entry;                                       // the registry entry's settings, if registered
  std::optional<workspaces::FolderRecord> record;  // the folder's record (its seal and digest)
  workspaces::Policy policy;                       // the organisation's policy
};

// The rule checks the store needs for the rule lists it writes.
workspaces::RuleSyntax rule_syntax();

// Never fails: unreadable, damaged or linked-away files and invalid keys are left out and
// listed in `refused`.
ResolvedSettings load_config_layers(const LayerInputs& inputs);

}  // namespace larkspur::policy
