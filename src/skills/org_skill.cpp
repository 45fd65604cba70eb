#include "skills/org_skill.hpp"

#include "store/record_codec.hpp"

namespace larkspur::skills {

std::expected<OrgSkill, std::string> read_org_skill(const nlohmann::json& value) {
  constexpr const char* kName = "struct OrgSkill";
  // The array form may leave its last members out.
  nlohmann::json padded = value;
  if (value.is_array()) {
    if (value.empty() || value.size() > 3)
      return std::unexpected(std::string(kName) + ": invalid length " +
                             std::to_string(value.size()) + ", expected 1 to 3 elements");
    while (padded.size() < 3)
      padded.push_back(nullptr);
  }
  auto reader = store::RecordReader::open(padded, kName, {"handle", "description", "version"});
  if (!reader) return std::unexpected(reader.error());
  auto handle = reader->text("handle");
  if (!handle) return std::unexpected(handle.error());
  auto description = reader->optional_text("description");
  if (!description) return std::unexpected(description.error());
  auto version = reader->optional_text("version");
  if (!version) return std::unexpected(version.error());
  return OrgSkill{std::move(*handle), description->value_or(""), version->value_or("")};
}

std::vector<OrgSkill> read_org_skills(const nlohmann::json& list) {
  std::vector<OrgSkill> out;
  if (!list.is_array()) return out;
  for (const auto& item : list)
    if (auto skill = read_org_skill(item)) out.push_back(std::move(*skill));
  return out;
}

}  // namespace larkspur::skills
