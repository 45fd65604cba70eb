#pragma once
// An organisation skill fetched for a run: the policy's source switch, the account's
// organisation, the package of the asked version from the cache or the Hub (pinned by version and
// digest), the user's yes for exactly that version, and the stored skill read back. Reached only
// by the skill run, which is switched off in this version.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "hub/client.hpp"
#include "hub/transport.hpp"
#include "policy/session_memory.hpp"
#include "skills/discovery.hpp"
#include "skills/org_cache.hpp"
#include "store/home.hpp"
#include "tools/blocking_pool.hpp"

namespace larkspur::skills {

using Json = nlohmann::json;

inline constexpr std::size_t kOrgPackageMaxBytes = 5'242'880;

// The Hub client for a request (the saved address and the keyring's token), or its text.
using HubClientSource = std::function<std::expected<hub::HubClient, std::string>()>;

struct OrgFetchServices {
  HubClientSource hub;
  PackageUnpacker unpack = unpack_tar_gz;
  std::function<store::Home()> home = store::app_home_dir;
  tools::BlockingPool* pool = &tools::blocking_pool();
  policy::CardMemory* cards = &policy::process_session_memory().cards;
};

struct OrgFetchRequest {
  std::string workspace_id;
  std::string session_id;
  Json args;  // the call's arguments, for its fingerprint
  std::string handle;
  std::string script;
  std::string version;  // "" when the call names none
  std::optional<std::string> consent;
};

// Ready (a record), finished (a client-call answer to return as it is), or an error text.
struct OrgFetchOutcome {
  enum class Kind { ready, finished, error };
  Kind kind = Kind::error;
  SkillRecord record;
  Json answer;
  std::string error;
};

OrgFetchOutcome fetch_org_skill(const OrgFetchRequest& request, const OrgFetchServices& services);

// The card that asks the user about one version of an organisation skill.
Json org_skill_consent_card(const std::string& handle, const std::string& version,
                            const std::string& org_name, const std::string& script);

// A header's value when every byte is visible ASCII or a tab, trimmed; "" otherwise or when
// missing. Names compare without regard to ASCII case.
std::string header_value(const hub::TransportHeaders& headers, std::string_view name);

// application/x-www-form-urlencoded.
std::string form_encode(std::string_view text);

}  // namespace larkspur::skills
