/*
 * Records what a path held before an agent first changed it in a chat, and uses that record to
 * list, diff and undo the changes. A change is noted in two steps: before it, a snapshot and a log
 * entry are made; after it, a print of the result is stored, which later tells whether the path
 * was touched again. The entries live in log.json beside the snapshots. Operations read the log
 * afresh, so reading, editing and writing it back happen under one lock.
 */
#include "tools/changes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "os/fd.hpp"
#include "store/record_codec.hpp"
#include "store/text_file.hpp"
#include "tools/file_access.hpp"
#include "tools/tool_text.hpp"
#include "tools/writes.hpp"

namespace larkspur::tools {
namespace {

// Lines per side. The diff table has a cell for each pair of lines, so two texts of 2000 lines
// take 2001 * 2001 cells of 4 bytes, about 16 MB.
constexpr std::size_t kDiffLines = 2000;
constexpr std::uint64_t kDiffMaxBytes = 20'971'520;
constexpr const char* kNotChanged = "the agent didn't change that file in this chat";
constexpr const char* kChangedSince =
    "changed since the agent's change: undoing it would lose that";

// One mutex for all change logs in the process. It isn't recursive, so a function that takes it
// must not call another that does; helpers working on an entries vector expect it to be held.
std::mutex& change_log_lock() {
  static std::mutex m;
  return m;
}

std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// 64-bit FNV-1a over the bytes, fed in pieces, plus the byte count. The text is 16 hex digits, a
// dash and the decimal size, so empty content prints as cbf29ce484222325-0.
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  std::uint64_t size = 0;
  void add(std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
    size += bytes.size();
  }
  std::string print() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx-", static_cast<unsigned long long>(h));
    return buf + std::to_string(size);
  }
};

// readlinkat cuts a long target short without an error, so a result that fills the buffer may be
// incomplete. The buffer then doubles and the link is read again.
std::optional<std::string> read_link_at(int dirfd, const std::string& name) {
  std::string target(4096, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // Copying an empty file sets failbit on ss, not on in, so an empty file gives an empty string
  // and not nullopt.
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

// A missing key and a null both mean none. ok is only ever cleared here, so a caller can read
// several fields and test it once.
std::optional<std::string> optional_text(const Json& obj, const char* key, bool& ok) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

store::OrderedJson nullable(const std::optional<std::string>& v) {
  return v ? store::OrderedJson(*v) : store::OrderedJson(nullptr);
}

std::vector<Entry> read_log_unlocked(const fs::path& dir) {
  return read_change_log(dir);
}

// The snapshot names the log makes itself: "pre-" and a decimal number. Nothing else a log says
// is joined to the change folder: a log holding another name was not written by this program.
bool is_snapshot_name(std::string_view name) {
  if (!name.starts_with("pre-") || name.size() == 4 || name.size() > 24) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ChangeError not_a_snapshot(const std::string& name) {
  return ChangeError::failed(name + ": not a snapshot of this change log");
}

Entry* find_entry(std::vector<Entry>& entries, const std::string& path) {
  for (auto& e : entries)
    if (e.path == path) return &e;
  return nullptr;
}

// What lies at a workspace path, looked at without following a link.
enum class Kind { none, file, link, folder, other, error };
// A missing parent folder counts as nothing there, like a missing last component. Other failures
// give Kind::error, with the errno value in err when the caller passed one.
Kind kind_at(const fs::path& full, int* err = nullptr) {
  struct stat sb {};
  auto parent = open_parent_nofollow(full, false);
  if (!parent) {
    if (parent.error() == ENOENT) return Kind::none;
    if (err) *err = parent.error();
    return Kind::error;
  }
  if (::fstatat(parent->fd.get(), parent->name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Kind::none;
    if (err) *err = errno;
    return Kind::error;
  }
  if (S_ISLNK(sb.st_mode)) return Kind::link;
  if (S_ISDIR(sb.st_mode)) return Kind::folder;
  if (S_ISREG(sb.st_mode)) return Kind::file;
  return Kind::other;
}

// The current bytes of a workspace path for a diff: the content of the file it shows, a link
// followed; empty when there is nothing readable there (nothing, a folder, a FIFO or a device,
// which are never opened).
std::string current_bytes(const fs::path& full, bool& too_large) {
  too_large = false;
  auto parent = open_parent_nofollow(full, false);
  if (!parent) return {};
  struct stat sb {};
  // Flag 0 follows a link in the last component, unlike kind_at and file_print, which look at the
  // link itself.
  if (::fstatat(parent->fd.get(), parent->name.c_str(), &sb, 0) != 0 || !S_ISREG(sb.st_mode))
    return {};
  int fd = os::retry_eintr([&] {
    return ::openat(parent->fd.get(), parent->name.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) return {};
  os::UniqueFd file(fd);
  // Check what was opened, not what the name showed a moment before.
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return {};
  if (static_cast<std::uint64_t>(sb.st_size) > kDiffMaxBytes) {
    too_large = true;
    return {};
  }
  std::string bytes;
  if (read_fd_into(file.get(), bytes, kDiffMaxBytes + 1) != 0) return {};
  return bytes;
}

std::string marked(char mark, std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out += mark;
  out += line;
  return out;
}

std::vector<std::string_view> diff_lines(std::string_view text) {
  return collect_lines(text);
}

// Puts one path back and drops its entry from `entries`; the caller holds the lock and writes
// the log.
std::expected<void, ChangeError> undo_in(std::vector<Entry>& entries, const fs::path& change_folder,
                                         const fs::path& folder, const std::string& path,
                                         bool force) {
  Entry* entry = find_entry(entries, path);
  if (!entry) return std::unexpected(ChangeError{ChangeError::Kind::not_changed, {}});
  if (entry->before && !is_snapshot_name(*entry->before))
    return std::unexpected(not_a_snapshot(*entry->before));
  auto target = check_write_path(folder, path);
  if (!target) return std::unexpected(ChangeError::failed(target.error().message));
  const fs::path& full = target->full;
  // The print taken after the agent's change must still match. For a deleted file both sides are
  // empty while the path is still missing, so they are equal and the undo goes on. force skips
  // this test but not the others.
  if (!force && file_print(full) != entry->after)
    return std::unexpected(ChangeError{ChangeError::Kind::changed_since, {}});
  int err = 0;
  Kind now = kind_at(full, &err);
  // Refused even with force: unlinkat with flag 0 doesn't remove a folder, and a link can't be
  // renamed over one.
  if (now == Kind::folder) return std::unexpected(ChangeError::failed(path + " is a folder now"));
  // No snapshot means nothing was there before the first change, so undoing it is a removal. If
  // the path is already gone, only the entry is dropped.
  if (!entry->before) {
    if (now == Kind::error) return std::unexpected(ChangeError::failed(os::errno_text(err)));
    if (now != Kind::none) {
      auto parent = open_parent_nofollow(full, false);
      if (!parent) return std::unexpected(ChangeError::failed(os::errno_text(parent.error())));
      if (::unlinkat(parent->fd.get(), parent->name.c_str(), 0) != 0)
        return std::unexpected(ChangeError::failed(os::errno_text(errno)));
    }
  } else {
    fs::path snapshot = change_folder / *entry->before;
    auto bytes = read_whole(snapshot);
    if (!bytes) return std::unexpected(ChangeError::failed(os::errno_text(errno ? errno : EIO)));
    if (entry->link && bytes->starts_with("link:") && store::is_valid_utf8(*bytes)) {
      // The link is made under a temporary name and renamed over the path, so whatever is
      // there now is replaced in one step and never removed without the link taking its place.
      std::string link_target = bytes->substr(5);
      auto parent = open_parent_nofollow(full, true);
      if (!parent) return std::unexpected(ChangeError::failed(os::errno_text(parent.error())));
      std::string temp;
      // Only a name collision gets another try. temp is cleared after each one, so an empty name
      // after the loop means that all 16 were taken.
      for (int attempt = 0; attempt < 16; ++attempt) {
        temp = unique_temp_name(parent->name);
        if (::symlinkat(link_target.c_str(), parent->fd.get(), temp.c_str()) == 0) break;
        if (errno != EEXIST) return std::unexpected(ChangeError::failed(os::errno_text(errno)));
        temp.clear();
      }
      if (temp.empty()) return std::unexpected(ChangeError::failed(os::errno_text(EEXIST)));
      if (::renameat(parent->fd.get(), temp.c_str(), parent->fd.get(), parent->name.c_str()) != 0) {
        // Saved first, because the cleanup call may overwrite errno.
        int e = errno;
        ::unlinkat(parent->fd.get(), temp.c_str(), 0);
        return std::unexpected(ChangeError::failed(os::errno_text(e)));
      }
    } else {
      std::error_code ec;
      // keep_state gave the snapshot the permission bits of the original, so the snapshot's own
      // mode is the one to restore.
      auto mode = fs::status(snapshot, ec).permissions();
      std::optional<mode_t> keep;
      if (!ec) keep = static_cast<mode_t>(mode) & 07777;
      if (int werr = write_atomically(full, *bytes, keep))
        return std::unexpected(ChangeError::failed(os::errno_text(werr)));
    }
    std::error_code ignored;
    fs::remove(snapshot, ignored);
  }
  // entry dangles after this. path must not refer into entries either, since erase_if moves
  // elements while still comparing against it.
  std::erase_if(entries, [&](const Entry& e) { return e.path == path; });
  return {};
}

}  // namespace

// An id becomes a folder name. With no slash allowed and no leading dot, it stays one component
// and can't be "." or "..": a1-b_2 passes, ../x and the empty id don't.
bool is_change_id(std::string_view id) {
  if (id.empty() || id.size() > 100 || id.front() == '.') return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<fs::path, std::string> changes_dir(const fs::path& base,
                                                 std::string_view workspace_id,
                                                 std::string_view session_id) {
  for (auto id : {workspace_id, session_id})
    if (!is_change_id(id)) return std::unexpected("not an id: " + std::string(id));
  return base / "changes" / workspace_id / session_id;
}

// All or nothing: an unreadable file, bad JSON or one malformed entry gives an empty log. path and
// at are required, while the other fields may be missing or null.
std::vector<Entry> read_change_log(const fs::path& change_folder) {
  auto text = read_whole(change_folder / "log.json");
  if (!text) return {};
  auto doc = store::parse_record_json(*text);
  if (!doc || !doc->is_array()) return {};
  std::vector<Entry> out;
  for (const auto& item : *doc) {
    if (!item.is_object()) return {};
    auto path = item.find("path");
    auto at = item.find("at");
    if (path == item.end() || !path->is_string()) return {};
    if (at == item.end() || !at->is_number_unsigned()) {
      // Negative times are refused before the conversion to uint64 below, which would turn -1 into
      // 18446744073709551615.
      if (at == item.end() || !at->is_number_integer() || at->get<std::int64_t>() < 0) return {};
    }
    bool ok = true;
    Entry e;
    e.path = path->get<std::string>();
    e.at = at->get<std::uint64_t>();
    e.before = optional_text(item, "before", ok);
    e.before_print = optional_text(item, "before_print", ok);
    e.after = optional_text(item, "after", ok);
    if (auto link = item.find("link"); link != item.end() && !link->is_null()) {
      if (!link->is_boolean()) return {};
      e.link = link->get<bool>();
    }
    if (!ok) return {};
    out.push_back(std::move(e));
  }
  return out;
}

int write_change_log(const fs::path& change_folder, const std::vector<Entry>& entries) {
  store::OrderedJson doc = store::OrderedJson::array();
  for (const auto& e : entries) {
    store::OrderedJson o = store::OrderedJson::object();
    o["path"] = e.path;
    o["before"] = nullable(e.before);
    o["before_print"] = nullable(e.before_print);
    o["link"] = e.link;
    o["after"] = nullable(e.after);
    o["at"] = e.at;
    doc.push_back(std::move(o));
  }
  return write_private_file(change_folder / "log.json", store::json_pretty_text(doc));
}

// Prints what lies at the path itself: a link's target text or a regular file's bytes. nullopt
// covers a missing path but also one that can't be read, so it doesn't prove that the file is
// gone.
std::optional<std::string> file_print(const fs::path& full) {
  auto parent = open_parent_nofollow(full, false);
  if (!parent) return std::nullopt;
  struct stat sb {};
  if (::fstatat(parent->fd.get(), parent->name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  Fnv fnv;
  if (S_ISLNK(sb.st_mode)) {
    auto target = read_link_at(parent->fd.get(), parent->name);
    if (!target) return std::nullopt;
    // keep_state hashes the same lossy form of a target. The two must stay alike, or a link
    // changed back to its first target would no longer equal its before_print.
    fnv.add(lossy_utf8(*target));
    return fnv.print();
  }
  auto file = open_regular_at(parent->fd.get(), parent->name, sb);
  if (!file) return std::nullopt;
  std::string buf(65536, '\0');
  for (;;) {
    ssize_t n = os::retry_eintr([&] { return ::read(file->get(), buf.data(), buf.size()); });
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    fnv.add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  return fnv.print();
}

namespace {

// Adds the entry of a path's first change to `entries` (nothing when it has one), keeping its
// snapshot in the change folder. The caller holds the lock and writes the log.
std::expected<void, std::string> keep_state(std::vector<Entry>& entries,
                                            const fs::path& change_folder,
                                            const std::string& display, const fs::path& full) {
  // An existing entry is left alone: its snapshot holds the state before the first change, and
  // undo returns to that, not to a state between two changes.
  if (find_entry(entries, display)) return {};
  std::error_code ec;
  fs::create_directories(change_folder, ec);
  if (ec) return std::unexpected(ec.message());
  Entry entry{display, std::nullopt, std::nullopt, false, std::nullopt, now_seconds()};
  auto parent = open_parent_nofollow(full, false);
  struct stat sb {};
  bool exists = false;
  if (!parent) {
    // Only ENOENT may pass for a free path. Taking another error for a missing file would record
    // the path as created by the agent, and an undo would then delete it.
    if (parent.error() != ENOENT) return std::unexpected(os::errno_text(parent.error()));
  } else if (::fstatat(parent->fd.get(), parent->name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0) {
    exists = true;
  } else if (errno != ENOENT) {
    return std::unexpected(os::errno_text(errno));
  }
  if (exists) {
    if (S_ISDIR(sb.st_mode)) return std::unexpected(std::string("not a file"));
    // Undone entries leave the log, so the count alone could repeat a name. With pre-1 to pre-3
    // logged and pre-1 undone, two entries remain, n starts at 3, pre-3 is taken and the new
    // snapshot becomes pre-4.
    std::size_t n = entries.size() + 1;
    auto taken = [&](std::size_t k) {
      std::string name = "pre-" + std::to_string(k);
      for (const auto& e : entries)
        if (e.before == name) return true;
      return false;
    };
    while (taken(n))
      ++n;
    std::string name = "pre-" + std::to_string(n);
    Fnv fnv;
    if (S_ISLNK(sb.st_mode)) {
      auto target = read_link_at(parent->fd.get(), parent->name);
      if (!target) return std::unexpected(os::errno_text(errno));
      // undo_in needs both this prefix and the link flag to bring the snapshot back as a link.
      if (int err = write_private_file(change_folder / name, "link:" + *target))
        return std::unexpected(os::errno_text(err));
      fnv.add(lossy_utf8(*target));
      entry.link = true;
    } else {
      auto file = open_regular_at(parent->fd.get(), parent->name, sb);
      if (!file) return std::unexpected(file.error().text());
      int dirfd = ::open(change_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dirfd < 0) return std::unexpected(os::errno_text(errno));
      os::UniqueFd dir(dirfd);
      // Hash what is copied, so the print is of exactly the bytes kept.
      int err = replace_at(
          dir.get(), name,
          [&](int out) {
            std::string buf(65536, '\0');
            for (;;) {
              ssize_t r =
                  os::retry_eintr([&] { return ::read(file->get(), buf.data(), buf.size()); });
              if (r < 0) return errno;
              if (r == 0) return 0;
              std::string_view chunk(buf.data(), static_cast<std::size_t>(r));
              fnv.add(chunk);
              if (int w = os::write_all(out, chunk.data(), chunk.size())) return w;
            }
          },
          sb.st_mode & 07777);
      if (err) return std::unexpected(os::errno_text(err));
    }
    // Set only once the snapshot is written, and the entry joins the list last, so a failure above
    // leaves entries as it was.
    entry.before = name;
    entry.before_print = fnv.print();
  }
  entries.push_back(std::move(entry));
  return {};
}

}  // namespace

// Call it before touching the file: what lies there now becomes the state that undo restores.
std::expected<void, std::string> note_before_change(const fs::path& change_folder,
                                                    const std::string& display,
                                                    const fs::path& full) {
  std::lock_guard lock(change_log_lock());
  auto entries = read_change_log(change_folder);
  std::size_t before = entries.size();
  if (auto kept = keep_state(entries, change_folder, display, full); !kept) return kept;
  // The path had its entry already, so the log needs no rewrite.
  if (entries.size() == before) return {};
  if (int err = write_change_log(change_folder, entries))
    return std::unexpected(os::errno_text(err));
  return {};
}

// The batch form, with one read and one write of the log. A failure carries the index of its
// change and the error text, and later changes aren't looked at.
std::expected<void, std::pair<std::size_t, std::string>> note_before_changes(
    const fs::path& change_folder, const std::vector<PendingChange>& changes) {
  std::lock_guard lock(change_log_lock());
  auto entries = read_change_log(change_folder);
  std::size_t before = entries.size();
  std::optional<std::pair<std::size_t, std::string>> failure;
  for (std::size_t i = 0; i < changes.size() && !failure; ++i)
    if (auto kept = keep_state(entries, change_folder, changes[i].display, changes[i].full); !kept)
      failure = std::pair{i, kept.error()};
  // Entries made before a failure are still written, so the log knows their snapshots. A write
  // error is put on the last change unless an earlier failure is waiting; the index can't wrap,
  // since entries grew and changes is therefore not empty.
  if (entries.size() != before)
    if (int err = write_change_log(change_folder, entries); err && !failure)
      failure = std::pair{changes.size() - 1, os::errno_text(err)};
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

// Call it once the files are changed. Paths without an entry are passed over. A path that is gone
// gets an empty print, which change_row shows as deleted if it had a snapshot.
void note_after_changes(const fs::path& change_folder, const std::vector<PendingChange>& changes) {
  std::lock_guard lock(change_log_lock());
  auto entries = read_change_log(change_folder);
  bool changed = false;
  for (const auto& c : changes)
    if (Entry* e = find_entry(entries, c.display)) {
      e->after = file_print(c.full);
      e->at = now_seconds();
      changed = true;
    }
  if (changed) write_change_log(change_folder, entries);
}

void note_after_change(const fs::path& change_folder, const std::string& display,
                       const fs::path& full) {
  std::lock_guard lock(change_log_lock());
  auto entries = read_change_log(change_folder);
  Entry* e = find_entry(entries, display);
  if (!e) return;
  e->after = file_print(full);
  e->at = now_seconds();
  write_change_log(change_folder, entries);
}

// Compares the first state with the last, not the steps between. Neither snapshot nor print means
// created and gone again; equal prints mean changed and changed back. Both give no row, though the
// entry stays in the log.
std::optional<Json> change_row(const fs::path& folder, const Entry& entry) {
  if (!entry.before && !entry.after) return std::nullopt;
  const char* change = !entry.before ? "created" : !entry.after ? "deleted" : "modified";
  if (entry.before && entry.after && entry.before_print == entry.after) return std::nullopt;
  std::optional<std::string> current;
  if (auto target = check_write_path(folder, entry.path)) current = file_print(target->full);
  // A deleted file has changed since when the path has a print again. Otherwise the current print
  // must exist and equal the recorded one, so a path that can't be printed counts as changed.
  bool changed_since = std::string_view(change) == "deleted" ? current.has_value()
                                                             : !(current && current == entry.after);
  return Json{
      {"at", entry.at}, {"change", change}, {"changed_since", changed_since}, {"path", entry.path}};
}

Json list_changes(const fs::path& change_folder, const fs::path& folder) {
  std::lock_guard lock(change_log_lock());
  Json rows = Json::array();
  for (const auto& e : read_log_unlocked(change_folder))
    if (auto row = change_row(folder, e)) rows.push_back(std::move(*row));
  return rows;
}

std::string ChangeError::message() const {
  switch (kind) {
    case Kind::not_changed:
      return kNotChanged;
    case Kind::changed_since:
      return kChangedSince;
    default:
      return text;
  }
}

// Kept lines are marked with a space, removed ones with - and added ones with +. When a side
// exceeds limit, nothing is compared: the first lines of the old text are followed by those of the
// new, up to limit each, and the bool is true.
std::pair<std::vector<std::string>, bool> line_diff(std::string_view old_text,
                                                    std::string_view new_text, std::size_t limit) {
  auto a = diff_lines(old_text);
  auto b = diff_lines(new_text);
  std::vector<std::string> out;
  if (a.size() > limit || b.size() > limit) {
    for (std::size_t i = 0; i < std::min(limit, a.size()); ++i)
      out.push_back(marked('-', a[i]));
    for (std::size_t j = 0; j < std::min(limit, b.size()); ++j)
      out.push_back(marked('+', b[j]));
    return {std::move(out), true};
  }
  std::size_t n = a.size(), m = b.size();
  // Cell (i, j) holds the length of the longest common subsequence of a from i on and b from j on.
  // The extra row and column stand for an empty rest and stay 0, so the backward loops need no
  // edge tests.
  std::vector<std::uint32_t> t((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return t[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::size_t i = 0, j = 0;
  // For x, y against y, z: x and y differ, dropping x keeps one match while adding y first keeps
  // none, so the result is -x, then y kept, then +z. On a tie the removal comes first.
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      out.push_back(marked(' ', a[i]));
      ++i;
      ++j;
    } else if (i < n && (j >= m || at(i + 1, j) >= at(i, j + 1))) {
      out.push_back(marked('-', a[i]));
      ++i;
    } else {
      out.push_back(marked('+', b[j]));
      ++j;
    }
  }
  return {std::move(out), false};
}

std::expected<Json, ChangeError> diff_change(const fs::path& change_folder, const fs::path& folder,
                                             const std::string& path) {
  // Held during the reads too, so an undo can't remove the snapshot between the lookup and
  // read_whole.
  std::lock_guard lock(change_log_lock());
  auto entries = read_change_log(change_folder);
  Entry* entry = find_entry(entries, path);
  if (!entry) return std::unexpected(ChangeError{ChangeError::Kind::not_changed, {}});
  std::string old_bytes;
  if (entry->before) {
    if (!is_snapshot_name(*entry->before)) return std::unexpected(not_a_snapshot(*entry->before));
    // Cleared so that a failure that sets no errno is reported as EIO and not as an earlier error.
    errno = 0;
    auto bytes = read_whole(change_folder / *entry->before);
    if (!bytes) return std::unexpected(ChangeError::failed(os::errno_text(errno ? errno : EIO)));
    old_bytes = std::move(*bytes);
  }
  Json binary = {{"binary", true}, {"lines", Json::array()}, {"path", path}};
  std::string new_bytes;
  if (auto target = check_write_path(folder, path)) {
    bool too_large = false;
    new_bytes = current_bytes(target->full, too_large);
    if (too_large) return binary;
  }
  if (old_bytes.find('\0') != std::string::npos || new_bytes.find('\0') != std::string::npos)
    return binary;
  // The converted texts are temporaries that live until the call has returned. The lines are
  // copies made by marked, so none points into them.
  auto [lines, truncated] = line_diff(lossy_utf8(old_bytes), lossy_utf8(new_bytes), kDiffLines);
  return Json{{"binary", false}, {"lines", lines}, {"path", path}, {"truncated", truncated}};
}

std::expected<void, ChangeError> undo_change(const fs::path& change_folder, const fs::path& folder,
                                             const std::string& path, bool force) {
  std::lock_guard lock(change_log_lock());
  auto entries = read_change_log(change_folder);
  auto done = undo_in(entries, change_folder, folder, path, force);
  if (!done) return done;
  if (int err = write_change_log(change_folder, entries))
    return std::unexpected(ChangeError::failed(os::errno_text(err)));
  return {};
}

Json undo_all_changes(const fs::path& change_folder, const fs::path& folder, bool force) {
  // Comes before the lock below because list_changes takes the same mutex. Paths whose changes
  // cancelled out have no row and keep their entries.
  Json rows = list_changes(change_folder, folder);
  Json undone = Json::array(), left = Json::array();
  // One read and one write of the log for the whole undo: a chat may hold thousands of
  // entries, and rewriting the log after each file would make the undo quadratic.
  std::lock_guard lock(change_log_lock());
  auto entries = read_change_log(change_folder);
  bool changed = false;
  // Goes backwards, so the path that entered the log last is put back first. rows is separate from
  // entries, so undo_in may erase entries during the walk.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    std::string path = (*it)["path"].get<std::string>();
    auto r = undo_in(entries, change_folder, folder, path, force);
    if (r) {
      changed = true;
      undone.push_back(path);
    } else {
      left.push_back({{"changed_since", r.error().kind == ChangeError::Kind::changed_since},
                      {"error", r.error().message()},
                      {"path", path}});
    }
  }
  // A log that can't be written keeps the entries of files already put back (they then show as
  // changed since, and nothing is lost): those are left, with the error, not undone.
  if (changed) {
    if (int err = write_change_log(change_folder, entries)) {
      for (const auto& path : undone)
        left.push_back({{"changed_since", false}, {"error", os::errno_text(err)}, {"path", path}});
      undone = Json::array();
    }
  }
  return Json{{"left", left}, {"undone", undone}};
}

}  // namespace larkspur::tools
