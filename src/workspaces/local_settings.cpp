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

// Puts the previous content back when the new one could not be sealed, so the folder never
// holds settings the program wrote but would refuse to use. Only bytes that are still ours are
// replaced.
void restore_previous(const fs::path& file, const std::string& written,
                      const std::optional<std::string>& previous, const store::LockOptions& lock) {
  auto held = store::lock_state_file(file, lock);
  if (!held) return;
  auto now = store::read_file_capped_errno(file);
  if (!now || *now != written) return;
  if (previous)
    (void)store::write_state_file(file, *previous);
  else
    ::unlink(file.c_str());
}

std::expected<void, std::string> ensure_gitignore(const fs::path& dot) {
  fs::path path = dot / ".gitignore";
  auto old = read_if_present(path);
  if (!old) return std::unexpected(old.error());
  std::string text = store::lossy_utf8(old->value_or(""));
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line =
        trimmed(std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
    if (line == kLocalSettingsName || line == "/settings.local.json") return {};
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
  return store::write_state_file(path, next);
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
  return record && record->local_sha256 && *record->local_sha256 == store::sha256_hex(file_bytes);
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
  std::optional<std::string> sealed;
  if (auto record = read_folder_record(home, *canon)) sealed = record->local_sha256;

  std::optional<std::string> previous;
  std::optional<std::string> written;
  std::string answer;
  auto edited = store::edit_state_file(
      *file, true,
      [&](store::OrderedJson& doc) -> std::expected<void, std::string> {
        // Read again under the lock: the seal is about the bytes on disk, before decoding.
        auto now = read_if_present(*file);
        if (!now) return std::unexpected(now.error());
        previous = *now;
        bool matches = previous && sealed && *sealed == store::sha256_hex(*previous);
        if (doc.contains("permissions") && !matches)
          return std::unexpected(std::string(kChangedOutside));
        bool is_new = !previous || previous->empty();
        store::OrderedJson before = doc;
        if (is_new) store::json_put(doc, "version", 1);
        if (!doc.contains("permissions") && !std::holds_alternative<DisableSkills>(edit) && entry)
          start_from_entry(doc, *entry, syntax);
        auto r = apply_edit(doc, edit, syntax);
        if (!r) return std::unexpected(r.error());
        answer = std::move(*r);
        if (is_new || doc != before) written = store::json_pretty_text(doc) + "\n";
        return {};
      },
      lock);
  if (!edited) return std::unexpected(edited.error());

  if (written) {
    if (auto r = update_folder_local_sha256(home, *canon, *written, std::nullopt, lock); !r) {
      restore_previous(*file, *written, previous, lock);
      return std::unexpected(r.error());
    }
  }
  if (auto r = ensure_gitignore(file->parent_path()); !r) return std::unexpected(r.error());
  return answer;
}

std::expected<void, std::string> accept_local_settings(const fs::path& home, const fs::path& folder,
                                                       const store::LockOptions& lock) {
  auto canon = canonical_folder(folder);
  if (!canon) return std::unexpected(canon.error());
  auto file = local_settings_path(*canon);
  if (!file) return std::unexpected(file.error());
  std::expected<std::string, std::string> bytes;
  {
    auto held = store::lock_state_file(*file, lock);
    if (!held) return std::unexpected(held.error());
    bytes = store::read_file_capped(*file);
  }
  if (!bytes) return std::unexpected(bytes.error());
  return update_folder_local_sha256(home, *canon, *bytes, std::nullopt, lock);
}

std::expected<void, std::string> reset_local_settings(const fs::path& home, const fs::path& folder,
                                                      const store::LockOptions& lock) {
  auto canon = canonical_folder(folder);
  if (!canon) return std::unexpected(canon.error());
  auto file = local_settings_path(*canon);
  if (!file) return std::unexpected(file.error());
  std::optional<std::string> previous;
  std::optional<std::string> written;
  auto edited = store::edit_state_file(
      *file, true,
      [&](store::OrderedJson& doc) -> std::expected<void, std::string> {
        auto now = read_if_present(*file);
        if (!now) return std::unexpected(now.error());
        previous = *now;
        bool is_new = !previous || previous->empty();
        bool had = doc.erase("permissions") > 0;
        if (is_new || had) written = store::json_pretty_text(doc) + "\n";
        return {};
      },
      lock);
  if (!edited) return std::unexpected(edited.error());
  std::string accepted;
  if (written) {
    accepted = *written;
  } else {
    auto bytes = store::read_file_capped(*file);
    if (!bytes) return std::unexpected(bytes.error());
    accepted = std::move(*bytes);
  }
  if (auto r = update_folder_local_sha256(home, *canon, accepted, std::nullopt, lock); !r) {
    if (written) restore_previous(*file, *written, previous, lock);
    return std::unexpected(r.error());
  }
  return {};
}

}  // namespace larkspur::workspaces
