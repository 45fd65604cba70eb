#pragma once
// Reading a local skill's files: its SKILL.md text for the chat, one of its listed files for the
// agent, and the record of an organisation skill whose package lies in the cache. Each call
// reads the disk afresh; what is read must still be inside the skill's folder once links are
// followed, and a regular file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "skills/discovery.hpp"
#include "tools/call_outcome.hpp"

namespace larkspur::skills {

inline constexpr std::size_t kSkillTextChars = 12'000;
inline constexpr std::size_t kSkillFileChars = 16'000;

// The decoded SKILL.md, or "/{handle} ..." texts.
std::expected<std::string, std::string> read_skill_md_text(const SkillRecord& skill);

// {"cut", "files", "handle", "source", "text"}: the first 12,000 characters and the first 100
// files.
std::expected<nlohmann::json, std::string> build_local_skill_text(const SkillRecord& skill);

// One of the skill's listed files (SKILL.md when `file` is absent or blank) for the agent:
// {"cut", "size", "text"}, a refusal (secret, not listed, a link out) or a failure (reading).
tools::CallOutcome read_skill_file(const SkillRecord& skill,
                                   const std::optional<std::string>& file);

// The record of an organisation skill unpacked in `folder`; only its declared interpreters come
// from its front matter. Fails with the text shown as it stands.
std::expected<SkillRecord, std::string> read_org_cached_skill(const fs::path& folder,
                                                              const std::string& handle,
                                                              const std::string& version);

}  // namespace larkspur::skills
