#pragma once
// One change of a workspace's permission settings, the settings a registry entry carries, and
// the rule syntax checks that the permission policy supplies (this area does not know the rule
// kinds; the policy area hands its parser in).

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspur::workspaces {

struct SetMode {
  std::string mode;
};
struct AddRule {
  std::string rule;
};
struct RemoveRule {
  std::string rule;
};
struct SetCheck {
  bool on = true;
};
struct DisableSkills {
  std::vector<std::string> handles;
};
using WorkspaceEdit = std::variant<SetMode, AddRule, RemoveRule, SetCheck, DisableSkills>;

// A snapshot of the permission settings kept in a registry entry.
struct EntryPermissions {
  std::vector<std::string> rules;  // each in the normal form "kind: pattern"
  std::string mode;
  bool check = true;

  bool operator==(const EntryPermissions&) const = default;
};

// The permission policy's rule checks, handed in by whoever wires the commands.
struct RuleSyntax {
  // A rule text to its normal form "kind: pattern", or the parser's error text
  // ("a rule is `kind: pattern`, like `cmd.run: pnpm test*`", ...).
  std::function<std::expected<std::string, std::string>(std::string_view rule)> parse_rule;
  // One rule as a JSON value, for a settings layer ("local"), to its normal form, or a refusal
  // code ("bad_rule", "not_allowed_here").
  std::function<std::expected<std::string, std::string>(const nlohmann::json& rule,
                                                        std::string_view layer)>
      check_rule_text;
};

}  // namespace larkspur::workspaces
