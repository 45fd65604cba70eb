#include "skills/discovery.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <set>
#include <system_error>

#include "policy/secret_files.hpp"
#include "policy/unicode_text.hpp"
#include "skills/skill_md.hpp"
#include "store/ascii_text.hpp"
#include "store/digest.hpp"
#include "store/text_file.hpp"
#include "store/utf8.hpp"
#include "tools/file_access.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::skills {
namespace {

using tools::is_within;

constexpr std::string_view kSkillMd = "SKILL.md";

struct Entry {
  std::string name;
  fs::file_type type;  // of the entry itself, links not followed
};

// The folder's entries sorted by their names' bytes; none when any of it can't be read. The
// type comes from the directory itself where the file system gives it, so listing costs no stat
// per entry.
std::vector<Entry> list_entries(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return {};
  std::vector<Entry> out;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0) return {};
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    fs::file_type type = fs::file_type::unknown;
    switch (d->d_type) {
      case DT_REG:
        type = fs::file_type::regular;
        break;
      case DT_DIR:
        type = fs::file_type::directory;
        break;
      case DT_LNK:
        type = fs::file_type::symlink;
        break;
      case DT_FIFO:
        type = fs::file_type::fifo;
        break;
      case DT_SOCK:
        type = fs::file_type::socket;
        break;
      case DT_CHR:
        type = fs::file_type::character;
        break;
      case DT_BLK:
        type = fs::file_type::block;
        break;
      default: {
        std::error_code ec;
        type = fs::symlink_status(folder / name, ec).type();
        if (ec) return {};
      }
    }
    out.push_back({std::string(name), type});
  }
  std::ranges::sort(out, {}, &Entry::name);
  return out;
}

// Something is there, even a link that leads nowhere.
bool has_entry(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<fs::path> resolve(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

// What an entry of a canonical folder resolves to: the entry itself unless it is a link, whose
// target is asked for (links anywhere else in the path are already resolved away). An entry
// that is no link stays inside the folder, so only a link's target needs the containment test.
struct Resolved {
  fs::path path;
  fs::file_type type;
  bool followed = false;  // a link was followed
};
std::optional<Resolved> resolve_entry(const fs::path& folder, const Entry& e) {
  fs::path p = folder / e.name;
  if (e.type != fs::file_type::symlink) return Resolved{std::move(p), e.type, false};
  auto r = resolve(p);
  if (!r) return std::nullopt;
  std::error_code ec;
  fs::file_type type = fs::status(*r, ec).type();
  if (ec) return std::nullopt;
  return Resolved{std::move(*r), type, true};
}

bool stays_inside(const fs::path& root, const Resolved& r) {
  return !r.followed || is_within(root, r.path);
}

using store::ascii_lower;

void walk(const fs::path& root, const fs::path& dir, int depth, const std::string& prefix,
          std::vector<std::string>& out) {
  if (depth > kMaxWalkDepth) return;
  for (const Entry& e : list_entries(dir)) {
    std::string rel = prefix + store::lossy_utf8(e.name);
    if (policy::char_count(rel) > kMaxRelativePathChars) continue;
    auto r = resolve_entry(dir, e);
    if (!r || !stays_inside(root, *r)) continue;
    if (r->type == fs::file_type::directory) {
      if (e.name == ".git" || e.name == ".venv" || e.name == "__pycache__" ||
          e.name == "node_modules")
        continue;
      walk(root, r->path, depth + 1, rel + "/", out);
    } else if (r->type == fs::file_type::regular) {
      if (!policy::is_secret_path(rel)) out.push_back(std::move(rel));
    }
  }
}

struct Scan {
  std::vector<SkillRecord>& records;
  std::vector<RefusedSkill>& refused;
};

void refuse(std::vector<RefusedSkill>& refused, std::string path, std::string reason) {
  refused.push_back({std::move(path), std::move(reason), std::nullopt});
}

// One skill folder of a skills folder: its SKILL.md read, checked and turned into a record.
std::optional<SkillRecord> read_candidate(const std::string& label, const std::string& name,
                                          const fs::path& folder, std::string_view source,
                                          std::string_view origin,
                                          std::vector<RefusedSkill>& refused) {
  const std::string path = label + "/" + store::lossy_utf8(name);
  const auto names = list_entry_names(folder);
  if (std::ranges::find(names, kSkillMd) == names.end()) {
    refuse(refused, path, "no_skill_md");
    return std::nullopt;
  }
  auto md = resolve(folder / kSkillMd);
  if (!md) {
    refuse(refused, path, "broken_link");
    return std::nullopt;
  }
  if (!is_within(folder, *md)) {
    refuse(refused, path, "link_escape");
    return std::nullopt;
  }
  auto bytes = read_regular_capped(*md);
  if (!bytes) {
    refuse(refused, path, "no_skill_md");
    return std::nullopt;
  }
  auto text = store::decode_text_file(*bytes);
  if (!text) {
    refuse(refused, path, std::string(text.error().code_text()));
    return std::nullopt;
  }
  auto parsed = parse_skill_md(name, *text);
  if (!parsed) {
    refuse(refused, path, parsed.error().code);
    return std::nullopt;
  }
  SkillRecord r;
  r.handle = parsed->name;
  r.source = source;
  r.origin = origin;
  r.path = path;
  r.description = parsed->description;
  r.model_invocable = parsed->model_invocable;
  r.user_invocable = parsed->user_invocable;
  r.argument_hint = parsed->argument_hint;
  r.interpreters = parsed->interpreters;
  r.files = list_skill_files(folder, kSkillFileLimit);
  r.scripts = scripts_of(r.files);
  r.sha256 = store::sha256_hex(*text);
  r.folder = folder;
  return r;
}

void scan_skill_folder(const std::string& label, const fs::path& folder,
                       const std::optional<fs::path>& root, std::string_view source,
                       std::string_view origin, bool off, Scan scan) {
  if (!has_entry(folder)) return;
  auto resolved = resolve(folder);
  if (!resolved) return refuse(scan.refused, label, "broken_link");
  if (root && !is_within(*root, *resolved)) return refuse(scan.refused, label, "link_escape");
  std::error_code ec;
  if (!fs::is_directory(*resolved, ec)) return;

  struct Candidate {
    std::string name;
    fs::path folder;
  };
  std::vector<Candidate> candidates;
  for (const Entry& e : list_entries(*resolved)) {
    if (e.name.starts_with('.')) continue;
    const std::string path = label + "/" + store::lossy_utf8(e.name);
    auto r = resolve_entry(*resolved, e);
    if (!r) {
      refuse(scan.refused, path, "broken_link");
    } else if (r->type == fs::file_type::directory) {
      if (stays_inside(*resolved, *r))
        candidates.push_back({e.name, std::move(r->path)});
      else
        refuse(scan.refused, path, "link_escape");
    }
  }
  if (off) {
    for (const auto& c : candidates)
      refuse(scan.refused, label + "/" + store::lossy_utf8(c.name), "source_off");
    return;
  }
  std::map<std::string, int> folded;
  for (const auto& c : candidates)
    ++folded[ascii_lower(c.name)];
  for (const auto& c : candidates) {
    if (folded[ascii_lower(c.name)] > 1) {
      refuse(scan.refused, label + "/" + store::lossy_utf8(c.name), "case_clash");
      continue;
    }
    if (auto r = read_candidate(label, c.name, c.folder, source, origin, scan.refused))
      scan.records.push_back(std::move(*r));
  }
}

bool source_off(const workspaces::Policy& policy, std::string_view source) {
  if (!policy.skill_sources) return false;
  return std::ranges::find(*policy.skill_sources, source) == policy.skill_sources->end();
}

template <class T>
bool contains(const std::vector<T>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

}  // namespace

std::vector<std::string> list_entry_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& e : list_entries(folder))
    out.push_back(std::move(e.name));
  return out;
}

std::expected<std::string, std::string> read_regular_capped(const fs::path& path) {
  struct stat st {};
  auto fd = tools::open_regular_nofollow(path, st);
  if (!fd) return std::unexpected(fd.error().text());
  std::string out;
  if (int err = tools::read_fd_into(fd->get(), out, store::kReadCap); err != 0)
    return std::unexpected(tools::IoError{err}.text());
  return out;
}

std::vector<std::string> list_skill_files(const fs::path& folder, std::size_t limit) {
  std::vector<std::string> out;
  walk(folder, folder, 1, "", out);
  std::ranges::sort(out);
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<std::string> scripts_of(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const auto& f : files)
    if (f.starts_with("scripts/")) out.push_back(f);
  return out;
}

int source_rank(const SkillRecord& r) {
  if (r.source == "project") return r.origin == "larkspur" ? 0 : 1;
  if (r.source == "user") return 2;
  return 3;
}

bool skill_entry_less(const SkillRecord& a, const SkillRecord& b) {
  if (a.handle != b.handle) return a.handle < b.handle;
  return source_rank(a) < source_rank(b);
}

std::string normalize_handle(std::string_view handle) {
  std::string_view h = policy::trim_unicode(handle);
  while (h.starts_with('/'))
    h.remove_prefix(1);
  return ascii_lower(h);
}

DiscoveryResult discover_skills(const std::optional<fs::path>& home,
                                const std::optional<fs::path>& workspace,
                                const std::vector<OrgSkill>& org, const workspaces::Policy& policy,
                                const std::vector<std::string>& disabled,
                                const std::vector<std::string>& commands,
                                const std::vector<std::string>& seen) {
  std::vector<SkillRecord> collected;
  DiscoveryResult out;
  Scan scan{collected, out.refused};

  if (workspace) {
    if (auto w = resolve(*workspace)) {
      const bool off = source_off(policy, "project");
      for (std::string_view dot : {".larkspur", ".claude"}) {
        const std::string d(dot);
        const fs::path dot_folder = *w / d;
        if (has_entry(dot_folder)) {
          auto r = resolve(dot_folder);
          if (!r) {
            refuse(out.refused, "ws:" + d, "broken_link");
            continue;
          }
          if (!is_within(*w, *r)) {
            refuse(out.refused, "ws:" + d, "link_escape");
            continue;
          }
        }
        scan_skill_folder("ws:" + d + "/skills", dot_folder / "skills", *w, "project",
                          dot == ".larkspur" ? "larkspur" : "claude", off, scan);
      }
    }
  }
  if (home)
    scan_skill_folder("home:skills", *home / "skills", std::nullopt, "user", "larkspur",
                      source_off(policy, "user"), scan);
  const bool org_off = source_off(policy, "org");
  for (const auto& entry : org) {
    if (org_off) {
      refuse(out.refused, "org:" + entry.handle, "source_off");
      continue;
    }
    SkillRecord r;
    r.handle = entry.handle;
    r.source = "org";
    r.origin = "kob";
    r.path = "org:" + entry.handle;
    r.description = entry.description;
    r.version = entry.version;
    collected.push_back(std::move(r));
  }

  std::vector<SkillRecord> kept;
  for (auto& r : collected) {
    if (contains(disabled, r.handle) || contains(disabled, r.source + ":" + r.handle))
      refuse(out.refused, r.path, "disabled");
    else if (contains(commands, r.handle))
      refuse(out.refused, r.path, "command_clash");
    else
      kept.push_back(std::move(r));
  }
  std::ranges::stable_sort(kept, skill_entry_less);

  std::set<std::string> fresh;
  for (const auto& r : kept)
    if (r.source == "project" && !contains(seen, r.handle)) fresh.insert(r.handle);
  if (!fresh.empty())
    out.notices.push_back(
        {"new_project_skills", std::nullopt, std::vector<std::string>(fresh.begin(), fresh.end())});

  for (auto& r : kept) {
    auto winner = std::ranges::find(out.skills, r.handle, &SkillRecord::handle);
    if (winner != out.skills.end()) {
      out.refused.push_back({r.path, "shadowed", winner->path});
      winner->shadows.push_back(r.path);
    } else {
      out.skills.push_back(std::move(r));
    }
  }
  std::ranges::stable_sort(out.refused, [](const RefusedSkill& a, const RefusedSkill& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.reason < b.reason;
  });
  return out;
}

std::optional<SkillRecord> find_local_skill(std::string_view handle,
                                            const std::optional<fs::path>& home,
                                            const std::optional<fs::path>& workspace,
                                            const workspaces::Policy& policy,
                                            const std::vector<std::string>& disabled,
                                            const std::vector<std::string>& commands) {
  const std::string wanted = normalize_handle(handle);
  auto found = discover_skills(home, workspace, {}, policy, disabled, commands, {});
  for (auto& r : found.skills)
    if (r.handle == wanted && r.source != "org") return std::move(r);
  return std::nullopt;
}

store::OrderedJson skill_record_to_json(const SkillRecord& r) {
  store::OrderedJson j;
  j["handle"] = r.handle;
  j["source"] = r.source;
  j["origin"] = r.origin;
  j["path"] = r.path;
  j["description"] = r.description;
  j["model_invocable"] = r.model_invocable;
  j["user_invocable"] = r.user_invocable;
  j["argument_hint"] = r.argument_hint;
  store::OrderedJson interpreters = store::OrderedJson::object();
  for (const auto& [ext, name] : r.interpreters)
    interpreters[ext] = name;
  j["interpreters"] = std::move(interpreters);
  j["files"] = r.files;
  j["scripts"] = r.scripts;
  j["shadows"] = r.shadows;
  if (r.version) j["version"] = *r.version;
  if (!r.sha256.empty()) j["sha256"] = r.sha256;
  return j;
}

store::OrderedJson refused_skill_to_json(const RefusedSkill& r) {
  store::OrderedJson j;
  j["path"] = r.path;
  j["reason"] = r.reason;
  if (r.by) j["by"] = *r.by;
  return j;
}

store::OrderedJson notice_to_json(const policy::Notice& n) {
  store::OrderedJson j;
  j["kind"] = n.kind;
  if (n.handles) j["handles"] = *n.handles;
  if (n.rules) j["rules"] = *n.rules;
  return j;
}

}  // namespace larkspur::skills
