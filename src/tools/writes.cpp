/*
 * Carries out the agent's writes, edits and deletes in the workspace and saves received bytes as
 * new files. The public operations share one sequence: check_write_path turns the text into a real
 * location, the target is looked at without following a link in its last part, the prior state
 * goes to the change log, the change is made through a descriptor of the parent folder, and the
 * log is told afterwards. Keeping comes before changing, so a failure to keep returns while the
 * target is still untouched. Low-level helpers return 0 or an errno value, which the operations
 * turn into a CallOutcome naming the display path.
 */
#include "tools/writes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

#include "os/fd.hpp"
#include "policy/secret_files.hpp"
#include "store/text_file.hpp"
#include "tools/changes.hpp"
#include "tools/file_access.hpp"
#include "tools/tool_runner.hpp"
#include "tools/tool_text.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::tools {
namespace {

// O_NOFOLLOW makes the open fail on a link and O_DIRECTORY on anything else that isn't a folder.
// remove_tree_at therefore descends only into real folders, even when an entry was swapped after
// it was looked at.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Only a JSON true counts. A missing key, the string "true", the number 1 or arguments that aren't
// an object read as false, so replace_all and recursive take effect only when asked for plainly.
bool true_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string failure_text(std::string_view display, int err) {
  return fmt::format("{}: {}", display, os::errno_text(err));
}

// A last line without a newline still counts: "a\nb" has one newline and gives 2, "a\nb\n" also
// gives 2, and empty text gives 0.
std::size_t line_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    n += c == '\n';
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

// Removes `name` in `dirfd` with everything in it; links are removed, never followed.
int remove_tree_at(int dirfd, const std::string& name) {
  // Returns 0 or the errno of the first step that failed. There is no rollback: entries removed
  // before the failure stay removed.
  int fd = os::retry_eintr([&] { return ::openat(dirfd, name.c_str(), kDirFlags); });
  if (fd < 0) return errno;
  {
    // The inner block closes this folder's descriptor before the folder itself is removed at the
    // end.
    os::UniqueFd dir(fd);
    // closedir also closes the descriptor its stream was made from. The stream gets a duplicate so
    // that fd stays open for the fstatat and unlinkat calls below.
    int dup = ::dup(fd);
    if (dup < 0) return errno;
    DIR* d = ::fdopendir(dup);
    if (!d) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(dup);
      return err;
    }
    // The names are read in full before anything is removed, since removing entries while readdir
    // is still running may change what it returns. It also means no stream stays open during the
    // recursion.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
      struct stat sb {};
      // Entries are reached by name from fd, not by a full path, so renaming or replacing a folder
      // further up can't redirect the removal.
      if (::fstatat(fd, n.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return errno;
      int err = S_ISDIR(sb.st_mode) ? remove_tree_at(fd, n)
                                    : (::unlinkat(fd, n.c_str(), 0) == 0 ? 0 : errno);
      if (err) return err;
    }
  }
  // AT_REMOVEDIR succeeds only on an empty folder. A file that appeared after the listing makes
  // this fail instead of vanishing unrecorded.
  return ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

void note_after(const std::optional<fs::path>& change_folder, const std::string& display,
                const fs::path& full) {
  if (change_folder) note_after_change(*change_folder, display, full);
}

}  // namespace

// Walks every part but the last, moving `current` one folder down each time. `folder` must be
// canonical, because link targets are compared with it component by component. For "a/b/c.txt" the
// loop looks at a and b on disk, and c.txt is joined on afterwards, so callers must look at the
// last part themselves.
std::expected<WriteTarget, CallOutcome> check_write_path(const fs::path& folder,
                                                         std::string_view text) {
  auto parts = normalize_path(text);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty())
    return std::unexpected(CallOutcome::refused("the folder itself can't be written or deleted"));
  std::string display = display_path(*parts);
  // Judges the path as written; the same test near the end judges the place that it really leads
  // to.
  if (policy::is_secret_path(display))
    return std::unexpected(CallOutcome::refused(
        display + ": a secret file is never changed by Larkspur (change it yourself)"));
  fs::path current = folder;
  std::string partial;
  bool missing = false;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const std::string& part = (*parts)[i];
    fs::path next = current / part;
    if (!partial.empty()) partial += '/';
    partial += part;
    // Nothing can exist below a missing folder, so the remaining parts are joined without a look
    // at the disk. write_atomically and save_file_task ask for such folders to be created when
    // they open the parent.
    if (missing) {
      current = next;
      continue;
    }
    std::error_code ec;
    auto st = fs::symlink_status(next, ec);
    // A missing entry may show up as an error code or as the type not_found, and both are
    // accepted. Other errors, such as a denied permission, end the walk.
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(CallOutcome::failed(partial + ": " + ec.message()));
    if (ec || st.type() == fs::file_type::not_found) {
      missing = true;
      current = next;
      continue;
    }
    if (st.type() == fs::file_type::symlink) {
      // canonical follows the whole chain of links and fails when its end doesn't exist, which is
      // what gets reported as a broken link.
      fs::path target = fs::canonical(next, ec);
      if (ec) return std::unexpected(CallOutcome::failed(partial + ": a broken link"));
      bool inside = is_within(folder, target);
      if (inside) {
        // normalize_path saw only the names in the text, so a link with a harmless name could
        // still lead into .git. An inside target starts with the folder's own components; skipping
        // as many leaves the part below it. With folder /w and target /w/x/.git, "/" and "w" are
        // skipped, then x passes and .git is refused. A .git above the workspace doesn't count.
        auto below = target.begin();
        for (auto b = folder.begin(); b != folder.end(); ++b)
          ++below;
        for (; below != target.end(); ++below)
          if (is_git_name(below->native())) inside = false;
      }
      if (!inside)
        return std::unexpected(
            CallOutcome::refused(partial + ": outside the folder (a link leads out of it)"));
      if (!fs::is_directory(target, ec))
        return std::unexpected(CallOutcome::failed(partial + " is a file, not a folder"));
      // Going on from the resolved target keeps links out of the final path, which is later opened
      // without following any.
      current = target;
      continue;
    }
    if (st.type() != fs::file_type::directory)
      return std::unexpected(CallOutcome::failed(partial + " is a file, not a folder"));
    current = next;
  }
  // A link on the way may lead into a credential folder of the workspace.
  fs::path full = current / parts->back();
  if (policy::is_secret_path(relative_slash_path(folder, full)))
    return std::unexpected(CallOutcome::refused(
        display + ": a secret file is never changed by Larkspur (change it yourself)"));
  return WriteTarget{std::move(full), std::move(display)};
}

// The parent is opened once and replace_at then works from its descriptor, so a folder on the way
// that is swapped for a link afterwards no longer moves the write.
int write_atomically(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode) {
  auto parent = open_parent_nofollow(target, true);
  if (!parent) return parent.error();
  return replace_at(parent->fd.get(), parent->name, bytes, mode);
}

// Unlike write_atomically, this opens the parent without O_NOFOLLOW, so links are followed here.
// It is meant for the program's own files, not for paths the agent supplies.
int write_private_file(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // create_directories returns false for folders that already exist, so only ec tells a failure.
  if (ec) return ec.value();
  int fd = os::retry_eintr(
      [&] { return ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  os::UniqueFd dir(fd);
  return replace_at(dir.get(), target.filename().native(), bytes, mode);
}

// nullopt means the caller may go on. An outcome means it must return that outcome and leave the
// target alone.
std::optional<CallOutcome> keep_for_undo(const std::optional<fs::path>& change_folder,
                                         const std::string& display, const fs::path& full) {
  if (!change_folder) return std::nullopt;
  auto kept = note_before_change(*change_folder, display, full);
  if (!kept)
    return CallOutcome::failed(fmt::format(
        "{}: couldn't keep it for undo, so it wasn't changed: {}", display, kept.error()));
  return std::nullopt;
}

CallOutcome fs_write(const fs::path& folder, const Json& args,
                     const std::optional<fs::path>& change_folder) {
  auto target = check_write_path(folder, string_argument(args, "path"));
  if (!target) return target.error();
  const std::string& display = target->display;
  std::string content = string_argument(args, "content");
  std::error_code ec;
  auto st = fs::symlink_status(target->full, ec);
  // Settled before the write, because afterwards the file exists either way and the answer
  // couldn't tell a new file from a replaced one.
  bool created = ec || st.type() == fs::file_type::not_found;
  if (!created) {
    // The write ends in a rename, which would replace the link itself and leave the file it points
    // to unchanged.
    if (st.type() == fs::file_type::symlink)
      return CallOutcome::refused(display + " is a link: write the file it points to instead");
    if (st.type() == fs::file_type::directory) return CallOutcome::failed(display + " is a folder");
    auto size = fs::file_size(target->full, ec);
    // Replacing needs a copy for undo, so the limit applies to the old content, not to the new.
    // Exactly kKeepMaxBytes still passes.
    if (!ec && size > kKeepMaxBytes)
      return CallOutcome::failed(display + " is too large to replace with a copy kept for undo");
  }
  if (auto kept = keep_for_undo(change_folder, display, target->full)) return *kept;
  if (int err = write_atomically(target->full, content))
    return CallOutcome::failed(failure_text(display, err));
  note_after(change_folder, display, target->full);
  // "written" counts bytes, not characters: the text "é\n" in UTF-8 is 3 bytes and 1 line.
  return CallOutcome::ok({{"created", created},
                          {"lines", line_count(content)},
                          {"path", display},
                          {"written", content.size()}});
}

// Reads the whole file, checks it, builds the new content in memory and writes it back whole.
// `old` is matched byte for byte, with no allowance for different spacing or line endings. Nothing
// on disk changes until every check has passed.
CallOutcome fs_edit(const fs::path& folder, const Json& args,
                    const std::optional<fs::path>& change_folder) {
  auto target = check_write_path(folder, string_argument(args, "path"));
  if (!target) return target.error();
  const std::string& display = target->display;
  std::error_code ec;
  // An error is passed over here because opening the file reports it just below, with its own text
  // for a file that doesn't exist.
  auto st = fs::symlink_status(target->full, ec);
  if (!ec && st.type() == fs::file_type::symlink)
    return CallOutcome::refused(display + " is a link: edit the file it points to instead");
  if (!ec && st.type() == fs::file_type::directory)
    return CallOutcome::failed(display + " is a folder");
  struct stat sb {};
  auto file = open_regular_nofollow(target->full, sb);
  if (!file) {
    if (file.error().err == ENOENT)
      return CallOutcome::failed("no such file: " + display + " (write it whole instead)");
    return CallOutcome::failed(display + ": " + file.error().text());
  }
  // The size comes from the opened file, which turns a large one away before any of it is read.
  if (static_cast<std::uint64_t>(sb.st_size) > kEditMaxBytes)
    return CallOutcome::failed(display + " is over 2 MB: not edited");
  std::string bytes;
  // Asks for one byte more than the limit. A file that grew after its size was taken then shows up
  // as too large, instead of being cut at the limit and written back short.
  if (int err = read_fd_into(file->get(), bytes, kEditMaxBytes + 1))
    return CallOutcome::failed(failure_text(display, err));
  if (bytes.size() > kEditMaxBytes)
    return CallOutcome::failed(display + " is over 2 MB: not edited");
  file->reset();
  // A NUL byte is valid UTF-8, so the next check alone wouldn't catch it. Only the first 8000
  // bytes are searched.
  if (bytes.substr(0, 8000).find('\0') != std::string::npos)
    return CallOutcome::failed(display + " is a binary file");
  if (!store::is_valid_utf8(bytes))
    return CallOutcome::failed(display + " is not UTF-8 text: not edited");
  std::string old = string_argument(args, "old");
  std::string replacement = string_argument(args, "new");
  // Must come before the counting loop: an empty text is found at every position and the step
  // old.size() would be 0, so that loop would never end.
  if (old.empty()) return CallOutcome::failed("an edit needs the text to replace (old)");
  std::size_t count = 0;
  // Counts matches that don't overlap, stepping past each one just as the replacing loop does:
  // "aa" is found twice in "aaaa" and once in "aaa".
  for (std::size_t pos = bytes.find(old); pos != std::string::npos;
       pos = bytes.find(old, pos + old.size()))
    ++count;
  bool all = true_arg(args, "replace_all");
  if (count == 0)
    return CallOutcome::failed(
        display + ": the text to replace isn't in the file (read it again: it may have changed)");
  // Without replace_all, several matches leave it unclear which one is meant, so the edit fails
  // instead of taking the first.
  if (count > 1 && !all)
    return CallOutcome::failed(fmt::format(
        "{}: the text to replace is there {} times: give more of it around, so it is there once, "
        "or replace all",
        display, count));
  std::string result;
  result.reserve(bytes.size());
  std::size_t from = 0;
  // Searches the original bytes, never the result, so a replacement that contains `old` isn't
  // replaced again. With "x=1;x=2", old "x" and new "xx", the first match at 0 sets from to 1; the
  // match at 4 copies "=1;" and sets from to 5; the tail "=2" follows, giving "xx=1;xx=2".
  for (std::size_t pos = bytes.find(old); pos != std::string::npos; pos = bytes.find(old, from)) {
    result.append(bytes, from, pos - from);
    result += replacement;
    from = pos + old.size();
    if (!all) break;
  }
  result.append(bytes, from, std::string::npos);
  if (auto kept = keep_for_undo(change_folder, display, target->full)) return *kept;
  if (int err = write_atomically(target->full, result))
    return CallOutcome::failed(failure_text(display, err));
  note_after(change_folder, display, target->full);
  return CallOutcome::ok({{"path", display}, {"replaced", all ? count : 1}});
}

// Fills `records` and `total` across the whole recursion. nullopt comes back both for a finished
// walk and for one cut short at the limit, so the caller must compare records.size() with
// kDeleteMaxFiles before trusting the list to be complete.
std::optional<CallOutcome> collect_folder_files(const fs::path& full, const std::string& display,
                                                std::vector<FolderFile>& records,
                                                std::uint64_t& total) {
  auto dir = open_dir_nofollow(full, false);
  if (!dir) return CallOutcome::failed(failure_text(display, dir.error()));
  int dup = ::dup(dir->get());
  DIR* d = dup < 0 ? nullptr : ::fdopendir(dup);
  if (!d) {
    // Covers a failed dup as well as a failed fdopendir, and is read before close may overwrite
    // it.
    int err = errno;
    if (dup >= 0) ::close(dup);
    return CallOutcome::failed(failure_text(display, err));
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& name : names) {
    // The display form may have invalid bytes replaced, so it can't be used to reach the file; the
    // record's full path is built from the raw name.
    std::string entry = display + "/" + lossy_utf8(name);
    // Tested by name at every depth and before the type is known, so a plain file or a link called
    // .git also blocks the deletion.
    if (is_git_name(name))
      return CallOutcome::refused(
          fmt::format("{} holds a git repository ({}): not deleted whole", display, entry));
    if (policy::is_secret_path(entry))
      return CallOutcome::refused(fmt::format(
          "{} holds a secret file ({}): delete that one yourself first", display, entry));
    struct stat sb {};
    if (::fstatat(dir->get(), name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Links and special files are recorded like files, a link with the length of its own text as
    // size. Folders get no record, so a tree of empty folders yields none.
    if (!S_ISDIR(sb.st_mode)) {
      records.push_back({entry, full / name});
      total += static_cast<std::uint64_t>(sb.st_size);
      // Stops at 2001 records: one above the limit is enough for the caller to refuse.
      if (records.size() > kDeleteMaxFiles) return std::nullopt;
      continue;
    }
    if (auto stop = collect_folder_files(full / name, entry, records, total)) return stop;
    if (records.size() > kDeleteMaxFiles) return std::nullopt;
  }
  return std::nullopt;
}

CallOutcome fs_delete(const fs::path& folder, const Json& args,
                      const std::optional<fs::path>& change_folder) {
  auto target = check_write_path(folder, string_argument(args, "path"));
  if (!target) return target.error();
  const std::string& display = target->display;
  std::error_code ec;
  auto st = fs::symlink_status(target->full, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return CallOutcome::failed(display + ": " + ec.message());
  if (ec || st.type() == fs::file_type::not_found)
    return CallOutcome::failed("no such file or folder: " + display);
  // The status was taken without following links, so a link to a folder doesn't come this way; it
  // is removed below as a single entry.
  if (st.type() == fs::file_type::directory) {
    std::vector<FolderFile> records;
    std::uint64_t total = 0;
    if (auto stop = collect_folder_files(target->full, display, records, total)) return *stop;
    // A folder with no files in it, even one with empty subfolders, has no records and is deleted
    // without recursive.
    if (!records.empty() && !true_arg(args, "recursive"))
      return CallOutcome::failed(
          fmt::format("{} is a folder with {} files: delete it with all in it, or each file",
                      display, records.size()));
    // Both limits are inclusive: 2000 files pass and 2001 don't. As the walk stops there, the
    // number in the message can be lower than the real count.
    if (records.size() > kDeleteMaxFiles || total > kDeleteMaxBytes)
      return CallOutcome::failed(
          fmt::format("{} is too large to delete with copies kept for undo ({} files)", display,
                      records.size()));
    // The whole list is kept before the first file is removed. On failure the error holds the
    // index of the record concerned, which picks the path for the message.
    if (change_folder)
      if (auto kept = note_before_changes(*change_folder, records); !kept)
        return CallOutcome::failed(
            fmt::format("{}: couldn't keep it for undo, so it wasn't changed: {}",
                        records[kept.error().first].display, kept.error().second));
    // Passes false where the writing operations pass true: a deletion has no reason to create
    // missing parents.
    auto parent = open_parent_nofollow(target->full, false);
    if (!parent) return CallOutcome::failed(failure_text(display, parent.error()));
    if (int err = remove_tree_at(parent->fd.get(), parent->name))
      return CallOutcome::failed(failure_text(display, err));
    if (change_folder) note_after_changes(*change_folder, records);
    return CallOutcome::ok({{"deleted", "folder"}, {"files", records.size()}, {"path", display}});
  }
  bool is_link = st.type() == fs::file_type::symlink;
  // The size limit skips links because file_size would follow one and measure its target, which
  // isn't being deleted.
  if (!is_link) {
    auto size = fs::file_size(target->full, ec);
    if (!ec && size > kKeepMaxBytes)
      return CallOutcome::failed(display + " is too large to delete with a copy kept for undo");
  }
  if (auto kept = keep_for_undo(change_folder, display, target->full)) return *kept;
  auto parent = open_parent_nofollow(target->full, false);
  if (!parent) return CallOutcome::failed(failure_text(display, parent.error()));
  // A folder may have taken the name since the first look, so the entry is looked at again through
  // the descriptor that the removal uses.
  struct stat now {};
  if (::fstatat(parent->fd.get(), parent->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(now.st_mode))
    return CallOutcome::failed(display + " is a folder");
  if (::unlinkat(parent->fd.get(), parent->name.c_str(), 0) != 0)
    return CallOutcome::failed(failure_text(display, errno));
  note_after(change_folder, display, target->full);
  return CallOutcome::ok({{"deleted", is_link ? "link" : "file"}, {"files", 1}, {"path", display}});
}

// linkat gives the file its name only if that name is free, so testing and placing are one step
// with no gap between them. nullopt means the file is in place and its temporary name is gone. On
// any outcome the temporary file is left for the caller to remove.
std::optional<CallOutcome> place_new_file_at(int dirfd, const std::string& temp_name,
                                             const std::string& name, std::string_view display) {
  std::string shown = name.empty() ? std::string(display) : lossy_utf8(name);
  auto appeared = [&] {
    return CallOutcome::refused(shown + " appeared while it downloaded: pick another path");
  };
  if (::linkat(dirfd, temp_name.c_str(), dirfd, name.c_str(), 0) == 0) {
    ::unlinkat(dirfd, temp_name.c_str(), 0);
    remove_left_temps_at(dirfd, name);
    return std::nullopt;
  }
  // errno must be read before another call can change it. A taken name ends here; other errors go
  // on to the rename.
  if (errno == EEXIST) return appeared();
  // No hard links here: a rename that still never replaces what is there.
  if (::renameat2(dirfd, temp_name.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0) {
    remove_left_temps_at(dirfd, name);
    return std::nullopt;
  }
  if (errno == EEXIST) return appeared();
  return CallOutcome::failed(failure_text(display, errno));
}

CallOutcome save_file_task(const fs::path& folder, std::string_view path_text,
                           std::string_view bytes, const std::optional<fs::path>& change_folder) {
  auto target = check_write_path(folder, path_text);
  if (!target) return target.error();
  const std::string& display = target->display;
  std::error_code ec;
  auto st = fs::symlink_status(target->full, ec);
  // Refuses early, before anything is written. It doesn't settle the matter: place_new_file_at
  // decides again when the name is really taken.
  if (!ec && st.type() != fs::file_type::not_found)
    return CallOutcome::refused(display + " exists: pick another path");
  if (auto kept = keep_for_undo(change_folder, display, target->full)) return *kept;
  auto parent = open_parent_nofollow(target->full, true);
  if (!parent) return CallOutcome::failed(failure_text(display, parent.error()));
  std::string temp;
  auto file = create_temp_at(parent->fd.get(), parent->name, temp);
  if (!file) return CallOutcome::failed(failure_text(display, file.error()));
  // err keeps the first failure and the later steps are skipped once it is set, so the message
  // names the real cause.
  int err = os::write_all(file->get(), bytes.data(), bytes.size());
  if (!err && ::fchmod(file->get(), saved_file_mode()) != 0) err = errno;
  // Flushed before the file gets its final name, so that a crash shouldn't leave that name on
  // incomplete content.
  if (!err && ::fsync(file->get()) != 0) err = errno;
  file->reset();
  if (err) {
    ::unlinkat(parent->fd.get(), temp.c_str(), 0);
    return CallOutcome::failed(failure_text(display, err));
  }
  // Until this succeeds the bytes exist only under the temporary name, which this function has to
  // clean up on each failure.
  if (auto placed = place_new_file_at(parent->fd.get(), temp, parent->name, display)) {
    ::unlinkat(parent->fd.get(), temp.c_str(), 0);
    return *placed;
  }
  note_after(change_folder, display, target->full);
  return CallOutcome::ok({{"bytes", bytes.size()}, {"created", true}, {"path", display}});
}

void register_write_tools(ToolTable& table) {
  table.add("fs.write",
            [](const ToolCall& c) { return fs_write(c.folder, c.args, c.context.change_folder); });
  table.add("fs.edit",
            [](const ToolCall& c) { return fs_edit(c.folder, c.args, c.context.change_folder); });
  table.add("fs.delete",
            [](const ToolCall& c) { return fs_delete(c.folder, c.args, c.context.change_folder); });
}

}  // namespace larkspur::tools
