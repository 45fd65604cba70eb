#include "workspaces/local_settings.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "os/fd.hpp"
#include "store/digest.hpp"
#include "store/kept_file.hpp"
#include "store/path_text.hpp"
#include "store/text_file.hpp"

namespace larkspur::workspaces {
namespace {

constexpr std::string_view kChangedOutside =
    "this folder's permission settings changed outside Larkspur: keep or reset them first";
constexpr std::string_view kBadFolderMode = "a folder keeps ask, accept_edits or workspace";
constexpr std::string_view kBadRule = "a rule is `kind: pattern`, like `cmd.run: pnpm test*`";

bool is_mode(std::string_view m) {
  return m == "ask" || m == "accept_edits" || m == "workspace";
}

std::expected<fs::path, std::string> canonical_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path canon = fs::canonical(folder, ec);
  if (ec) return std::unexpected(folder.string() + ": " + ec.message());
  return canon;
}

// The file's bytes, nullopt when it is missing; links, FIFOs and devices are refused.
std::expected<std::optional<std::string>, std::string> read_if_present(const fs::path& path) {
  return store::read_folder_file(path);
}

std::vector<std::string> text_elements(const store::OrderedJson& holder, std::string_view key) {
  std::vector<std::string> out;
  if (!holder.is_object()) return out;
  auto it = holder.find(key);
  if (it == holder.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// The .gitignore beside the settings file, read before anything is written so that a file that
// can't be read (a link, a FIFO) refuses the edit while nothing has changed yet. Its new text,
// or nullopt when it lists the settings file already.
struct GitignorePlan {
  fs::path path;
  std::optional<std::string> text;
};

std::expected<GitignorePlan, std::string> plan_gitignore(const fs::path& dot) {
  GitignorePlan plan{dot / ".gitignore", std::nullopt};
  auto old = read_if_present(plan.path);
  if (!old) return std::unexpected(old.error());
  std::string text = store::lossy_utf8(old->value_or(""));
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line =
        trimmed(std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
    if (line == kLocalSettingsName || line == "/settings.local.json") return plan;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string next;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    next += text[i];
  }
  if (!next.empty() && next.back() != '\n') next += '\n';
  next += kLocalSettingsName;
  next += '\n';
  plan.text = std::move(next);
  return plan;
}

std::expected<void, std::string> write_gitignore(const GitignorePlan& plan) {
  if (!plan.text) return {};
  return store::write_state_file(plan.path, *plan.text);
}

// The seal kept whole across a write of the settings file, crash or not: before the file is
// replaced, its new digest is recorded as a write in progress (together with the current bytes,
// when they were sealed); once it is in place, the new digest becomes the recorded one. At every
// moment the file on disk is sealed by one of the two. The record is edited while the settings
// file's lock is held (always in this order: settings.local.json, then folders.json), so no
// other writer of the file comes between.
store::StateWriteHooks seal_hooks(const fs::path& home, const fs::path& canon,
                                  const std::optional<std::string>& sealed_now, bool& written,
                                  const store::LockOptions& lock) {
  return {
      [&home, &canon, &sealed_now, &lock](std::string_view bytes) {
        return update_folder_local_sha256_pending(home, canon, sealed_now, bytes, std::nullopt,
                                                  lock);
      },
      [&home, &canon, &written, &lock](std::string_view bytes) {
        written = true;
        // Should this fail, the file stays sealed by the digest of the write in progress.
        (void)update_folder_local_sha256(home, canon, bytes, std::nullopt, lock);
      },
  };
}

// Copies the registry entry's settings into a file that has no permissions yet.
void start_from_entry(store::OrderedJson& doc, const EntryPermissions& entry,
                      const RuleSyntax& syntax) {
  store::OrderedJson& perms = store::json_child_object(doc, "permissions");
  if (is_mode(entry.mode)) store::json_put(perms, "mode", entry.mode);
  store::OrderedJson allow = store::OrderedJson::array();
  for (const auto& rule : entry.rules)
    if (auto normal = syntax.check_rule_text(nlohmann::json(rule), "local"))
      allow.push_back(*normal);
  store::json_put(perms, "allow", std::move(allow));
  if (!doc.contains("check")) store::json_put(doc, "check", entry.check);
}

std::expected<std::string, std::string> apply_edit(store::OrderedJson& doc,
                                                   const WorkspaceEdit& edit,
                                                   const RuleSyntax& syntax) {
  if (auto* e = std::get_if<SetMode>(&edit)) {
    if (!is_mode(e->mode)) return std::unexpected(std::string(kBadFolderMode));
    store::json_put(store::json_child_object(doc, "permissions"), "mode", e->mode);
    return std::string();
  }
  if (auto* e = std::get_if<AddRule>(&edit)) {
    auto normal = syntax.check_rule_text(nlohmann::json(e->rule), "local");
    if (!normal) return std::unexpected(std::string(kBadRule));
    store::OrderedJson& perms = store::json_child_object(doc, "permissions");
    auto list = text_elements(perms, "allow");
    if (std::find(list.begin(), list.end(), *normal) == list.end()) list.push_back(*normal);
    store::json_put(perms, "allow", store::OrderedJson(list));
    return *normal;
  }
  if (auto* e = std::get_if<RemoveRule>(&edit)) {
    std::string gone = trimmed(e->rule);
    store::OrderedJson& perms = store::json_child_object(doc, "permissions");
    auto list = text_elements(perms, "allow");
    std::erase(list, gone);
    store::json_put(perms, "allow",
                    list.empty() ? store::OrderedJson::array() : store::OrderedJson(list));
    return std::string();
  }
  if (auto* e = std::get_if<SetCheck>(&edit)) {
    store::json_put(doc, "check", e->on);
    return std::string();
  }
  const auto& skills = std::get<DisableSkills>(edit);
  store::OrderedJson& holder = store::json_child_object(doc, "skills");
  auto list = text_elements(holder, "disabled");
  for (const auto& h : skills.handles)
    if (std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);
  store::json_put(holder, "disabled",
                  list.empty() ? store::OrderedJson::array() : store::OrderedJson(list));
  return std::string();
}

}  // namespace

fs::path local_settings_file(const fs::path& folder) {
  return folder / kProjectDotFolder / kLocalSettingsName;
}

bool local_settings_match(std::string_view file_bytes, const std::optional<FolderRecord>& record) {
  return seals_local_settings(record, file_bytes);
}

std::expected<fs::path, std::string> local_settings_path(const fs::path& folder) {
  fs::path dot = folder / kProjectDotFolder;
  struct stat st {};
  if (::lstat(dot.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(dot, ec);
    if (ec) return std::unexpected(dot.string() + ": " + ec.message());
  } else {
    std::error_code ec;
    fs::path canon = fs::canonical(dot, ec);
    if (ec || !store::is_within(canon, folder) || !fs::is_directory(canon, ec))
      return std::unexpected(dot.string() +
                             ": a link or file out of the folder; Larkspur won't write there");
  }
  fs::path file = dot / kLocalSettingsName;
  if (::lstat(file.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode))
      return std::unexpected(file.string() + ": a link; Larkspur won't write through it");
    if (!S_ISREG(st.st_mode)) return std::unexpected(file.string() + ": not a regular file");
  }
  return file;
}

std::expected<std::string, std::string> save_local_settings(
    const fs::path& home, const fs::path& folder, const std::optional<EntryPermissions>& entry,
    const WorkspaceEdit& edit, const RuleSyntax& syntax, const store::LockOptions& lock) {
  auto canon = canonical_folder(folder);
  if (!canon) return std::unexpected(canon.error());
  auto file = local_settings_path(*canon);
  if (!file) return std::unexpected(file.error());
  // Everything that can refuse is looked at before anything is written: a failure means that
  // nothing changed.
  auto gitignore = plan_gitignore(file->parent_path());
  if (!gitignore) return std::unexpected(gitignore.error());

  std::optional<std::string> sealed_now;  // the bytes there now, when the record seals them
  bool written = false;
  std::string answer;
  auto edited = store::edit_state_file(
      *file, true,
      [&](store::OrderedJson& doc) -> std::expected<void, std::string> {
        // Read under the lock: the seal is about the bytes on disk, before decoding.
        auto now = read_if_present(*file);
        if (!now) return std::unexpected(now.error());
        const bool matches = *now && seals_local_settings(read_folder_record(home, *canon), **now);
        if (matches) sealed_now = *now;
        if (doc.contains("permissions") && !matches)
          return std::unexpected(std::string(kChangedOutside));
        if (!*now || (*now)->empty()) store::json_put(doc, "version", 1);
        if (!doc.contains("permissions") && !std::holds_alternative<DisableSkills>(edit) && entry)
          start_from_entry(doc, *entry, syntax);
        auto r = apply_edit(doc, edit, syntax);
        if (!r) return std::unexpected(r.error());
        answer = std::move(*r);
        return {};
      },
      lock, seal_hooks(home, *canon, sealed_now, written, lock));
  if (!edited) return std::unexpected(edited.error());
  if (auto r = write_gitignore(*gitignore); !r) return std::unexpected(r.error());
  return answer;
}

std::expected<void, std::string> accept_local_settings(const fs::path& home, const fs::path& folder,
                                                       const store::LockOptions& lock) {
  auto canon = canonical_folder(folder);
  if (!canon) return std::unexpected(canon.error());
  auto file = local_settings_path(*canon);
  if (!file) return std::unexpected(file.error());
  auto held = store::lock_state_file(*file, lock);
  if (!held) return std::unexpected(held.error());
  // Checked as a regular file above, but read under the lock: whatever is there by now.
  auto bytes = read_if_present(*file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::unexpected(file->string() + ": " + os::errno_text(ENOENT));
  // Under the file's lock, as every change of its seal.
  return update_folder_local_sha256(home, *canon, **bytes, std::nullopt, lock);
}

std::expected<void, std::string> reset_local_settings(const fs::path& home, const fs::path& folder,
                                                      const store::LockOptions& lock) {
  auto canon = canonical_folder(folder);
  if (!canon) return std::unexpected(canon.error());
  auto file = local_settings_path(*canon);
  if (!file) return std::unexpected(file.error());
  std::optional<std::string> sealed_now;
  bool written = false;
  auto edited = store::edit_state_file(
      *file, true,
      [&](store::OrderedJson& doc) -> std::expected<void, std::string> {
        auto now = read_if_present(*file);
        if (!now) return std::unexpected(now.error());
        if (*now && seals_local_settings(read_folder_record(home, *canon), **now))
          sealed_now = *now;
        doc.erase("permissions");
        return {};
      },
      lock, seal_hooks(home, *canon, sealed_now, written, lock));
  if (!edited) return std::unexpected(edited.error());
  if (written) return {};
  // Nothing to drop: what is there is kept as it is.
  return accept_local_settings(home, *canon, lock);
}

}  // namespace larkspur::workspaces
