/*
 * Keeps workspace.json, the index of session folders and saved files, and works out paths for
 * saving, listing and uploading under the workspace root. A change runs in order:
 * lock_workspace_file, hold_file on the guard, load, edit the Index, save. Load and save don't
 * take the guard themselves, so it must live from the load to the save. save_into_workspace only
 * picks a path and updates the sessions in memory; writing the file and recording its id are left
 * to the caller. Labels and file names for saving are reduced by default_folder_name, while upload
 * paths are checked by resolve_workspace_upload.
 */
#include "workspaces/workspace_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/documents_folder.hpp"
#include "os/fd.hpp"
#include "store/kept_file.hpp"
#include "store/path_text.hpp"
#include "store/text_file.hpp"
#include "store/utf8.hpp"

namespace larkspur::workspaces {
namespace {

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
constexpr std::string_view kListedExtensions[] = {"md", "pdf", "csv", "txt", "docx", "xlsx"};
constexpr int kMaxListDepth = 2;

std::mutex index_mutex;
// Set when a guard dies through an exception; from then on lock_workspace_file refuses, and
// nothing here clears it.
std::atomic<bool> index_poisoned{false};

// Code points of valid UTF-8 (the text is made valid first).
std::u32string decode(std::string_view text) {
  std::string valid = store::lossy_utf8(text);
  std::u32string out;
  for (std::size_t i = 0; i < valid.size();) {
    auto c = static_cast<unsigned char>(valid[i]);
    // The lead byte gives the length. For C3 A9, C3 is below E0, so n is 2; its low bits give 3,
    // and 3 << 6 joined with 0x29 gives U+00E9. The following bytes need no bounds test because
    // the text is already valid.
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string encode(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps)
    store::append_utf8(out, c);
  return out;
}

// The Unicode White_Space property.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::u32string trim_white(std::u32string s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_white(s[b]))
    ++b;
  while (e > b && is_white(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

// All or nothing: one known member of the wrong type makes the whole file unusable, while a
// missing one keeps the default of Index and unknown ones are ignored.
std::optional<Index> parse_index(std::string_view bytes) {
  auto text = store::decode_text_file(bytes);
  if (!text) return std::nullopt;
  auto doc = store::parse_record_json(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Index index;
  auto field = [&](const char* key) -> const store::Json* {
    auto it = doc->find(key);
    return it == doc->end() ? nullptr : &*it;
  };
  // Only dir may be null, which save_workspace_file writes when no folder is chosen; a null in
  // another known member fails.
  if (const store::Json* v = field("dir"); v && !v->is_null()) {
    if (!v->is_string()) return std::nullopt;
    index.dir = v->get<std::string>();
  }
  for (auto [key, target] :
       {std::pair{"auto_save", &index.auto_save}, std::pair{"auto_attach", &index.auto_attach}}) {
    if (const store::Json* v = field(key)) {
      if (!v->is_boolean()) return std::nullopt;
      *target = v->get<bool>();
    }
  }
  for (auto [key, target] :
       {std::pair{"sessions", &index.sessions}, std::pair{"files", &index.files}}) {
    if (const store::Json* v = field(key)) {
      if (!v->is_object()) return std::nullopt;
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (!it->is_string()) return std::nullopt;
        (*target)[it.key()] = it->get<std::string>();
      }
    }
  }
  return index;
}

// Only the text after the last dot counts, with ASCII letters lowered: "Report.PDF" is listed,
// "a.pdf.zip" is not.
bool listed_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  if (!store::is_valid_utf8(ext)) return false;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(std::begin(kListedExtensions), std::end(kListedExtensions), ext) !=
         std::end(kListedExtensions);
}

void walk(const fs::path& folder, const std::string& prefix, int depth,
          std::vector<WorkspaceFileEntry>& out) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  while (dirent* d = ::readdir(dir.get())) {
    std::string name = d->d_name;
    if (name.starts_with(".")) continue;
    struct stat st {};
    // The link itself is examined, not its target, so a link is neither listed nor entered and
    // can't lead the walk round in a loop.
    if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The listed path is made valid UTF-8, but the recursion opens the folder by its raw name, as
    // the two may differ.
    std::string rel =
        prefix.empty() ? store::lossy_utf8(name) : prefix + "/" + store::lossy_utf8(name);
    if (S_ISDIR(st.st_mode)) {
      if (depth < kMaxListDepth) walk(folder / name, rel, depth + 1, out);
    } else if (S_ISREG(st.st_mode) && listed_extension(name)) {
      auto secs = st.st_mtim.tv_sec;
      // A time before 1970 is negative and would turn huge as an unsigned number, so it becomes 0.
      out.push_back({rel, static_cast<std::uint64_t>(st.st_size),
                     secs < 0 ? 0 : static_cast<std::uint64_t>(secs)});
    }
  }
}

// Empty parts are kept so that the caller can refuse them: "/x" gives "" and "x". Even an empty
// text gives one part, so front() on the result is valid.
std::vector<std::string> split_relative(std::string_view rel) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : rel) {
    if (c == '/' || c == '\\') {
      parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(std::move(cur));
  return parts;
}

}  // namespace

store::OrderedJson file_entry_to_json(const WorkspaceFileEntry& e) {
  store::OrderedJson j = store::OrderedJson::object();
  j["path"] = e.path;
  j["size"] = e.size;
  j["modified"] = e.modified;
  return j;
}

fs::path default_workspace_root(const store::Places& places) {
  auto home = places.user_home();
  // Without a home folder the result is a relative path.
  if (!home) return fs::path("Documents") / "Larkspur";
  return os::documents_folder(places.env, *home) / "Larkspur";
}

fs::path workspace_root(const Index& index, const store::Places& places) {
  if (index.dir) return fs::path(*index.dir);
  return default_workspace_root(places);
}

fs::path workspace_index_file(const fs::path& config_dir) {
  return config_dir / "workspace.json";
}

Index load_workspace_file(const fs::path& config_dir) {
  auto bytes = store::read_file_capped(workspace_index_file(config_dir));
  // A file that can't be read and one that can't be parsed both give a default Index, so callers
  // can't tell them from a first start.
  if (!bytes) return Index{};
  return parse_index(*bytes).value_or(Index{});
}

std::expected<void, std::string> save_workspace_file(const fs::path& config_dir,
                                                     const Index& index) {
  store::OrderedJson doc = store::OrderedJson::object();
  doc["dir"] = index.dir ? store::OrderedJson(*index.dir) : store::OrderedJson(nullptr);
  doc["auto_save"] = index.auto_save;
  doc["auto_attach"] = index.auto_attach;
  doc["sessions"] = store::OrderedJson::object();
  for (const auto& [k, v] : index.sessions)
    doc["sessions"][k] = v;
  doc["files"] = store::OrderedJson::object();
  for (const auto& [k, v] : index.files)
    doc["files"][k] = v;
  // parse_index judges the old bytes, so a file that load took for a default Index is not treated
  // as an ordinary one to overwrite.
  return store::replace_kept_file(workspace_index_file(config_dir), store::json_pretty_text(doc),
                                  [](std::string_view b) { return parse_index(b).has_value(); });
}

std::vector<WorkspaceFileEntry> list_workspace_files(const fs::path& root) {
  std::vector<WorkspaceFileEntry> out;
  walk(root, "", 0, out);
  // Newest first, with the path breaking ties so that the order doesn't depend on readdir. Sorting
  // must come before the cut below, so that the oldest entries are the ones dropped.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path < b.path;
  });
  if (out.size() > kMaxListedFiles) out.resize(kMaxListedFiles);
  return out;
}

// Reduces a text to one path component. "../a:b/.." becomes ".. a b .." once separators are
// spaces, then the words made of dots fall away and "a b" remains.
std::string default_folder_name(std::string_view text, std::size_t max_chars) {
  std::u32string cps = decode(text);
  // Done before the split into words, so that a separator parts two words instead of vanishing
  // between them.
  for (char32_t& c : cps)
    if (c == U'/' || c == U':' || c == U'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
  std::u32string joined;
  std::size_t i = 0;
  while (i < cps.size()) {
    while (i < cps.size() && is_white(cps[i]))
      ++i;
    std::size_t b = i;
    while (i < cps.size() && !is_white(cps[i]))
      ++i;
    if (b == i) break;
    std::u32string word = cps.substr(b, i - b);
    if (word.find_first_not_of(U'.') == std::u32string::npos) continue;
    if (!joined.empty()) joined += U' ';
    joined += word;
  }
  // A leading dot would make a hidden name, which walk skips: ".env" becomes "env".
  std::size_t dots = joined.find_first_not_of(U'.');
  joined.erase(0, dots == std::u32string::npos ? joined.size() : dots);
  // This limit counts code points. The byte limit below is separate because a code point takes up
  // to four bytes in UTF-8. Either cut can leave a space at the end, hence a trim after both.
  if (joined.size() > max_chars) joined.resize(max_chars);
  std::string bytes = encode(trim_white(joined));
  std::string capped = encode(trim_white(decode(store::first_bytes(bytes, kMaxNameBytes))));
  // Nothing may be left, as with "..." or a text of spaces, and an empty name would make the path
  // mean the parent folder itself.
  return capped.empty() ? std::string("Untitled") : capped;
}

std::expected<std::optional<fs::path>, std::string> save_into_workspace(
    Index& index, const store::Places& places, const std::string& session_id,
    std::string_view label, const std::string& file_id, std::string_view file_name) {
  // An empty optional tells the caller that the file is already saved and still there. A recorded
  // file that is gone gets a new path.
  if (auto it = index.files.find(file_id); it != index.files.end()) {
    std::error_code ec;
    if (fs::exists(fs::path(it->second), ec)) return std::optional<fs::path>();
  }
  fs::path root = workspace_root(index, places);
  std::string sub;
  if (auto it = index.sessions.find(session_id); it != index.sessions.end()) {
    // workspace.json may have been edited by hand: a recorded name is reduced to one plain
    // component so that it can never lead out of the folder.
    sub = default_folder_name(it->second, kSessionFolderChars);
    if (sub != it->second) it->second = sub;
  } else {
    std::string base = default_folder_name(label, kSessionFolderChars);
    for (std::size_t n = 1;; ++n) {
      std::string candidate = n == 1 ? base : base + " (" + std::to_string(n) + ")";
      // The records are searched as well as the disk, since a recorded folder need not exist yet.
      // With "Notes" recorded and "Notes (2)" on disk, the result is "Notes (3)".
      bool recorded = std::any_of(index.sessions.begin(), index.sessions.end(),
                                  [&](const auto& kv) { return kv.second == candidate; });
      if (recorded) continue;
      auto taken = store::is_name_taken(root / candidate);
      if (!taken) return std::unexpected(os::errno_text(taken.error()));
      if (!*taken) {
        sub = candidate;
        break;
      }
    }
    // Recorded before the file's path is settled, so the entry stays in the index even when
    // free_file_path fails.
    index.sessions[session_id] = sub;
  }
  auto path = free_file_path(root / sub, default_folder_name(file_name, kFileNameChars));
  if (!path) return std::unexpected(path.error());
  return std::optional<fs::path>(std::move(*path));
}

// Puts the number before the last extension: if a.tar.gz is taken, a.tar (2).gz is tried next. The
// path is only tested, not created or reserved.
std::expected<fs::path, std::string> free_file_path(const fs::path& folder, std::string_view name) {
  std::string stem(name), ext;
  bool has_ext = false;
  auto dot = name.rfind('.');
  // A dot in first place starts a hidden name and not an extension, so a taken ".env" leads to
  // ".env (2)".
  if (dot != std::string_view::npos && dot != 0) {
    std::string s(name.substr(0, dot)), e(name.substr(dot + 1));
    if (store::is_valid_utf8(s)) {
      stem = std::move(s);
      has_ext = store::is_valid_utf8(e);
      ext = std::move(e);
    }
  }
  for (std::size_t n = 1;; ++n) {
    std::string base = n == 1 ? stem : stem + " (" + std::to_string(n) + ")";
    fs::path candidate = folder / (has_ext ? base + "." + ext : base);
    auto taken = store::is_name_taken(candidate);
    // A failed test ends the search; counting it as taken could loop without end, and counting it
    // as free could hit an existing file.
    if (!taken) return std::unexpected(os::errno_text(taken.error()));
    if (!*taken) return candidate;
  }
}

std::expected<std::optional<fs::path>, std::string> saved_file_path(const store::Places& places,
                                                                    const std::string& file_id) {
  auto config = places.config_dir();
  if (!config) return std::unexpected(config.error());
  Index index = load_workspace_file(*config);
  auto it = index.files.find(file_id);
  if (it == index.files.end()) return std::optional<fs::path>();
  std::error_code ec;
  fs::path p(it->second);
  // A recorded file that is gone, or whose path now names a folder, reads as not saved and not as
  // an error.
  if (!fs::is_regular_file(p, ec)) return std::optional<fs::path>();
  return std::optional<fs::path>(p);
}

std::expected<fs::path, std::string> resolve_workspace_upload(const fs::path& root,
                                                              std::string_view rel) {
  const std::string refused = std::string(rel) + ": not a file of your Larkspur folder";
  if (rel.empty()) return std::unexpected(refused);
  auto parts = split_relative(rel);
  // A drive prefix ("C:") is refused too, so a path written for another system never passes.
  if (parts.front().size() == 2 && parts.front()[1] == ':') return std::unexpected(refused);
  // "../x", "a//b" and "/etc/x", whose first part is empty, all stop here. No part can then be
  // absolute, which would make /= below throw away the root.
  for (const auto& p : parts)
    if (p.empty() || p == "." || p == "..") return std::unexpected(refused);
  std::error_code ec;
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) return std::unexpected("Larkspur folder: " + ec.message());
  fs::path joined = canon_root;
  for (const auto& p : parts)
    joined /= p;
  // Resolves links, so that the test below judges the real place: a link in the folder that points
  // outside it is refused. The file must exist, or the system's error is returned.
  fs::path target = fs::canonical(joined, ec);
  if (ec) return std::unexpected(std::string(rel) + ": " + ec.message());
  // Both sides are canonical here; with a root left as given, a link in its own path would make
  // its files seem outside.
  if (!store::is_within(target, canon_root) || target == canon_root ||
      !fs::is_regular_file(target, ec))
    return std::unexpected(refused);
  return target;
}

std::expected<fs::path, std::string> make_workspace_subfolder(const fs::path& root,
                                                              std::string_view subfolder) {
  // Failures to make the folder are the system's text alone; a link is refused in our words.
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(ec.message());
  std::string name = default_folder_name(subfolder, kSessionFolderChars);
  fs::path dir = root / name;
  // EEXIST is accepted so that an earlier folder can be used again, but a file or link of that
  // name gives it too. The lstat below, which doesn't follow links, tells them apart.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    return std::unexpected(os::errno_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(os::errno_text(errno));
  if (S_ISLNK(st.st_mode))
    return std::unexpected(dir.string() + ": a link; Larkspur won't write through it");
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os::errno_text(ENOTDIR));
  return dir;
}

// The count is remembered because a guard may be made while another exception is already
// unwinding; only a rise above it means a failure during this guard's life.
WorkspaceFileGuard::WorkspaceFileGuard(std::unique_lock<std::mutex> lock)
    : lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

WorkspaceFileGuard::~WorkspaceFileGuard() {
  // A guard that was moved from no longer owns the mutex and must not set the flag. The mutex is
  // released after this body, when the members are destroyed, so the flag is set and the file
  // unlocked while it is still held.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) index_poisoned = true;
  file_.unlock();
}

std::expected<void, std::string> WorkspaceFileGuard::hold_file(const fs::path& config_dir,
                                                               const store::LockOptions& options) {
  // A second call keeps the file lock already held and ignores its arguments.
  if (file_.is_held()) return {};
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  if (ec) return std::unexpected(ec.message());  // the write's own failure, as the write gives it
  auto held = store::lock_state_file(workspace_index_file(config_dir), options);
  if (!held) return std::unexpected(held.error());
  file_ = std::move(*held);
  return {};
}

// std::mutex is not recursive, so a thread that holds a guard must not call this again until that
// guard is gone. When poisoned, the local lock frees the mutex on return.
std::expected<WorkspaceFileGuard, std::string> lock_workspace_file() {
  std::unique_lock lock(index_mutex);
  if (index_poisoned) return std::unexpected(std::string(kPoisoned));
  return WorkspaceFileGuard(std::move(lock));
}

}  // namespace larkspur::workspaces
