#pragma once
// The organisation skills the user allowed to run on this computer: <home>/state/org-skills.json,
// one approval per organisation, handle, version and package digest, only ever appended. Other
// running copies change the file too, so every change is made under its lock file. Reached only
// by the skill run, which is switched off in this version.

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "store/state_file.hpp"

namespace larkspur::skills {

namespace fs = std::filesystem;

// <home>/state/org-skills.json.
fs::path org_skills_file(const fs::path& home);

// One element of `approved`: org, handle and version equal byte for byte, sha256 equal ignoring
// ASCII case; a missing or non-text member never matches.
bool approval_matches(const nlohmann::json& element, const std::string& org,
                      const std::string& handle, const std::string& version,
                      const std::string& sha256);

// Whether the file holds a matching approval. Every problem with the file reads as false.
bool is_org_skill_approved(const fs::path& home, const std::string& org, const std::string& handle,
                           const std::string& version, const std::string& sha256);

// Appends {org, handle, version, sha256 (lower-cased), at} under the file's lock, keeping every
// other member in its place. `now` stands in for the clock (seconds since 1970) in tests.
std::expected<void, std::string> add_org_skill_approval(
    const fs::path& file, const std::string& org, const std::string& handle,
    const std::string& version, const std::string& sha256, std::optional<std::uint64_t> now = {},
    const store::LockOptions& lock = {});

// Nothing when already approved; else add_org_skill_approval on the home folder's file.
std::expected<void, std::string> approve_org_skill(const fs::path& home, const std::string& org,
                                                   const std::string& handle,
                                                   const std::string& version,
                                                   const std::string& sha256,
                                                   const store::LockOptions& lock = {});

}  // namespace larkspur::skills
