#pragma once
// Which skills a chat may use right now, and why the others are left out. Three sources, read in
// this order: the open workspace (its .larkspur/skills and .claude/skills folders), the user's
// own skills folder in the program's home folder, and the organisation's skills that the front
// end hands in. The policy's source switches, the disabled list and the front end's command
// names filter them; the nearest source wins a name. Discovery reads the disk afresh on every
// call, keeps nothing and writes nothing, so calls may run side by side on any thread.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/settings_layers.hpp"
#include "store/record_codec.hpp"
#include "workspaces/org_policy.hpp"

namespace larkspur::skills {

namespace fs = std::filesystem;

// Most files a skill record lists, and the walk's limits.
inline constexpr std::size_t kSkillFileLimit = 100;
inline constexpr std::size_t kMaxRelativePathChars = 240;
inline constexpr int kMaxWalkDepth = 8;

struct SkillRecord {
  std::string handle;
  std::string source;  // "project", "user" or "org"
  std::string origin;  // "larkspur", "claude" or "kob"
  std::string path;    // "ws:.larkspur/skills/pdf-tools", "home:skills/x", "org:x"
  std::string description;
  bool model_invocable = true;
  bool user_invocable = true;
  std::string argument_hint;
  std::map<std::string, std::string> interpreters;
  std::vector<std::string> files;    // relative, "/"-separated, byte order, at most 100
  std::vector<std::string> scripts;  // the files under "scripts/"
  std::vector<std::string> shadows;  // paths of the same-handle skills this one hides
  std::optional<std::string> version;
  std::string sha256;              // of the decoded SKILL.md; empty for the organisation's
  std::optional<fs::path> folder;  // canonical; none for the organisation's; never sent
};

struct RefusedSkill {
  std::string path;
  std::string reason;  // a snake_case code
  std::optional<std::string> by;

  bool operator==(const RefusedSkill&) const = default;
};

// An organisation skill as the front end lists it.
struct OrgSkill {
  std::string handle;
  std::string description;
  std::string version;

  bool operator==(const OrgSkill&) const = default;
};

struct DiscoveryResult {
  std::vector<SkillRecord> skills;
  std::vector<RefusedSkill> refused;
  std::vector<policy::Notice> notices;
};

// `home` is the program's home folder (the one holding skills/), `workspace` the open folder;
// either may be absent. Only the policy's skill_sources is read. `disabled` entries are a handle
// or "{source}:{handle}"; `commands` the front end's own command names; `seen` the handles the
// folder record says were shown. Never fails.
DiscoveryResult discover_skills(const std::optional<fs::path>& home,
                                const std::optional<fs::path>& workspace,
                                const std::vector<OrgSkill>& org, const workspaces::Policy& policy,
                                const std::vector<std::string>& disabled,
                                const std::vector<std::string>& commands,
                                const std::vector<std::string>& seen);

// The local skill of a handle (trimmed, leading "/" removed, ASCII lower-cased), never the
// organisation's; nullopt when there is none.
std::optional<SkillRecord> find_local_skill(std::string_view handle,
                                            const std::optional<fs::path>& home,
                                            const std::optional<fs::path>& workspace,
                                            const workspaces::Policy& policy,
                                            const std::vector<std::string>& disabled,
                                            const std::vector<std::string>& commands);

// The handle as lookups compare it: trimmed, leading "/" removed, A-Z lowered.
std::string normalize_handle(std::string_view handle);

// The skill's files below `folder` (canonical), relative with "/", sorted by bytes, the first
// `limit`. Links are followed only while they stay inside the folder; .git, .venv,
// __pycache__ and node_modules are passed over, secret files left out, nothing deeper than 8
// levels or longer than 240 characters listed. Only regular files count.
std::vector<std::string> list_skill_files(const fs::path& folder, std::size_t limit);

// At most 262,145 bytes of the regular file at `path` (canonical), opened without following a
// link and without blocking, so a FIFO or a device is refused instead of waited on. Fails with
// the system's text, or "not a regular file".
std::expected<std::string, std::string> read_regular_capped(const fs::path& path);

// 0 for a project skill of .larkspur, 1 for the other project ones, 2 for the user's, 3 else.
int source_rank(const SkillRecord& record);

// By handle (bytes), then by source rank.
bool skill_entry_less(const SkillRecord& a, const SkillRecord& b);

// The files of `files` under "scripts/".
std::vector<std::string> scripts_of(const std::vector<std::string>& files);

// The JSON forms, keys in their records' order; optional members only when present.
store::OrderedJson skill_record_to_json(const SkillRecord& record);
store::OrderedJson refused_skill_to_json(const RefusedSkill& refused);
store::OrderedJson notice_to_json(const policy::Notice& notice);

}  // namespace larkspur::skills
