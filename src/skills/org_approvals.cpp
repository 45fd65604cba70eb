#include "skills/org_approvals.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include "store/ascii_text.hpp"

namespace larkspur::skills {
namespace {

using store::ascii_lower;

bool text_equals(const nlohmann::json& element, const char* key, const std::string& want,
                 bool ignore_case) {
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return false;
  const auto& got = it->get_ref<const std::string&>();
  return ignore_case ? ascii_lower(got) == ascii_lower(want) : got == want;
}

std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

fs::path org_skills_file(const fs::path& home) {
  return home / "state" / "org-skills.json";
}

bool approval_matches(const nlohmann::json& element, const std::string& org,
                      const std::string& handle, const std::string& version,
                      const std::string& sha256) {
  return element.is_object() && text_equals(element, "org", org, false) &&
         text_equals(element, "handle", handle, false) &&
         text_equals(element, "version", version, false) &&
         text_equals(element, "sha256", sha256, true);
}

bool is_org_skill_approved(const fs::path& home, const std::string& org, const std::string& handle,
                           const std::string& version, const std::string& sha256) {
  std::ifstream in(org_skills_file(home), std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  // The JSON reader would pass over a byte-order mark; this file's reader does not.
  if (bytes.starts_with("\xEF\xBB\xBF")) return false;
  auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto approved = doc.find("approved");
  if (approved == doc.end() || !approved->is_array()) return false;
  for (const auto& element : *approved)
    if (approval_matches(element, org, handle, version, sha256)) return true;
  return false;
}

std::expected<void, std::string> add_org_skill_approval(
    const fs::path& file, const std::string& org, const std::string& handle,
    const std::string& version, const std::string& sha256, std::optional<std::uint64_t> now,
    const store::LockOptions& lock) {
  const std::uint64_t at = now.value_or(now_seconds());
  return store::edit_state_file(
      file, true,
      [&](store::OrderedJson& doc) -> std::expected<void, std::string> {
        if (!doc.contains("version")) doc["version"] = 1;
        auto& approved = doc["approved"];
        if (!approved.is_array()) approved = store::OrderedJson::array();
        store::OrderedJson element;
        element["org"] = org;
        element["handle"] = handle;
        element["version"] = version;
        element["sha256"] = ascii_lower(sha256);
        element["at"] = at;
        approved.push_back(std::move(element));
        return {};
      },
      lock);
}

std::expected<void, std::string> approve_org_skill(const fs::path& home, const std::string& org,
                                                   const std::string& handle,
                                                   const std::string& version,
                                                   const std::string& sha256,
                                                   const store::LockOptions& lock) {
  if (is_org_skill_approved(home, org, handle, version, sha256)) return {};
  return add_org_skill_approval(org_skills_file(home), org, handle, version, sha256, std::nullopt,
                                lock);
}

}  // namespace larkspur::skills
