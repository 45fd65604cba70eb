/*
 * Gathers the state of one open folder into a JSON view, records the user's answers about it, and
 * sends one of its skills to the Hub. The functions that take places first resolve the workspace
 * context, which supplies the home folder, the open folder, its settings and its record; a failure
 * there is returned unchanged. Answers go into the workspace settings or the folder's record,
 * under the caller's lock options. A proposal takes two calls: pack_proposal finds and packs the
 * skill, then post_proposal wraps the result as a multipart form and reads the reply. Nothing is
 * kept here between calls.
 */
#include "skills/local_config.hpp"

#include <algorithm>
#include <system_error>

#include "hub/transport.hpp"
#include "policy/workspace_calls.hpp"
#include "skills/skill_package.hpp"
#include "skills/skill_text.hpp"
#include "store/random.hpp"
#include "workspaces/folder_records.hpp"
#include "workspaces/local_settings.hpp"
#include "workspaces/org_policy.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::skills {
namespace {

using store::OrderedJson;

// Absent members are left out, not written as null, so a reader has to test whether the key is
// there.
OrderedJson home_to_json(const store::Home& h) {
  OrderedJson j = OrderedJson::object();
  if (h.home) j["home"] = *h.home;
  if (h.from) j["from"] = *h.from;
  if (h.warning) j["warning"] = *h.warning;
  if (h.error) j["error"] = *h.error;
  return j;
}

// Passes a missing home on as nullopt, which discovery accepts as having no home folder.
std::optional<fs::path> home_of(const store::Home& h) {
  if (!h.home) return std::nullopt;
  return fs::path(*h.home);
}

}  // namespace

std::expected<OrderedJson, std::string> resolve_local_config(
    const store::Places& places, const std::optional<std::string>& workspace_id,
    const std::vector<OrgSkill>& org, const std::vector<std::string>& commands) {
  auto context = policy::resolve_workspace_context(
      places, workspace_id ? std::optional<std::string_view>(*workspace_id) : std::nullopt);
  if (!context) return std::unexpected(context.error());
  // A folder without a record counts as one where no skill has been shown yet.
  const std::vector<std::string> seen =
      context->record ? context->record->skills_seen : std::vector<std::string>{};
  auto found = discover_skills(home_of(context->home), context->folder, org,
                               workspaces::current_org_config(), context->settings.disabled_skills,
                               commands, seen);

  std::vector<policy::Notice> notices = context->settings.notices;
  notices.insert(notices.end(), found.notices.begin(), found.notices.end());
  // The sort must be stable: within one kind, notices from the settings stay ahead of those from
  // discovery. Settings kinds "b", "a" and a discovery kind "a" come out as "a" (settings), "a"
  // (discovery), "b".
  std::ranges::stable_sort(notices, {}, &policy::Notice::kind);

  OrderedJson view;
  view["home"] = home_to_json(context->home);
  view["settings"] = policy::resolved_settings_to_json(context->settings);
  OrderedJson skills = OrderedJson::array();
  for (const auto& s : found.skills)
    skills.push_back(skill_record_to_json(s));
  view["skills"] = std::move(skills);
  OrderedJson refused = OrderedJson::array();
  for (const auto& r : found.refused)
    refused.push_back(refused_skill_to_json(r));
  view["refused"] = std::move(refused);
  OrderedJson all = OrderedJson::array();
  for (const auto& n : notices)
    all.push_back(notice_to_json(n));
  view["notices"] = std::move(all);
  return view;
}

// The checks run from general to particular: context, open folder, home folder, canonical path,
// and only then the answer word. The first that fails decides the error text, and nothing has been
// written by then.
std::expected<void, std::string> answer_local_config(const store::Places& places,
                                                     const std::string& workspace_id,
                                                     const std::string& answer,
                                                     const std::vector<std::string>& handles,
                                                     const store::LockOptions& lock) {
  auto context = policy::resolve_workspace_context(places, workspace_id);
  if (!context) return std::unexpected(context.error());
  if (!context->folder) return std::unexpected(std::string(workspaces::kNoLongerOpen));
  // Every answer needs the home folder, so none is looked at without one: turning skills off
  // fails here too, before its settings edit could give its own "... to keep that in".
  if (!context->home.home)
    return std::unexpected(std::string("this computer has no Larkspur home folder"));
  const fs::path home(*context->home.home);
  std::error_code ec;
  // Resolves links, so the calls below get the folder's real path; it also fails when the folder
  // no longer exists. The error_code keeps that failure from throwing.
  const fs::path folder = fs::canonical(*context->folder, ec);
  if (ec) return std::unexpected(context->folder->string() + ": " + ec.message());

  if (answer == "keep_local") return workspaces::accept_local_settings(home, folder, lock);
  if (answer == "reset_local") return workspaces::reset_local_settings(home, folder, lock);
  if (answer == "skills_seen")
    return workspaces::update_folder_skills_seen(home, folder, handles, std::nullopt, lock);
  if (answer == "disable_skills") {
    // The settings edit goes first, and the handles are marked as seen only once it has succeeded.
    // A failed edit therefore leaves them unmarked.
    auto edited = workspaces::edit_workspace_settings(
        places, workspace_id, workspaces::DisableSkills{handles}, policy::rule_syntax(), lock);
    if (!edited) return std::unexpected(edited.error());
    return workspaces::update_folder_skills_seen(home, folder, handles, std::nullopt, lock);
  }
  if (answer == "accept_project_rules") {
    // The rules recorded are the ones just resolved for the folder; `handles` isn't used for this
    // answer. With no rules the call succeeds without touching the record.
    const auto& rules = context->settings.project_allow;
    if (rules.empty()) return {};
    return workspaces::update_folder_project_rules(home, folder, rules, std::nullopt, lock);
  }
  // Comes after the folder checks, so a closed folder is reported before an unknown answer word.
  return std::unexpected(answer + ": not an answer to a local config notice");
}

std::expected<SkillRecord, std::string> find_workspace_skill(
    const store::Places& places, const std::optional<std::string>& workspace_id,
    const std::string& handle) {
  auto context = policy::resolve_workspace_context(
      places, workspace_id ? std::optional<std::string_view>(*workspace_id) : std::nullopt);
  if (!context) return std::unexpected(context.error());
  // The policy and command names are read afresh on each call, whereas resolve_local_config gets
  // its command names from the caller.
  const workspaces::Policy policy = workspaces::current_org_config();
  const std::vector<std::string> names = workspaces::command_names();
  auto found = find_local_skill(handle, home_of(context->home), context->folder, policy,
                                context->settings.disabled_skills, names);
  if (!found)
    return std::unexpected("/" + handle +
                           " is not a skill of this folder or of your Larkspur home");
  return std::move(*found);
}

// Keeps the lookup's error text as it is, so a missing skill reads the same here as in
// pack_proposal.
std::expected<nlohmann::json, std::string> local_skill_text(
    const store::Places& places, const std::optional<std::string>& workspace_id,
    const std::string& handle) {
  auto skill = find_workspace_skill(places, workspace_id, handle);
  if (!skill) return std::unexpected(skill.error());
  return build_local_skill_text(*skill);
}

// For boundary B and one part "a" with content "x", the lines are "--B", the Content-Disposition
// header, an empty line, "x" and "--B--", each ended by CR LF. Names are written into the quoted
// header values as they stand, so they must hold no quotes or line breaks.
std::string multipart_body(const std::vector<FormPart>& parts, const std::string& boundary) {
  std::string body;
  for (const auto& p : parts) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.file_name) body += "; filename=\"" + *p.file_name + "\"";
    body += "\r\n";
    if (p.content_type) body += "Content-Type: " + *p.content_type + "\r\n";
    body += "\r\n";
    body += p.content;
    // This line break belongs to the delimiter that follows, not to the content, so a receiver
    // gets the part's bytes back exactly, binary ones included.
    body += "\r\n";
  }
  // The trailing "--" marks the end of the form. With no parts, the body is this line alone.
  body += "--" + boundary + "--\r\n";
  return body;
}

std::string choose_boundary(const std::vector<FormPart>& parts) {
  for (;;) {
    // A boundary found inside a content would end that part early, so a clash draws a new one. The
    // parts must be final before this runs, as a later change could bring the boundary in.
    std::string boundary = "larkspur-" + store::random_hex(16);
    const bool clash = std::ranges::any_of(
        parts, [&](const FormPart& p) { return p.content.find(boundary) != std::string::npos; });
    if (!clash) return boundary;
  }
}

std::vector<FormPart> proposal_parts(const std::string& package, const nlohmann::json& meta) {
  const auto handle = meta.find("handle");
  // A handle is a name of a-z, 0-9 and "-", so it needs no quoting inside the header.
  const std::string stem =
      handle != meta.end() && handle->is_string() ? handle->get<std::string>() : "skill";
  // The archive is sent as a file with its own type; the record has neither a file name nor a
  // type, which makes it a plain form field. The package is copied, so the caller's proposal stays
  // usable.
  return {
      FormPart{"archive", stem + ".tar.gz", "application/gzip", package},
      FormPart{"proposal", std::nullopt, std::nullopt, meta.dump()},
  };
}

std::expected<Proposal, std::string> pack_proposal(const store::Places& places,
                                                   const std::optional<std::string>& workspace_id,
                                                   const std::string& handle) {
  auto skill = find_workspace_skill(places, workspace_id, handle);
  if (!skill) return std::unexpected(skill.error());
  auto package = pack_skill_tarball(*skill);
  if (!package) return std::unexpected(package.error());
  // The archive and its description are made from the same skill record, so both speak of the same
  // lookup.
  return Proposal{std::move(*package), skill_proposal_meta(*skill)};
}

std::expected<nlohmann::json, std::string> post_proposal(const hub::HubClient& client,
                                                         const Proposal& proposal) {
  auto parts = proposal_parts(proposal.package, proposal.meta);
  // One boundary serves both the body and the Content-Type header; a receiver can't split the
  // parts unless the two agree.
  const std::string boundary = choose_boundary(parts);
  auto url = hub::build_hub_url(client.base(), "/skills/proposals");
  if (!url) return std::unexpected(store::client_error_display(url.error()));
  hub::TransportRequest request;
  request.method = hub::HubMethod::Post;
  request.url = std::move(*url);
  request.body = multipart_body(parts, boundary);
  request.content_type = "multipart/form-data; boundary=" + boundary;
  request.accept = "application/json";
  auto result = hub::perform_hub_exchange(client, request);
  if (!result) return std::unexpected(store::client_error_display(result.error()));
  // An exchange can deliver a status and still break off while the body arrives. The status is
  // checked first, so an error status wins over the "stream: " text, and the partial body is
  // withheld from that check.
  const bool broke = result->end == hub::TransportEnd::failed;
  if (auto error = hub::check_hub_status(result->status, result->final_url,
                                         broke ? std::string_view() : result->body))
    return std::unexpected(store::client_error_display(*error));
  if (broke) return std::unexpected("stream: " + result->error);
  // The last argument turns exceptions off: bad JSON, an empty body included, comes back as a
  // discarded value and is tested below.
  auto parsed = nlohmann::json::parse(result->body, nullptr, false);
  if (parsed.is_discarded())
    return std::unexpected(std::string("stream: the Hub's answer is not JSON"));
  return parsed;
}

}  // namespace larkspur::skills
