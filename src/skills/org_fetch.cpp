#include "skills/org_fetch.hpp"

#include <charconv>

#include "policy/subjects.hpp"
#include "skills/org_approvals.hpp"
#include "skills/skill_text.hpp"
#include "store/ascii_text.hpp"
#include "tools/call_outcome.hpp"
#include "workspaces/org_policy.hpp"

namespace larkspur::skills {
namespace {

using store::client_error_display;
using store::ClientError;

OrgFetchOutcome finished(Json answer) {
  OrgFetchOutcome o;
  o.kind = OrgFetchOutcome::Kind::finished;
  o.answer = std::move(answer);
  return o;
}
OrgFetchOutcome refused(std::string text) {
  return finished(tools::outcome_to_json(tools::CallOutcome::refused(std::move(text))));
}
OrgFetchOutcome failed(std::string text) {
  return finished(tools::outcome_to_json(tools::CallOutcome::failed(std::move(text))));
}
OrgFetchOutcome error(std::string text) {
  OrgFetchOutcome o;
  o.error = std::move(text);
  return o;
}

using store::ascii_lower;

struct Package {
  std::string bytes;
  std::string version;
  std::string digest;
};

// GET the package of one version, its body cut off past the limit.
std::expected<Package, ClientError> download_package(const hub::HubClient& client,
                                                     const std::string& handle,
                                                     const std::string& version) {
  auto path = hub::hub_path("/kob/skills/{}/package", {handle});
  if (!path) return std::unexpected(path.error());
  auto url = hub::build_hub_url(client.base(), *path);
  if (!url) return std::unexpected(url.error());
  hub::TransportRequest request;
  request.url = *url + "?version=" + form_encode(version);
  request.stream = true;
  hub::TransportHeaders headers;
  Package package;
  bool too_large = false;
  hub::TransportHooks hooks;
  hooks.on_headers = [&](const hub::TransportHeaders& h) { headers = h; };
  hooks.on_body = [&](std::string_view piece) {
    // An announced length past the limit stops the answer before any of it is kept.
    std::uint64_t announced = 0;
    const std::string length = header_value(headers, "content-length");
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), announced);
    if ((ec == std::errc() && announced > kOrgPackageMaxBytes) ||
        package.bytes.size() + piece.size() > kOrgPackageMaxBytes) {
      too_large = true;
      return false;
    }
    package.bytes.append(piece);
    return true;
  };
  auto result = hub::perform_hub_exchange(client, request, hooks);
  if (!result) return std::unexpected(result.error());
  if (auto e = hub::check_hub_status(result->status, result->final_url, result->body))
    return std::unexpected(*e);
  if (too_large) return std::unexpected(ClientError::too_large("the package is over 5 MB"));
  if (result->end == hub::TransportEnd::failed)
    return std::unexpected(ClientError::stream(result->error));
  package.version = header_value(result->headers, "x-skill-version");
  package.digest = header_value(result->headers, "x-skill-sha256");
  return package;
}

}  // namespace

std::string header_value(const hub::TransportHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (ascii_lower(k) != ascii_lower(name)) continue;
    for (unsigned char c : v)
      if (!(c == '\t' || (c >= 32 && c <= 126))) return {};
    std::string_view t = v;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
      t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
      t.remove_suffix(1);
    return std::string(t);
  }
  return {};
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Json org_skill_consent_card(const std::string& handle, const std::string& version,
                            const std::string& org_name, const std::string& script) {
  const std::string place = org_name.empty() ? "your organization" : org_name;
  return Json{
      {"ok", false},
      {"error",
       {{"kind", "ask"},
        {"for", "skill.version"},
        {"message", "Run scripts of your organization's skill /" + handle + " v" + version +
                        "? Published in " + place +
                        ". It runs on this computer under your permission mode: waiting for the "
                        "user's yes"},
        {"rule", ""},
        {"sandboxed", false},
        {"subject", "org:" + handle + "/" + script},
        {"handle", handle},
        {"version", version},
        {"org", place}}}};
}

OrgFetchOutcome fetch_org_skill(const OrgFetchRequest& r, const OrgFetchServices& s) {
  const workspaces::Policy policy = workspaces::current_org_config();
  if (policy.skill_sources &&
      std::ranges::find(*policy.skill_sources, "org") == policy.skill_sources->end())
    return refused("your organization's policy turns its skills off");
  const store::Home h = s.home();
  if (!h.home) return refused("this computer has no Larkspur home folder for the skill's scripts");
  const fs::path home(*h.home);
  if (!s.hub) return error("settings: not configured");
  auto client = s.hub();
  if (!client) return error(client.error());

  auto account = hub::send_hub_request(*client, "GET", "/kob/account", std::nullopt);
  if (!account) return failed(client_error_display(account.error()));
  const Json* uuid = nullptr;
  if (account->is_object()) {
    auto ptr = Json::json_pointer("/org/uuid");
    if (account->contains(ptr)) uuid = &(*account)[ptr];
  }
  if (!uuid || !uuid->is_string())
    return refused("choose a Velmor organization first (Settings, Velmor account)");
  const std::string org = uuid->get<std::string>();
  std::string org_name;
  if (auto ptr = Json::json_pointer("/org/name");
      account->contains(ptr) && (*account)[ptr].is_string())
    org_name = (*account)[ptr].get<std::string>();

  auto cached = s.pool->run([&] { return list_org_skill_cache(home, org, r.handle, r.version); });
  if (!cached) return error(cached.error());
  fs::path folder;
  std::string digest;
  if (*cached) {
    folder = (*cached)->folder;
    digest = (*cached)->sha256;
  } else {
    const std::string label = "/" + r.handle + " " + r.version + ": ";
    auto package = download_package(*client, r.handle, r.version);
    if (!package) return failed(label + client_error_display(package.error()));
    if (package->version != r.version)
      return refused("/" + r.handle + ": the Hub served version " + package->version + ", not " +
                     r.version);
    auto stored = s.pool->run([&] {
      return cache_org_skill_package(home, org, r.handle, r.version, package->digest,
                                     package->bytes, s.unpack);
    });
    if (!stored) return error(stored.error());
    if (!*stored) return finished(tools::outcome_to_json(stored->error()));
    folder = **stored;
    digest = ascii_lower(package->digest);
  }

  if (!is_org_skill_approved(home, org, r.handle, r.version, digest)) {
    const std::uint64_t fp =
        policy::call_fingerprint(r.workspace_id, r.session_id, "skill.version", r.args);
    std::string consent = r.consent.value_or("");
    const auto first = consent.find_first_not_of(" \t\r\n");
    consent = first == std::string::npos
                  ? ""
                  : consent.substr(first, consent.find_last_not_of(" \t\r\n") - first + 1);
    if (consent != "version") {
      s.cards->record_shown(fp);
      return finished(org_skill_consent_card(r.handle, r.version, org_name, r.script));
    }
    const auto shown = s.cards->take_mark(fp);
    if (!shown) return error("no card asked about this version: its yes answers the card shown");
    if (auto ok = approve_org_skill(home, org, r.handle, r.version, digest); !ok) {
      // Not the user's answer but our failure to keep it: the card may be answered again.
      s.cards->put_back(fp, *shown);
      return error(ok.error());
    }
  }

  auto read = s.pool->run([&] { return read_org_cached_skill(folder, r.handle, r.version); });
  if (!read) return error(read.error());
  if (!*read) return failed(read->error());
  OrgFetchOutcome out;
  out.kind = OrgFetchOutcome::Kind::ready;
  out.record = std::move(**read);
  return out;
}

}  // namespace larkspur::skills
