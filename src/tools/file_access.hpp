#pragma once
// Opening workspace files so that what is used is what was checked.
//
// Workspace paths are checked on canonical paths (no link in any component). Every open here
// walks such a path component by component from "/" with O_NOFOLLOW, so a component swapped for
// a link after the check makes the open fail instead of leading elsewhere. Files are opened
// O_NONBLOCK and must be regular (fstat): FIFOs, sockets and devices never block a tool.
// Temporary files are created O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, under unique names.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>

#include "os/fd.hpp"

namespace larkspur::tools {

namespace fs = std::filesystem;

// An errno value, or 0 for "not a regular file".
struct IoError {
  int err = 0;
  std::string text() const;
};

// The directory at `dir` (absolute, canonical form), no component followed as a link. With
// `create_missing`, missing components are made. Fails with an errno value.
std::expected<os::UniqueFd, int> open_dir_nofollow(const fs::path& dir, bool create_missing);

struct ParentDir {
  os::UniqueFd fd;
  std::string name;  // the last component of the path, to use with the *at calls
};

// The folder holding `path` (see open_dir_nofollow) and the path's last component. The folder
// is opened O_PATH: good for the *at calls, not for listing.
std::expected<ParentDir, int> open_parent_nofollow(const fs::path& path, bool create_missing);

// Opens `rel` beneath the folder `base` with `flags`: `rel` is names joined by "/" (no "." or ".."
// parts; empty for `base` itself), no component is followed as a link (ELOOP) and nothing outside
// `base` is reached, so it needs no descriptor of the folders on the way. A path longer than the
// system allows is opened a piece at a time. Fails with an errno value.
std::expected<os::UniqueFd, int> open_beneath(int base, const std::string& rel, int flags);

// Opens `name` in `dirfd` for reading: O_NOFOLLOW|O_NONBLOCK, then fstat must say regular.
// `st` receives the file's status.
std::expected<os::UniqueFd, IoError> open_regular_at(int dirfd, const std::string& name,
                                                     struct stat& st);
std::expected<os::UniqueFd, IoError> open_regular_nofollow(const fs::path& path, struct stat& st);
// The same for a file a folder's listing already gave as a regular file, at `rel` beneath `base`
// (see open_beneath): that listing was the look before the open, so only what was opened is
// checked.
std::expected<os::UniqueFd, IoError> open_listed_regular_beneath(int base, const std::string& rel,
                                                                 struct stat& st);

// True for the errors that say this process (EMFILE) or the whole system (ENFILE) holds as many
// descriptors as it may: not a fault of what was opened, and gone once other opens close theirs.
inline bool is_descriptor_shortage(int err) {
  return err == EMFILE || err == ENFILE;
}
inline int error_number(int err) {
  return err;
}
inline int error_number(const IoError& e) {
  return e.err;
}

// Calls `open` (an expected descriptor whose error is an errno value or an IoError) again while
// it fails for a shortage of descriptors, pausing a little longer each time, for at most `most`
// in all; then its last answer (the shortage) is the answer.
template <class Open>
auto open_waiting_for_descriptors(Open&& open, std::chrono::milliseconds most) -> decltype(open()) {
  auto opened = open();
  if (opened || !is_descriptor_shortage(error_number(opened.error()))) return opened;
  const auto until = std::chrono::steady_clock::now() + most;
  for (std::chrono::milliseconds pause{1};;
       pause = std::min(2 * pause, std::chrono::milliseconds{50})) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return opened;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
    opened = open();
    if (opened || !is_descriptor_shortage(error_number(opened.error()))) return opened;
  }
}

// Reads from `fd` until end of file or `cap` bytes, appending to `out`. Returns 0 or an errno.
int read_fd_into(int fd, std::string& out, std::size_t cap);

// The next name to try for a temporary file beside `target_name`.
using TempNamer = std::function<std::string(std::string_view target_name)>;

// ".{name}.larkspur-{pid}-{ns}-{seq}.tmp", the name part shortened so it fits a directory entry.
std::string unique_temp_name(std::string_view target_name);

// The writer's pid when `name` is a temporary file the tools made for `target_name`, as
// unique_temp_name or a download names them (".{name}.larkspur-download-{pid}-{ns}").
std::optional<pid_t> temp_writer(std::string_view name, std::string_view target_name);

// After a write of `target_name` in `dirfd`: removes its temporary files that a writer killed
// mid-write left there, once that writer no longer runs.
void remove_left_temps_at(int dirfd, const std::string& target_name);

// Creates a fresh temporary file in `dirfd` (O_CREAT|O_EXCL|O_NOFOLLOW, 0600); a name that is
// taken, even by a planted link, is passed over for the next one. `name` receives its name.
std::expected<os::UniqueFd, int> create_temp_at(int dirfd, std::string_view target_name,
                                                std::string& name,
                                                const TempNamer& namer = unique_temp_name);

// Writes a whole new content for `name` in `dirfd`: a temporary file filled by `fill`, flushed,
// given the mode of the file it replaces (or the default mode for new files), and renamed over
// `name`, which is replaced itself even when it is a link. `mode`, when given, is used instead.
// The temporary file is removed on any failure; after a success, those of killed writers too
// (remove_left_temps_at). Returns 0 or an errno value.
int replace_at(int dirfd, const std::string& name, const std::function<int(int fd)>& fill,
               std::optional<mode_t> mode = std::nullopt,
               const TempNamer& namer = unique_temp_name);
int replace_at(int dirfd, const std::string& name, std::string_view bytes,
               std::optional<mode_t> mode = std::nullopt);

// Copies everything readable from `src` to `dst`. Returns 0 or an errno value.
int copy_fd(int src, int dst);

// The mode a new file gets from this process (0666 without the umask).
mode_t default_file_mode();

// The mode of a file the program saves or downloads for the user: 0644 without the umask for a
// new one; a regular file it replaces (`replaced`, from lstat) keeps its own read and write bits
// and never gets an execute bit.
mode_t saved_file_mode(const struct stat* replaced = nullptr);

}  // namespace larkspur::tools
