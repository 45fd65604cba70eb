/*
 * Finds the skills of a workspace, a home folder and an organisation list, and decides which one
 * answers to each handle. discover_skills collects records in that order, using scan_skill_folder
 * and read_candidate for the folders; it then drops disabled skills and command clashes, sorts by
 * handle and source rank, and lets the first of each handle shadow the others. Refusals gather in
 * one shared list, each with a display path and a reason code. Links are resolved and tested for
 * containment before their targets are opened, and the opening itself follows no link.
 */
#include "skills/discovery.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

// With O_NOFOLLOW, a subfolder replaced by a link after it was listed fails to open instead of
// leading elsewhere.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};
using OpenDir = std::unique_ptr<DIR, DirClose>;

// An open folder as a stream of entries (it takes over `fd`); null when it can't be.
OpenDir open_dir(int fd) {
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  // fdopendir owns the descriptor only when it succeeds; after a failure it must be closed here or
  // it leaks.
  if (!d) ::close(fd);
  return OpenDir(d);
}

// The folder, no component of the path followed as a link (it is a resolved path).
OpenDir open_resolved(const fs::path& folder) {
  // release gives the descriptor up to open_dir, which from then on is the one to close it.
  auto fd = tools::open_dir_nofollow(folder, false);
  return fd ? open_dir(fd->release()) : nullptr;
}

// A directory entry's kind (a `DT_*` value) as a file type.
fs::file_type file_type_of(unsigned char kind) {
  switch (kind) {
    case DT_REG:
      return fs::file_type::regular;
    case DT_DIR:
      return fs::file_type::directory;
    case DT_LNK:
      return fs::file_type::symlink;
    case DT_FIFO:
      return fs::file_type::fifo;
    case DT_SOCK:
      return fs::file_type::socket;
    case DT_CHR:
      return fs::file_type::character;
    case DT_BLK:
      return fs::file_type::block;
    default:
      return fs::file_type::unknown;
  }
}

// The folder's entries sorted by their names' bytes; none when any of it can't be read. The
// type comes from the directory itself where the file system gives it, so listing costs no stat
// per entry.
std::vector<Entry> read_entries(DIR* dir) {
  std::vector<Entry> out;
  if (!dir) return out;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Zeroing it before each call is what tells the two apart.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) return {};
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    unsigned char kind = d->d_type;
    // Some file systems leave the type out. The stat doesn't follow links, so a link is still
    // reported as a link and gets its containment test later.
    if (kind == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
      kind = static_cast<unsigned char>(IFTODT(st.st_mode));
    }
    const fs::file_type type = file_type_of(kind);
    out.push_back({std::string(name), type});
  }
  std::ranges::sort(out, {}, &Entry::name);
  return out;
}

std::vector<Entry> list_entries(const fs::path& folder) {
  // The temporary handle lives until the end of the full expression, so the folder stays open
  // while its entries are read.
  return read_entries(open_dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get());
}

// Something is there, even a link that leads nowhere.
bool has_entry(const fs::path& p) {
  std::error_code ec;
  // A lookup that fails for another reason, such as a missing search permission, also counts as
  // nothing there.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// canonical needs the whole path to exist, so a dangling or circular link gives none; callers
// report that as a broken link.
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
// For a link, both path and type are the target's, so a link to a folder is treated as a folder
// from here on. None when the target is missing or can't be examined.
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

// The skill's files below an open folder whose entries are `entries`: `rel` is the folder's
// path relative to the skill (with its "/"), of `rel_chars` characters; `path` its resolved
// path, needed only to resolve a link among its entries. Entries that are no links are opened
// from the folder, so no path is built or looked up for them.
void walk_entries(const fs::path& root, DIR* dir, const std::vector<Entry>& entries,
                  const std::string& path, int depth, std::string& rel, std::size_t rel_chars,
                  std::vector<std::string>& out) {
  // One buffer serves the whole walk: each round cuts it back to the folder's own prefix before
  // adding the next name.
  const std::size_t rel_size = rel.size();
  for (const Entry& e : entries) {
    rel.resize(rel_size);
    // Only the reported path gets the lossy form. Opening uses the raw bytes of the name, without
    // which such a file couldn't be found.
    if (store::is_valid_utf8(e.name))
      rel += e.name;
    else
      rel += store::lossy_utf8(e.name);
    // Only the new name is counted, on top of the parent's total: "run.py" below "scripts/" gives
    // 8 + 6 = 14.
    const std::size_t chars =
        rel_chars + policy::char_count(std::string_view(rel).substr(rel_size));
    // This may drop a folder as well, since everything below it would have a longer path still.
    if (chars > kMaxRelativePathChars) continue;
    fs::file_type type = e.type;
    std::optional<fs::path> target;  // a link's, inside the skill
    if (type == fs::file_type::symlink) {
      auto r = resolve_entry(path, e);
      // A broken link, or one that leads out of the skill, is left out of the list without a
      // refusal.
      if (!r || !is_within(root, r->path)) continue;
      type = r->type;
      target = std::move(r->path);
    }
    if (type == fs::file_type::directory) {
      // The depth limit also ends cycles: a link in "scripts" that points back to "scripts" stays
      // inside the skill and would otherwise be walked forever.
      if (e.name == ".git" || e.name == ".venv" || e.name == "__pycache__" ||
          e.name == "node_modules" || depth + 1 > kMaxWalkDepth)
        continue;
      // A linked folder is opened by its resolved path, any other one relative to its open parent.
      OpenDir sub = target ? open_resolved(*target) : open_dir(os::retry_eintr([&] {
        return ::openat(::dirfd(dir), e.name.c_str(), kDirFlags);
      }));
      if (!sub) continue;
      // For a linked folder this is the target's path, not the link's, so that links further down
      // are resolved from where they really are.
      const std::string sub_path = target ? target->string() : path + "/" + e.name;
      // The added slash is the extra character in chars + 1.
      rel += '/';
      walk_entries(root, sub.get(), read_entries(sub.get()), sub_path, depth + 1, rel, chars + 1,
                   out);
    } else if (type == fs::file_type::regular) {
      // Sockets, pipes and devices match neither branch and are skipped. The secret test sees the
      // path relative to the skill, by the link's name if it is one.
      if (!policy::is_secret_path(rel)) out.push_back(rel);
    }
  }
  rel.resize(rel_size);
}

// Sorting comes before the cut, so the limit keeps the first paths in byte order whatever order
// the walk took. The walk visits folder "a" before file "a.txt", yet "a.txt" sorts before "a/x",
// because "." is a lower byte than "/".
std::vector<std::string> skill_files(const fs::path& folder, DIR* dir,
                                     const std::vector<Entry>& entries, std::size_t limit) {
  std::vector<std::string> out;
  std::string rel;
  walk_entries(folder, dir, entries, folder.string(), 1, rel, 0, out);
  std::ranges::sort(out);
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Takes the result of an open as it is, so that a failed open and a failed read both reach the
// caller as the same kind of text.
std::expected<std::string, std::string> read_capped(
    std::expected<os::UniqueFd, tools::IoError> fd) {
  if (!fd) return std::unexpected(fd.error().text());
  std::string out;
  if (int err = tools::read_fd_into(fd->get(), out, store::kReadCap); err != 0)
    return std::unexpected(tools::IoError{err}.text());
  return out;
}

std::expected<std::string, std::string> read_entry_capped(int dirfd, const std::string& name) {
  struct stat st {};
  return read_capped(tools::open_regular_at(dirfd, name, st));
}

// Holds references, so it can be passed by value while every scan still appends to the same two
// lists of discover_skills.
struct Scan {
  std::vector<SkillRecord>& records;
  std::vector<RefusedSkill>& refused;
};

// Leaves the winner's path empty; only shadowed skills have one, and discover_skills adds those
// itself.
void refuse(std::vector<RefusedSkill>& refused, std::string path, std::string reason) {
  refused.push_back({std::move(path), std::move(reason), std::nullopt});
}

// One skill folder of a skills folder: its SKILL.md read, checked and turned into a record. The
// folder is opened and listed once, for its SKILL.md and for the walk of its files.
std::optional<SkillRecord> read_candidate(const std::string& label, const std::string& name,
                                          const fs::path& folder, std::string_view source,
                                          std::string_view origin,
                                          std::vector<RefusedSkill>& refused) {
  // The label form, such as "home:skills/lint", is what records and refusals show; the real folder
  // is kept apart in the record.
  const std::string path = label + "/" + store::lossy_utf8(name);
  const OpenDir dir = open_resolved(folder);
  const auto entries = read_entries(dir.get());
  // A folder that can't be opened or listed has no entries and ends here too. Past this point the
  // folder is known to be open, which the dirfd call below relies on. The match is exact, so
  // "skill.md" doesn't count.
  const auto md_entry = std::ranges::find(entries, kSkillMd, &Entry::name);
  if (md_entry == entries.end()) {
    refuse(refused, path, "no_skill_md");
    return std::nullopt;
  }
  std::expected<std::string, std::string> bytes;
  if (md_entry->type == fs::file_type::symlink) {
    auto md = resolve(folder / kSkillMd);
    if (!md) {
      refuse(refused, path, "broken_link");
      return std::nullopt;
    }
    // The link may point to another file of the same skill, but not out of its folder.
    if (!is_within(folder, *md)) {
      refuse(refused, path, "link_escape");
      return std::nullopt;
    }
    bytes = read_regular_capped(*md);
  } else {
    // No link: SKILL.md is the folder's own entry, opened from the folder.
    bytes = read_entry_capped(::dirfd(dir.get()), std::string(kSkillMd));
  }
  // A SKILL.md that exists but can't be read, for instance because it is a folder, gets the same
  // code as a missing one.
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
  // The handle is the name the parser returns; the folder's name is only given to it as input.
  r.handle = parsed->name;
  r.source = source;
  r.origin = origin;
  r.path = path;
  r.description = parsed->description;
  r.model_invocable = parsed->model_invocable;
  r.user_invocable = parsed->user_invocable;
  r.argument_hint = parsed->argument_hint;
  r.interpreters = parsed->interpreters;
  // The stream has been read to its end by now, but its descriptor still serves to open
  // subfolders, so the folder needn't be opened again.
  r.files = skill_files(folder, dir.get(), entries, kSkillFileLimit);
  r.scripts = scripts_of(r.files);
  // The digest covers the decoded text, not the raw bytes of the file.
  r.sha256 = store::sha256_hex(*text);
  r.folder = folder;
  return r;
}

// `root` is the folder that the skills folder itself must stay in once resolved; without one, as
// for the home folder, a link may lead anywhere. A missing skills folder, or something that is no
// folder, is passed over without a refusal.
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
    // Hidden entries are skipped before they are resolved, so even a broken hidden link isn't
    // reported.
    if (e.name.starts_with('.')) continue;
    const std::string path = label + "/" + store::lossy_utf8(e.name);
    auto r = resolve_entry(*resolved, e);
    if (!r) {
      refuse(scan.refused, path, "broken_link");
    } else if (r->type == fs::file_type::directory) {
      // Plain files beside the skill folders fall through here without a refusal.
      if (stays_inside(*resolved, *r))
        candidates.push_back({e.name, std::move(r->path)});
      else
        refuse(scan.refused, path, "link_escape");
    }
  }
  // A source that is off is still listed, so that each of its skills can be reported, but no
  // SKILL.md is read.
  if (off) {
    for (const auto& c : candidates)
      refuse(scan.refused, label + "/" + store::lossy_utf8(c.name), "source_off");
    return;
  }
  // Names that differ only in ASCII case refuse each other: with "Lint" and "lint" the count is 2
  // for both, and neither is read. Counting must finish before the first skill is read. Clashes
  // are looked for within this one skills folder only.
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

// Without a list in the policy every source is on; with one, only the sources it names are, so an
// empty list turns all of them off.
bool source_off(const workspaces::Policy& policy, std::string_view source) {
  if (!policy.skill_sources) return false;
  return std::ranges::find(*policy.skill_sources, source) == policy.skill_sources->end();
}

template <class T>
bool contains(const std::vector<T>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

}  // namespace

std::expected<std::string, std::string> read_regular_capped(const fs::path& path) {
  struct stat st {};
  return read_capped(tools::open_regular_nofollow(path, st));
}

// A folder that can't be opened gives an empty list: with no entries, the walk never touches the
// null handle.
std::vector<std::string> list_skill_files(const fs::path& folder, std::size_t limit) {
  const OpenDir dir = open_resolved(folder);
  return skill_files(folder, dir.get(), read_entries(dir.get()), limit);
}

// Only a top-level "scripts" folder counts: "scripts/run.py" is taken, "lib/scripts/run.py" isn't.
// The order of the input is kept.
std::vector<std::string> scripts_of(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const auto& f : files)
    if (f.starts_with("scripts/")) out.push_back(f);
  return out;
}

// The lower rank wins: the project's own folder, then its other one, then the user's skills, then
// the organisation's.
int source_rank(const SkillRecord& r) {
  if (r.source == "project") return r.origin == "larkspur" ? 0 : 1;
  if (r.source == "user") return 2;
  return 3;
}

// Comparing handles first puts rivals side by side; the rank then puts the winner in front of
// them.
bool skill_entry_less(const SkillRecord& a, const SkillRecord& b) {
  if (a.handle != b.handle) return a.handle < b.handle;
  return source_rank(a) < source_rank(b);
}

// Spaces go before slashes, so "  //Lint " becomes "lint".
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
    // A workspace that can't be resolved just adds no project skills; home and organisation are
    // still searched.
    if (auto w = resolve(*workspace)) {
      const bool off = source_off(policy, "project");
      for (std::string_view dot : {".larkspur", ".claude"}) {
        const std::string d(dot);
        const fs::path dot_folder = *w / d;
        // The dot folder is tested by itself so that a refusal names it and not the skills folder
        // below. When it is missing, the scan finds nothing and returns.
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
    // An organisation record has no files, digest or folder here, only what the list says about
    // it.
    SkillRecord r;
    r.handle = entry.handle;
    r.source = "org";
    r.origin = "kob";
    r.path = "org:" + entry.handle;
    r.description = entry.description;
    r.version = entry.version;
    collected.push_back(std::move(r));
  }

  // Filtering comes before shadowing, so a skill dropped here makes way for the next source.
  // Disabling "lint" drops it everywhere; "project:lint" drops only the project's, and the user's
  // "lint" can then win. A skill that is both disabled and a clash is reported as disabled.
  std::vector<SkillRecord> kept;
  for (auto& r : collected) {
    if (contains(disabled, r.handle) || contains(disabled, r.source + ":" + r.handle))
      refuse(out.refused, r.path, "disabled");
    else if (contains(commands, r.handle))
      refuse(out.refused, r.path, "command_clash");
    else
      kept.push_back(std::move(r));
  }
  // Stable, so records with equal handle and rank stay in the order they were found.
  std::ranges::stable_sort(kept, skill_entry_less);

  // The set names a handle once even when both dot folders have it, and in sorted order. Refused
  // skills are already gone, so they raise no notice.
  std::set<std::string> fresh;
  for (const auto& r : kept)
    if (r.source == "project" && !contains(seen, r.handle)) fresh.insert(r.handle);
  if (!fresh.empty())
    out.notices.push_back(
        {"new_project_skills", std::nullopt, std::vector<std::string>(fresh.begin(), fresh.end())});

  // With "lint" in project, user and organisation, the project's is kept, and the other two are
  // each refused as shadowed by it and listed in its shadows.
  for (auto& r : kept) {
    auto winner = std::ranges::find(out.skills, r.handle, &SkillRecord::handle);
    if (winner != out.skills.end()) {
      out.refused.push_back({r.path, "shadowed", winner->path});
      winner->shadows.push_back(r.path);
    } else {
      out.skills.push_back(std::move(r));
    }
  }
  // Refusals come from several stages; sorting them makes the answer independent of which stage
  // found which.
  std::ranges::stable_sort(out.refused, [](const RefusedSkill& a, const RefusedSkill& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.reason < b.reason;
  });
  return out;
}

// Runs the whole discovery, so a disabled, clashing or shadowed skill can't be reached this way
// either. Its refusals and notices are dropped, which is why the seen list can be empty.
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

// Keys keep the order in which they are set here. The real folder isn't written out; version and
// digest appear only when the record has them.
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
  // Present only for a shadowed skill: the path of the one that won.
  if (r.by) j["by"] = *r.by;
  return j;
}

store::OrderedJson notice_to_json(const policy::Notice& n) {
  store::OrderedJson j;
  j["kind"] = n.kind;
  // A list that isn't set leaves its key out, while one that is set but empty is written as an
  // empty array.
  if (n.handles) j["handles"] = *n.handles;
  if (n.rules) j["rules"] = *n.rules;
  return j;
}

}  // namespace larkspur::skills
