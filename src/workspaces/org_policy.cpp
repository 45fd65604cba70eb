/*
 * Checks policy JSON member by member and keeps the accepted policy and a list of command names in
 * process-wide variables. Parsing touches no shared state, so a Policy can be built with
 * read_policy first and then handed to store_org_policy. Each of the two values has its own mutex
 * and failure flag, so a broken name list leaves the policy usable. Readers get copies made under
 * the mutex, which later stores can't change.
 */
#include "workspaces/org_policy.hpp"

#include <mutex>

namespace larkspur::workspaces {
namespace {

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

// A copy that throws (out of memory) half-way leaves the value broken: the lock is then marked,
// writers fail and readers fall back to the empty value.
std::mutex org_mutex;
bool org_poisoned = false;
std::optional<Policy> org_policy;
std::mutex names_mutex;
bool names_poisoned = false;
std::vector<std::string> names;

std::string describe(std::string_view member, std::string_view want, const store::Json& got) {
  return "struct Policy: invalid type for `" + std::string(member) +
         "`: " + std::string(store::json_type_name(got)) + ", expected " + std::string(want);
}

// The numbers follow the keys array in read_policy: 0 is skill_sources, 1 is project_rules and
// anything else is max_mode, so the two must change together.
std::expected<void, std::string> read_member(Policy& p, int which, const store::Json& v) {
  if (v.is_null()) return {};
  if (which == 0) {
    if (!v.is_array()) return std::unexpected(describe("skill_sources", "a sequence", v));
    // Built apart and moved in at the end, so ["a", 5] fails without leaving a half-filled
    // skill_sources.
    std::vector<std::string> list;
    for (const auto& e : v) {
      if (!e.is_string()) return std::unexpected(describe("skill_sources", "a string", e));
      list.push_back(e.get<std::string>());
    }
    p.skill_sources = std::move(list);
    return {};
  }
  std::string_view name = which == 1 ? "project_rules" : "max_mode";
  if (!v.is_string()) return std::unexpected(describe(name, "a string", v));
  (which == 1 ? p.project_rules : p.max_mode) = v.get<std::string>();
  return {};
}

}  // namespace

std::expected<Policy, std::string> read_policy(const store::Json& value) {
  static constexpr std::string_view keys[] = {"skill_sources", "project_rules", "max_mode"};
  Policy p;
  if (value.is_object()) {
    // Lookup follows the keys array, so of two bad members the one earlier there is reported.
    // Unknown keys are ignored.
    for (int i = 0; i < 3; ++i) {
      auto it = value.find(keys[i]);
      if (it == value.end()) continue;
      if (auto r = read_member(p, i, *it); !r) return std::unexpected(r.error());
    }
    return p;
  }
  if (value.is_array()) {
    if (value.size() > 3)
      return std::unexpected("struct Policy: invalid length " + std::to_string(value.size()) +
                             ", expected at most 3 elements");
    // A short array leaves the rest absent: [null, "off"] sets project_rules alone.
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto r = read_member(p, static_cast<int>(i), value[i]); !r)
        return std::unexpected(r.error());
    return p;
  }
  return std::unexpected("invalid type: " + std::string(store::json_type_name(value)) +
                         ", expected struct Policy");
}

std::expected<void, std::string> store_org_policy(Policy policy) {
  std::lock_guard lock(org_mutex);
  if (org_poisoned) return std::unexpected(std::string(kPoisoned));
  try {
    org_policy = std::move(policy);
  } catch (...) {
    // Set while the mutex is still held, so the next caller sees it; nothing here clears it again.
    org_poisoned = true;
    throw;
  }
  return {};
}

Policy current_org_config() {
  std::lock_guard lock(org_mutex);
  if (org_poisoned) return Policy{};
  return org_policy.value_or(Policy{});
}

std::expected<void, std::string> store_command_names(const std::vector<std::string>& list) {
  if (list.empty()) return {};
  std::lock_guard lock(names_mutex);
  if (names_poisoned) return std::unexpected(std::string(kPoisoned));
  try {
    names = list;
  } catch (...) {
    names_poisoned = true;
    throw;
  }
  return {};
}

std::vector<std::string> command_names() {
  std::lock_guard lock(names_mutex);
  if (names_poisoned) return {};
  return names;
}

}  // namespace larkspur::workspaces
