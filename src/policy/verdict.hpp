#pragma once
// The permission verdict of one client call: run it (and under which setting), show the user an
// approval card first, refuse it, or answer it at once. The same function judges the answer to a
// card when the call comes back with a consent.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "policy/rules.hpp"
#include "policy/session_memory.hpp"

namespace larkspur::policy {

using Json = nlohmann::json;

// What an allowed call runs under. No call runs in a command sandbox on this system; `free` marks
// a call allowed because its chat is Fully free.
enum class SandboxSetting { none, free };

struct Allowed {
  std::string reason;  // "free", "mode", "policy", "rule" or "user"
  SandboxSetting sandbox = SandboxSetting::none;
  // For cmd.check: the command line the verdict judged. The check runs exactly this line, so a
  // project whose check command changed after the card was shown cannot slip another one in.
  std::optional<std::string> check_command;
};

struct Ask {
  std::string kind;
  std::string subject;
  std::string rule;  // the suggested rule; "" when no rule can allow the call
  bool sandboxed = false;
};

struct Refused {
  std::string text;
};

// A ready tool result ({"ok": ..., ...}) returned without running the tool.
struct Answered {
  Json result;
};

using Verdict = std::variant<Allowed, Ask, Refused, Answered>;

enum class Mode { ask, accept_edits, workspace, free };

std::string_view mode_text(Mode mode);

struct ClientCallRequest {
  std::string workspace_id;
  std::string session_id;
  std::string kind;
  Json args = Json::object();
  std::optional<std::string> consent;  // "once" or a rule text, answering a card
};

// The workspace's resolved permission settings.
struct WorkspacePolicy {
  std::string mode = "ask";
  std::vector<std::string> rules;
  // The workspace's effective cap. A Fully free chat counts as free only where the cap is "free".
  std::string max_mode = "free";
};

// Saves a rule chosen on a card: true when saved, false when the workspace is not registered
// (nothing saved), or the error text.
using SaveRule = std::function<std::expected<bool, std::string>(std::string_view rule_text)>;

// What the verdict needs of the project check to judge cmd.check.
struct CheckProbe {
  // The canonical folder, or the folder check's failure as a tool result.
  std::function<std::expected<std::filesystem::path, Json>(const std::filesystem::path& folder)>
      folder_available;
  // The line cmd.check would run, or nullopt when it would not run.
  std::function<std::optional<std::string>(const std::filesystem::path& folder, const Json& args,
                                           bool check)>
      command_line;
};

// The tool's answer to a call it would refuse whatever the user says (a write to the folder's
// own settings, or through a link that leads out of the folder), or nullopt.
using RefusalBeforeAsking =
    std::function<std::optional<Json>(std::string_view kind, const Json& args)>;

struct VerdictContext {
  SandboxSetting sandbox = SandboxSetting::none;
  std::filesystem::path folder;
  bool check = true;
  SaveRule save_rule;
  CheckProbe check_probe;
  // Asked before a card is shown or its answer judged: such a call is answered at once.
  RefusalBeforeAsking refusal_before_asking;
  SessionMemory* memory = &process_session_memory();
};

inline constexpr std::string_view kNoCardShown =
    "no card asked about this call: a consent answers the card the app showed for it";
inline constexpr std::string_view kAskedEachTime =
    "this call is asked about each time: it can't be allowed for good";

// Never fails: every problem is a Refused or Answered verdict.
Verdict decide_call_permission(const ClientCallRequest& call, const WorkspacePolicy& policy,
                               const VerdictContext& context);

// Free when the chat is Fully free and the cap allows free; else the mode text's mode (ask for
// any unknown text).
Mode call_mode(const FreeSessions& free_sessions, std::string_view session_id,
               std::string_view mode_text, std::string_view max_mode);

struct KindPolicy {
  bool allowed = false;
  std::string reason;      // when allowed
  std::string suggestion;  // when not: the rule a card offers, "" for none
};

KindPolicy kind_policy(Mode mode, const std::vector<Rule>& rules, std::string_view kind,
                       std::string_view subject);

// The rule a card offers for this call, or "" when no rule may allow it.
std::string suggest_rule(std::string_view kind, std::string_view subject);

// The rules that parse, in order; the others are skipped without a word.
std::vector<Rule> parse_rules(const std::vector<std::string>& texts);

}  // namespace larkspur::policy
