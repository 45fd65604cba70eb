#pragma once
// The organisation's policy and the front end's own command names, as the front end last handed
// them over. One of each per process, kept in memory only.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "store/record_codec.hpp"

namespace larkspur::workspaces {

struct Policy {
  std::optional<std::vector<std::string>> skill_sources;  // absent: every source allowed
  std::optional<std::string> project_rules;               // "off" refuses project rules
  std::optional<std::string> max_mode;                    // highest permission mode allowed

  bool operator==(const Policy&) const = default;
};

// An object (keys in any order, null = absent) or an array of at most three values in the order
// skill_sources, project_rules, max_mode. Fails with the reader's text ("struct Policy: ...").
std::expected<Policy, std::string> read_policy(const store::Json& value);

// Replaces the stored policy. Fails with "poisoned lock: another task failed inside".
std::expected<void, std::string> store_org_policy(Policy policy);

// The stored policy; the all-absent one before the first store or under a poisoned lock.
Policy current_org_config();

// Replaces the stored names when `names` holds at least one; an empty list changes nothing.
std::expected<void, std::string> store_command_names(const std::vector<std::string>& names);

// The stored names; empty under a poisoned lock.
std::vector<std::string> command_names();

}  // namespace larkspur::workspaces
