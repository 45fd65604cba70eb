#pragma once
// The local configuration of the open folder as the front end sees it, the answers to its
// notices, and the commands on one local skill: its text for a turn and its proposal to the
// organisation. The bodies here are what the commands run on the blocking pool.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hub/client.hpp"
#include "skills/discovery.hpp"
#include "store/places.hpp"
#include "store/record_codec.hpp"
#include "store/state_file.hpp"

namespace larkspur::skills {

// The view of one folder (or of none): {home, settings, skills, refused, notices}. `commands`
// are this call's names; the organisation policy is the one stored now. Fails with the
// registry's texts.
std::expected<store::OrderedJson, std::string> resolve_local_config(
    const store::Places& places, const std::optional<std::string>& workspace_id,
    const std::vector<OrgSkill>& org, const std::vector<std::string>& commands);

// Records the user's answer to a notice: "keep_local", "reset_local", "skills_seen",
// "disable_skills" or "accept_project_rules".
std::expected<void, std::string> answer_local_config(const store::Places& places,
                                                     const std::string& workspace_id,
                                                     const std::string& answer,
                                                     const std::vector<std::string>& handles,
                                                     const store::LockOptions& lock = {});

// The local skill of a handle for the folder (or the home folder alone), with the stored policy
// and command names; "/{handle} is not a skill of this folder or of your Larkspur home" when
// there is none, the handle as given.
std::expected<SkillRecord, std::string> find_workspace_skill(
    const store::Places& places, const std::optional<std::string>& workspace_id,
    const std::string& handle);

// {"cut", "files", "handle", "source", "text"} of the skill.
std::expected<nlohmann::json, std::string> local_skill_text(
    const store::Places& places, const std::optional<std::string>& workspace_id,
    const std::string& handle);

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string content;
};

// The body, each part framed by `boundary`; the boundary must not occur in any content.
std::string multipart_body(const std::vector<FormPart>& parts, const std::string& boundary);

// A boundary that occurs in none of the parts' contents.
std::string choose_boundary(const std::vector<FormPart>& parts);

// The parts of a proposal: "archive" ({handle}.tar.gz, application/gzip) and "proposal" (the
// proposal record as compact JSON).
std::vector<FormPart> proposal_parts(const std::string& package, const nlohmann::json& meta);

struct Proposal {
  std::string package;  // the skill's tar.gz
  nlohmann::json meta;  // {"description", "handle", "source"}
};

// The skill found and packed; its texts when it can't be.
std::expected<Proposal, std::string> pack_proposal(const store::Places& places,
                                                   const std::optional<std::string>& workspace_id,
                                                   const std::string& handle);

// POST "/skills/proposals" with the two parts; the Hub's answer as JSON, or the text of its
// error ("stream: ..." for an answer that is no JSON).
std::expected<nlohmann::json, std::string> post_proposal(const hub::HubClient& client,
                                                         const Proposal& proposal);

}  // namespace larkspur::skills
