/*
 * Reads skill files from disk and gives them back as text, JSON or a skill record. Each read takes
 * the same path: regular_inside resolves the name and checks where it leads, read_regular_capped
 * loads the bytes, and store::decode_text_file makes text of them, with an early return when a
 * step fails. For the two JSON answers text_value then cuts the text to a number of characters.
 * Nothing is kept between calls.
 */
#include "skills/skill_text.hpp"

#include <system_error>

#include "policy/secret_files.hpp"
#include "policy/unicode_text.hpp"
#include "skills/skill_md.hpp"
#include "store/digest.hpp"
#include "store/text_file.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::skills {
namespace {

using tools::CallOutcome;

// The path inside `folder` (canonical) that `rel` leads to once links are followed, when it is
// a regular file there.
std::optional<fs::path> regular_inside(const fs::path& folder, const std::string& rel) {
  std::error_code ec;
  // canonical needs the file to exist, so a missing file, a dangling link and a link out of the
  // folder all end as nullopt.
  fs::path real = fs::canonical(folder / rel, ec);
  if (ec || !tools::is_within(folder, real) || !fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

// Counts characters, not bytes; a text of exactly `chars` characters comes back whole with "cut"
// false.
nlohmann::json text_value(const std::string& text, std::size_t chars) {
  return {{"cut", policy::char_count(text) > chars}, {"text", policy::take_chars(text, chars)}};
}

}  // namespace

std::expected<std::string, std::string> read_skill_md_text(const SkillRecord& skill) {
  const std::string h = "/" + skill.handle;
  if (!skill.folder) return std::unexpected(h + " is not a skill on this computer");
  auto md = regular_inside(*skill.folder, "SKILL.md");
  if (!md) return std::unexpected(h + ": its SKILL.md is no longer there");
  auto bytes = read_regular_capped(*md);
  if (!bytes) return std::unexpected(h + ": " + bytes.error());
  auto text = store::decode_text_file(*bytes);
  if (!text) return std::unexpected(h + ": SKILL.md " + std::string(text.error().code_text()));
  return std::move(*text);
}

std::expected<nlohmann::json, std::string> build_local_skill_text(const SkillRecord& skill) {
  auto text = read_skill_md_text(skill);
  if (!text) return std::unexpected(text.error());
  nlohmann::json out = text_value(*text, kSkillTextChars);
  // The min keeps the end iterator inside a list shorter than the limit.
  std::vector<std::string> files(
      skill.files.begin(),
      skill.files.begin() + static_cast<long>(std::min(skill.files.size(), kSkillFileLimit)));
  out["files"] = files;
  out["handle"] = skill.handle;
  out["source"] = skill.source;
  return out;
}

// The secret test comes before the list, so a secret's name gets that refusal whether or not it is
// listed. The list is matched by exact text after trimming, and only a listed name reaches the
// disk. Problems with the request or the link are refusals; reading and decoding errors are
// failures.
CallOutcome read_skill_file(const SkillRecord& skill, const std::optional<std::string>& asked) {
  std::string file(asked ? policy::trim_unicode(*asked) : std::string_view{});
  if (file.empty()) file = "SKILL.md";
  if (policy::is_secret_path(file))
    return CallOutcome::refused(file + ": a secret's file is never read");
  if (std::ranges::find(skill.files, file) == skill.files.end())
    return CallOutcome::refused(file + ": not a file of /" + skill.handle);
  if (!skill.folder)
    return CallOutcome::refused("/" + skill.handle + ": not a skill on this computer");
  auto real = regular_inside(*skill.folder, file);
  if (!real) return CallOutcome::refused(file + ": a link leads out of /" + skill.handle);
  auto bytes = read_regular_capped(*real);
  if (!bytes) return CallOutcome::failed(file + ": " + bytes.error());
  auto text = store::decode_text_file(*bytes);
  if (!text) return CallOutcome::failed(file + ": not a text file");
  nlohmann::json value = text_value(*text, kSkillFileChars);
  // The file's size in bytes as read, whatever the decoding and the cut leave in "text".
  value["size"] = bytes->size();
  return CallOutcome::ok(std::move(value));
}

std::expected<SkillRecord, std::string> read_org_cached_skill(const fs::path& folder,
                                                              const std::string& handle,
                                                              const std::string& version) {
  std::error_code ec;
  // Resolved first because regular_inside compares against a canonical folder; the same path goes
  // into the record for later reads.
  fs::path real = fs::canonical(folder, ec);
  if (ec) return std::unexpected("/" + handle + " " + version + ": its cache is gone");
  auto md = regular_inside(real, "SKILL.md");
  if (!md) return std::unexpected("/" + handle + " " + version + ": its package has no SKILL.md");
  auto bytes = read_regular_capped(*md);
  if (!bytes) return std::unexpected(bytes.error());
  auto text = store::decode_text_file(*bytes);
  if (!text) return std::unexpected(std::string(text.error().code_text()));
  SkillRecord r;
  // Front matter that doesn't parse is no error here: the record is still built, without declared
  // interpreters.
  if (auto parsed = parse_skill_md(handle, *text)) r.interpreters = parsed->interpreters;
  r.handle = handle;
  r.source = "org";
  r.origin = "kob";
  r.path = "org:" + handle;
  r.files = list_skill_files(real, kSkillFileLimit);
  // Derived from r.files, so the list must be filled first, and a script beyond the limit is not
  // seen.
  r.scripts = scripts_of(r.files);
  // Hashes the decoded text, not the raw bytes, so it need not equal a digest of the file itself.
  r.sha256 = store::sha256_hex(*text);
  r.version = version;
  r.folder = real;
  return r;
}

}  // namespace larkspur::skills
