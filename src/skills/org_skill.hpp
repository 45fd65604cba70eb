#pragma once
// An organisation skill as the front end lists it in a command's arguments.

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "skills/discovery.hpp"

namespace larkspur::skills {

// From an object (`handle` required, `description` and `version` optional texts, other keys
// skipped) or an array of one to three texts in that order. Fails with "struct OrgSkill: ...".
std::expected<OrgSkill, std::string> read_org_skill(const nlohmann::json& value);

// The entries that read, in order; the others are left out.
std::vector<OrgSkill> read_org_skills(const nlohmann::json& list);

}  // namespace larkspur::skills
