/*
 * Keeps the list of recently opened project folders in a JSON file and offers the commands that
 * open, look up, edit and forget them. The commands go through open_registry, which takes the
 * process-wide mutex and, for writers, the file's lock as well, so that a whole read, change and
 * write counts as one step. In between, the entries are a plain vector that the helpers change in
 * memory; nothing lasts until write_workspace_registry runs. Setting edits go to the registry only
 * when there is no program home folder; otherwise save_local_settings gets them.
 */
#include "workspaces/workspace_registry.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <unistd.h>

#include "store/kept_file.hpp"
#include "store/path_text.hpp"
#include "store/random.hpp"
#include "store/text_file.hpp"
#include "workspaces/local_settings.hpp"

namespace larkspur::workspaces {
namespace {

constexpr std::string_view kOwnFolder =
    "That is Larkspur's own folder (your skills and settings): choose a project's folder.";
constexpr std::string_view kWholeDisk =
    "Choose a project's folder, not your whole disk or home folder.";
constexpr std::size_t kMaxLabelChars = 200;

// Not recursive: a thread that holds a RegistryGuard must not call lock_workspace_registry or one
// of the commands below, since each of them takes this mutex again.
std::mutex registry_mutex;
// Set by a guard's destructor and never cleared, so once it is true every later take in this
// process fails until the program is restarted.
std::atomic<bool> registry_poisoned{false};

// SipHash-1-3 over a short message: one compression round per block, three finalisation rounds.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const unsigned char* msg,
                        std::size_t len) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1,
                v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  // b must stay between 1 and 63, because a shift by 64 is undefined; the rounds use 13, 16, 17,
  // 21 and 32.
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  // Reads n bytes, at most 8, lowest byte first, whatever the machine's byte order: the bytes 01
  // 02 give 0x0201.
  auto load = [&](std::size_t at, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i)
      m |= static_cast<std::uint64_t>(msg[at + i]) << (8 * i);
    return m;
  };
  std::size_t full = len - len % 8;
  for (std::size_t at = 0; at < full; at += 8) {
    std::uint64_t m = load(at, 8);
    v3 ^= m, round(), v0 ^= m;
  }
  // The last block carries the length in its top byte and the 0 to 7 leftover bytes below it, so
  // the two never overlap. For the 20-byte message of new_workspace_id, full is 16: two whole
  // blocks, then 4 leftover bytes under the length 20.
  std::uint64_t last = (static_cast<std::uint64_t>(len & 0xff) << 56) | load(full, len % 8);
  v3 ^= last, round(), v0 ^= last;
  v2 ^= 0xff;
  round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Hashes the time and the process id under a random key drawn once per process. The result is 19
// characters, "ws-" and 16 zero-padded hex digits. It isn't compared with the ids already in the
// list.
std::string new_workspace_id() {
  // A local static is initialised once even when several threads arrive together, so all ids of
  // one run share the key.
  static const std::pair<std::uint64_t, std::uint64_t> key = [] {
    std::array<std::uint8_t, 16> raw{};
    if (!store::fill_random(raw)) raw.fill(0x5a);  // the clock and the pid still make ids unique
    std::uint64_t k0 = 0, k1 = 0;
    for (int i = 0; i < 8; ++i) {
      k0 = (k0 << 8) | raw[i];
      k1 = (k1 << 8) | raw[8 + i];
    }
    return std::pair{k0, k1};
  }();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Bytes 0 to 7 hold the time, 8 to 15 stay zero as the high half of the 128-bit integer, and 16
  // to 19 hold the process id.
  unsigned char msg[20] = {};
  // The clock's nanoseconds as a 128-bit little-endian integer: they fit in the low 8 bytes.
  std::uint64_t t = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  for (int i = 0; i < 8; ++i)
    msg[i] = static_cast<unsigned char>(t >> (8 * i));
  auto pid = static_cast<std::uint32_t>(::getpid());
  for (int i = 0; i < 4; ++i)
    msg[16 + i] = static_cast<unsigned char>(pid >> (8 * i));
  // Room for 16 digits and the closing NUL.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(siphash13(key.first, key.second, msg, sizeof msg)));
  return "ws-" + std::string(hex);
}

// Reads one entry strictly: id, label, path and opened_at must be there, and the first field that
// fails ends the reading with its error. A missing check counts as true and missing rules leave
// the list empty, but rules that are present must be an array of strings only.
std::expected<Recent, std::string> recent_from_json(const store::Json& v) {
  auto reader = store::RecordReader::open(
      v, "struct Recent", {"id", "label", "path", "opened_at", "check", "mode", "rules"});
  if (!reader) return std::unexpected(reader.error());
  Recent r;
  auto id = reader->text("id");
  if (!id) return std::unexpected(id.error());
  auto label = reader->text("label");
  if (!label) return std::unexpected(label.error());
  auto path = reader->text("path");
  if (!path) return std::unexpected(path.error());
  auto at = reader->u64("opened_at");
  if (!at) return std::unexpected(at.error());
  auto check = reader->optional_boolean("check");
  if (!check) return std::unexpected(check.error());
  auto mode = reader->optional_text("mode");
  if (!mode) return std::unexpected(mode.error());
  r.id = std::move(*id);
  r.label = std::move(*label);
  r.path = std::move(*path);
  r.opened_at = *at;
  r.check = check->value_or(true);
  r.mode = mode->value_or("workspace");
  if (const store::Json* rules = reader->get("rules")) {
    if (!rules->is_array()) return std::unexpected(reader->error("invalid type for `rules`"));
    for (const auto& e : *rules) {
      if (!e.is_string()) return std::unexpected(reader->error("invalid type for `rules`"));
      r.rules.push_back(e.get<std::string>());
    }
  }
  return r;
}

// All or nothing: one bad entry among twelve gives nullopt, not the other eleven. An empty array
// is a valid registry with no entries, which is why the result is an optional and not just a
// vector. Reading and replacing the file both use this test, so they agree on what is unusable.
std::optional<std::vector<Recent>> parse_registry(std::string_view bytes) {
  auto text = store::decode_text_file(bytes);
  if (!text) return std::nullopt;
  auto doc = store::parse_record_json(*text);
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<Recent> out;
  for (const auto& v : *doc) {
    auto r = recent_from_json(v);
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

// The pointer goes into the caller's vector and is valid only until entries are added, removed or
// moved. With duplicate ids the first entry wins; nullptr means no entry has the id.
Recent* find_entry(std::vector<Recent>& entries, std::string_view id) {
  auto it =
      std::find_if(entries.begin(), entries.end(), [&](const Recent& r) { return r.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

// Cuts ASCII white space at both ends only: "  a b " has b = 2 and e = 4, so 3 characters, "a b",
// remain. Text of nothing but white space gives an empty string.
std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

store::OrderedJson recent_to_json(const Recent& e) {
  store::OrderedJson j = store::OrderedJson::object();
  j["id"] = e.id;
  j["label"] = e.label;
  j["path"] = e.path;
  j["opened_at"] = e.opened_at;
  j["check"] = e.check;
  j["mode"] = e.mode;
  // Written as an array even when empty, because recent_from_json refuses any other type here.
  j["rules"] = e.rules.empty() ? store::OrderedJson::array() : store::OrderedJson(e.rules);
  return j;
}

store::Json recent_to_value(const Recent& e) {
  return store::Json(recent_to_json(e));
}

fs::path workspaces_file(const fs::path& config_dir) {
  return config_dir / "workspaces.json";
}

// Callers can't tell a missing file from a broken one. A command that edits and writes then starts
// from an empty list, and the write keeps the broken file aside.
std::vector<Recent> read_workspace_registry(const fs::path& config_dir) {
  auto bytes = store::read_file_capped(workspaces_file(config_dir));
  if (!bytes) return {};
  return parse_registry(*bytes).value_or(std::vector<Recent>{});
}

std::expected<void, std::string> write_workspace_registry(const fs::path& config_dir,
                                                          const std::vector<Recent>& entries) {
  store::OrderedJson doc = store::OrderedJson::array();
  for (const auto& e : entries)
    doc.push_back(recent_to_json(e));
  // The callback decides whether the file now on disk still reads as a registry; if not, it is
  // kept aside before the new text takes its place.
  return store::replace_kept_file(workspaces_file(config_dir), store::json_pretty_text(doc),
                                  [](std::string_view b) { return parse_registry(b).has_value(); });
}

// Changes only the list in memory; the caller must hold the lock and write the file. All refusals
// come before the first change, so a failure leaves the entries as they were.
std::expected<Recent, std::string> add_workspace(std::vector<Recent>& entries,
                                                 std::string_view folder,
                                                 const std::optional<fs::path>& user_home,
                                                 std::uint64_t now) {
  std::error_code ec;
  // Resolving links and ".." gives one spelling per folder, and the search for an existing entry
  // below compares that text. It also needs the folder to exist.
  fs::path canon = fs::canonical(fs::path(folder), ec);
  if (ec) return std::unexpected(std::string(folder) + ": " + ec.message());
  if (!fs::is_directory(canon, ec))
    return std::unexpected(std::string(folder) + ": choose a folder");
  // The home folder is resolved too, so that one reached through a link still equals canon. Only
  // the home folder itself is refused, not the folders inside it.
  std::optional<fs::path> home;
  if (user_home) {
    fs::path h = fs::canonical(*user_home, ec);
    if (!ec) home = std::move(h);
  }
  if (canon == canon.root_path() || (home && canon == *home))
    return std::unexpected(std::string(kWholeDisk));

  Recent entry;
  entry.path = store::path_text(canon);
  entry.label = store::first_chars(
      canon.has_filename() ? store::path_text(canon.filename()) : entry.path, kMaxLabelChars);
  entry.opened_at = now;
  auto same = std::find_if(entries.begin(), entries.end(),
                           [&](const Recent& r) { return r.path == entry.path; });
  // The settings are copied out before the erase below, which makes `same` invalid. The label and
  // the opening time are always fresh.
  if (same != entries.end()) {
    entry.id = same->id;
    entry.mode = same->mode;
    entry.rules = same->rules;
    entry.check = same->check;
  } else {
    entry.id = new_workspace_id();
  }
  // Removes every entry with this path, so duplicates in the file shrink to one that has the first
  // one's id and settings.
  std::erase_if(entries, [&](const Recent& r) { return r.path == entry.path; });
  entries.insert(entries.begin(), entry);
  // A new folder on a full list makes 13 entries and the last, the one opened longest ago, drops
  // out with its rules and mode. Reopening a listed folder removes one and adds one, so nothing is
  // lost.
  if (entries.size() > kMaxRecentWorkspaces) entries.resize(kMaxRecentWorkspaces);
  return entry;
}

std::optional<fs::path> find_recent_entry(const fs::path& config_dir, std::string_view id) {
  auto entries = read_workspace_registry(config_dir);
  if (Recent* e = find_entry(entries, id)) return fs::path(e->path);
  return std::nullopt;
}

// The rule is checked before the id, so a malformed rule is reported even for an unknown entry.
// The normal form is what is stored and compared: adding the same rule twice, in two spellings
// with one normal form, keeps one copy and succeeds both times.
std::expected<std::string, std::string> add_entry_rule(std::vector<Recent>& entries,
                                                       std::string_view id, std::string_view rule,
                                                       const RuleSyntax& syntax) {
  auto normal = syntax.parse_rule(rule);
  if (!normal) return std::unexpected(normal.error());
  Recent* e = find_entry(entries, id);
  if (!e) return std::unexpected(std::string(kNoLongerOpen));
  if (std::find(e->rules.begin(), e->rules.end(), *normal) == e->rules.end())
    e->rules.push_back(*normal);
  return *normal;
}

std::expected<void, std::string> remove_entry_rule(std::vector<Recent>& entries,
                                                   std::string_view id, std::string_view rule) {
  Recent* e = find_entry(entries, id);
  if (!e) return std::unexpected(std::string(kNoLongerOpen));
  // Compares the trimmed text exactly with the stored rules, without parsing it; a rule that isn't
  // there is no error.
  std::erase(e->rules, trimmed(rule));
  return {};
}

std::expected<void, std::string> set_entry_mode(std::vector<Recent>& entries, std::string_view id,
                                                std::string_view mode) {
  if (mode != "ask" && mode != "accept_edits" && mode != "workspace")
    return std::unexpected("a Workspace keeps ask, accept_edits or workspace");
  Recent* e = find_entry(entries, id);
  if (!e) return std::unexpected(std::string(kNoLongerOpen));
  e->mode = mode;
  return {};
}

std::expected<void, std::string> set_entry_check(std::vector<Recent>& entries, std::string_view id,
                                                 bool on) {
  Recent* e = find_entry(entries, id);
  if (!e) return std::unexpected(std::string(kNoLongerOpen));
  e->check = on;
  return {};
}

// Remembers how many exceptions are already in flight, so a guard made during another exception's
// unwinding doesn't blame itself: 1 at the start and 1 at the end is a normal exit, 0 and then 1
// is not.
RegistryGuard::RegistryGuard(std::unique_lock<std::mutex> lock)
    : lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

RegistryGuard::~RegistryGuard() {
  // A moved-from guard no longer owns the mutex and so can't mark the lock broken. The flag is set
  // while the mutex is still held, before the next waiting thread can look at it.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_)
    registry_poisoned = true;
  // The lock file goes first; the mutex is released after this body, when the members are
  // destroyed.
  file_.unlock();
}

std::expected<void, std::string> RegistryGuard::hold_file(const fs::path& config_dir,
                                                          const store::LockOptions& options) {
  // A second call keeps the lock already held and ignores its options.
  if (file_.is_held()) return {};
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  if (ec) return std::unexpected(ec.message());  // the write's own failure, as the write gives it
  auto held = store::lock_state_file(workspaces_file(config_dir), options);
  if (!held) return std::unexpected(held.error());
  file_ = std::move(*held);
  return {};
}

std::expected<RegistryGuard, std::string> lock_workspace_registry() {
  std::unique_lock lock(registry_mutex);
  // Tested after the mutex is taken, so a thread that waited for a failing holder sees the flag.
  // On refusal the local lock frees the mutex again.
  if (registry_poisoned) return std::unexpected(std::string(kPoisonedLock));
  return RegistryGuard(std::move(lock));
}

namespace {

// The registry's lock and the configuration folder, for one read or read-modify-write; a writer
// passes `hold` to take workspaces.json's lock file too.
struct OpenRegistry {
  RegistryGuard guard;
  fs::path config;
};

// Takes the mutex first and the lock file second, the same order for every writer. Each early
// return destroys the guard and so frees whatever was taken; on success the caller holds it all
// until the OpenRegistry goes out of scope.
std::expected<OpenRegistry, std::string> open_registry(const store::Places& places,
                                                       const store::LockOptions* hold = nullptr) {
  auto guard = lock_workspace_registry();
  if (!guard) return std::unexpected(guard.error());
  auto config = places.config_dir();
  if (!config) return std::unexpected(config.error());
  if (hold) {
    if (auto r = guard->hold_file(*config, *hold); !r) return std::unexpected(r.error());
  }
  return OpenRegistry{std::move(*guard), std::move(*config)};
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> find_workspace(const store::Places& places,
                                                                   std::string_view id) {
  auto reg = open_registry(places);
  if (!reg) return std::unexpected(reg.error());
  return find_recent_entry(reg->config, id);
}

std::expected<std::string, std::string> edit_workspace_settings(const store::Places& places,
                                                                std::string_view id,
                                                                const WorkspaceEdit& edit,
                                                                const RuleSyntax& syntax,
                                                                const store::LockOptions& lock) {
  // The registry's lock file is held even when only the folder's file changes: it orders this
  // edit against other running copies from the settings write through to its seal in
  // folders.json, so no copy seals bytes that another has already replaced.
  auto reg = open_registry(places, &lock);
  if (!reg) return std::unexpected(reg.error());
  store::Home home = places.home();
  auto entries = read_workspace_registry(reg->config);
  Recent* entry = find_entry(entries, id);
  if (!entry) return std::unexpected(std::string(kNoLongerOpen));
  // With a home folder the entry's own settings are only passed along, and the registry file stays
  // untouched.
  if (home.home)
    return save_local_settings(fs::path(*home.home), fs::path(entry->path), entry->permissions(),
                               edit, syntax, lock);

  std::string answer;
  // Starts out as success, so the AddRule branch sets it only on failure.
  std::expected<void, std::string> applied;
  if (auto* e = std::get_if<SetMode>(&edit)) {
    applied = set_entry_mode(entries, id, e->mode);
  } else if (auto* e = std::get_if<AddRule>(&edit)) {
    auto r = add_entry_rule(entries, id, e->rule, syntax);
    if (r)
      answer = std::move(*r);
    else
      applied = std::unexpected(r.error());
  } else if (auto* e = std::get_if<RemoveRule>(&edit)) {
    applied = remove_entry_rule(entries, id, e->rule);
  } else if (auto* e = std::get_if<SetCheck>(&edit)) {
    applied = set_entry_check(entries, id, e->on);
  } else {
    // Any other kind of edit has no field in a registry entry to hold it.
    applied = std::unexpected(std::string(kNoHomeToKeepIt));
  }
  if (!applied) return std::unexpected(applied.error());
  if (auto w = write_workspace_registry(reg->config, entries); !w)
    return std::unexpected(w.error());
  return answer;
}

std::expected<WorkspaceContextParts, std::string> workspace_context_parts(
    const store::Places& places, std::optional<std::string_view> id) {
  WorkspaceContextParts parts;
  // This block's end releases the registry lock, before the folder's record and the policy are
  // read. An unknown id is no error: folder and entry just stay empty.
  if (id) {
    auto reg = open_registry(places);
    if (!reg) return std::unexpected(reg.error());
    auto entries = read_workspace_registry(reg->config);
    if (Recent* e = find_entry(entries, *id)) {
      parts.folder = fs::path(e->path);
      parts.entry = e->permissions();
    }
  }
  parts.home = places.home();
  if (parts.folder && parts.home.home) {
    std::error_code ec;
    // Records are looked up by the canonical path. If the folder is gone, the rest of the answer
    // is still given, without a record.
    fs::path canon = fs::canonical(*parts.folder, ec);
    if (!ec) parts.record = read_folder_record(fs::path(*parts.home.home), canon);
  }
  parts.policy = current_org_config();
  return parts;
}

std::expected<Recent, std::string> open_workspace(const store::Places& places,
                                                  std::string_view path,
                                                  const store::LockOptions& lock) {
  auto reg = open_registry(places, &lock);
  if (!reg) return std::unexpected(reg.error());
  auto entries = read_workspace_registry(reg->config);
  auto user_home = places.user_home();
  store::Home home = places.home();
  // Both paths are resolved before the comparison, so a link into the program's own folder is
  // refused too. A chosen path that can't be resolved passes here, and add_workspace then refuses
  // it with the system's text.
  if (home.home) {
    std::error_code e1, e2;
    fs::path own = fs::canonical(fs::path(*home.home), e1);
    fs::path chosen = fs::canonical(fs::path(path), e2);
    if (!e1 && !e2 && store::is_within(chosen, own))
      return std::unexpected(std::string(kOwnFolder));
  }
  auto entry = add_workspace(entries, path, user_home, store::unix_now());
  if (!entry) return std::unexpected(entry.error());
  if (auto w = write_workspace_registry(reg->config, entries); !w)
    return std::unexpected(w.error());
  return entry;
}

std::expected<store::OrderedJson, std::string> recent_workspaces(const store::Places& places) {
  auto reg = open_registry(places);
  if (!reg) return std::unexpected(reg.error());
  store::OrderedJson out = store::OrderedJson::array();
  for (const auto& e : read_workspace_registry(reg->config)) {
    store::OrderedJson j = recent_to_json(e);
    std::error_code ec;
    // Looked up at each call and not stored; an error during the look, such as a missing parent
    // folder, counts as false.
    j["exists"] = fs::is_directory(fs::path(e.path), ec);
    out.push_back(std::move(j));
  }
  return out;
}

std::expected<void, std::string> forget_workspace(const store::Places& places, std::string_view id,
                                                  const store::LockOptions& lock) {
  auto reg = open_registry(places, &lock);
  if (!reg) return std::unexpected(reg.error());
  auto entries = read_workspace_registry(reg->config);
  // An unknown id removes nothing and still succeeds, and the file is written again either way.
  // Only the list entry goes; the project folder itself isn't touched.
  std::erase_if(entries, [&](const Recent& r) { return r.id == id; });
  return write_workspace_registry(reg->config, entries);
}

}  // namespace larkspur::workspaces
