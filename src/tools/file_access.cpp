#include "tools/file_access.hpp"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "store/state_file.hpp"

namespace larkspur::tools {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

mode_t read_umask() {
  // /proc reports the umask without the race of setting it to read it.
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        found = true;
        break;
      }
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  return 022;
}

}  // namespace

std::string IoError::text() const {
  return err == 0 ? "not a regular file" : os::errno_text(err);
}

mode_t default_file_mode() {
  static const mode_t mode = 0666 & ~read_umask();
  return mode;
}

mode_t saved_file_mode(const struct stat* replaced) {
  if (replaced && S_ISREG(replaced->st_mode)) return replaced->st_mode & 0666;
  return 0644 & ~read_umask();
}

namespace {

// A folder on the way, opened only to pass through it.
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Folders on the way are opened O_PATH: that needs only the right to pass through them, as a
// path lookup does, not to read them. Only a folder that will be listed is opened for reading.
std::expected<os::UniqueFd, int> walk_nofollow(const fs::path& dir, bool create_missing,
                                               bool readable) {
  if (!dir.is_absolute()) return std::unexpected(EINVAL);
  std::vector<std::string> parts;
  for (const auto& part : dir.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::unexpected(EINVAL);
    parts.push_back(name);
  }
  os::UniqueFd cur(::open("/", parts.empty() && readable ? kDirFlags : kPassFlags));
  if (!cur) return std::unexpected(errno);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    int flags = i + 1 == parts.size() && readable ? kDirFlags : kPassFlags;
    int fd = os::retry_eintr([&] { return ::openat(cur.get(), name, flags); });
    if (fd < 0 && errno == ENOENT && create_missing) {
      if (::mkdirat(cur.get(), name, 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      fd = os::retry_eintr([&] { return ::openat(cur.get(), name, flags); });
    }
    if (fd < 0) return std::unexpected(errno);
    cur = os::UniqueFd(fd);
  }
  return cur;
}

}  // namespace

std::expected<os::UniqueFd, int> open_dir_nofollow(const fs::path& dir, bool create_missing) {
  return walk_nofollow(dir, create_missing, true);
}

std::expected<ParentDir, int> open_parent_nofollow(const fs::path& path, bool create_missing) {
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
  auto dir = walk_nofollow(path.parent_path(), create_missing, false);
  if (!dir) return std::unexpected(dir.error());
  return ParentDir{std::move(*dir), name.native()};
}

namespace {

constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Set once the kernel turns out to have no openat2 (before Linux 5.6).
std::atomic<bool> no_openat2{false};

int openat2_beneath(int dirfd, const char* path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(
      os::retry_eintr([&] { return ::syscall(SYS_openat2, dirfd, path, &how, sizeof how); }));
}

// Without openat2: a component at a time, none followed as a link.
std::expected<os::UniqueFd, int> open_by_components(int base, std::string_view rel, int flags) {
  os::UniqueFd cur;
  int at = base;
  for (;;) {
    const std::size_t slash = rel.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string name(rel.substr(0, slash));
    if (name == "..") return std::unexpected(EXDEV);  // as openat2 refuses a way out
    int fd = os::retry_eintr(
        [&] { return ::openat(at, name.c_str(), last ? flags | O_NOFOLLOW : kPassFlags); });
    if (fd < 0) return std::unexpected(errno);
    cur = os::UniqueFd(fd);
    at = fd;
    if (last) return cur;
    rel.remove_prefix(slash + 1);
  }
}

std::expected<os::UniqueFd, int> open_by_openat2(int base, const std::string& rel, int flags) {
  std::string_view path = rel;
  os::UniqueFd piece;
  int at = base;
  std::string storage;
  // The kernel takes at most PATH_MAX bytes at once: a longer path goes in pieces cut at a "/".
  while (path.size() >= PATH_MAX) {
    const std::size_t cut = path.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) return std::unexpected(ENAMETOOLONG);
    storage.assign(path.substr(0, cut));
    const int fd = openat2_beneath(at, storage.c_str(), kPassFlags);
    if (fd < 0) return std::unexpected(errno);
    piece = os::UniqueFd(fd);
    at = fd;
    path.remove_prefix(cut + 1);
  }
  if (path.size() != rel.size()) storage.assign(path);
  const int fd =
      openat2_beneath(at, path.size() != rel.size() ? storage.c_str() : rel.c_str(), flags);
  if (fd < 0) return std::unexpected(errno);
  return os::UniqueFd(fd);
}

// What a read open gave, once it is known to be a regular file: a link in the way is "not a
// regular file" too.
std::expected<os::UniqueFd, IoError> regular_or_error(std::expected<os::UniqueFd, int> opened,
                                                      struct stat& st) {
  if (!opened) return std::unexpected(IoError{opened.error() == ELOOP ? 0 : opened.error()});
  if (::fstat(opened->get(), &st) != 0) return std::unexpected(IoError{errno});
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{0});
  return std::move(*opened);
}

// Opens `name` in `dirfd` for reading once a look said it is a regular file: only what was opened
// is checked.
std::expected<os::UniqueFd, IoError> open_checked_regular_at(int dirfd, const std::string& name,
                                                             struct stat& st) {
  const int fd = os::retry_eintr([&] { return ::openat(dirfd, name.c_str(), kReadFlags); });
  if (fd < 0) return regular_or_error(std::unexpected(errno), st);
  return regular_or_error(os::UniqueFd(fd), st);
}

}  // namespace

std::expected<os::UniqueFd, int> open_beneath(int base, const std::string& rel, int flags) {
  static const std::string kItself = ".";
  const std::string& path = rel.empty() ? kItself : rel;
  if (!no_openat2.load(std::memory_order_relaxed)) {
    auto opened = open_by_openat2(base, path, flags);
    // ENOSYS: a kernel without openat2; EPERM: perhaps a sandbox's filter refusing it (a real
    // refusal comes back from the other way too).
    if (opened || (opened.error() != ENOSYS && opened.error() != EPERM)) return opened;
    if (opened.error() == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
  }
  return open_by_components(base, path, flags);
}

std::expected<os::UniqueFd, IoError> open_listed_regular_beneath(int base, const std::string& rel,
                                                                 struct stat& st) {
  return regular_or_error(open_beneath(base, rel, kReadFlags), st);
}

std::expected<os::UniqueFd, IoError> open_regular_at(int dirfd, const std::string& name,
                                                     struct stat& st) {
  // Look first so a device or FIFO is never opened at all; check again on what was opened.
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(IoError{errno});
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{0});
  return open_checked_regular_at(dirfd, name, st);
}

std::expected<os::UniqueFd, IoError> open_regular_nofollow(const fs::path& path, struct stat& st) {
  auto parent = open_parent_nofollow(path, false);
  if (!parent) return std::unexpected(IoError{parent.error()});
  return open_regular_at(parent->fd.get(), parent->name, st);
}

int read_fd_into(int fd, std::string& out, std::size_t cap) {
  std::size_t chunk = 65536;
  while (out.size() < cap) {
    const std::size_t old = out.size();
    const std::size_t want = std::min(chunk, cap - old);
    ssize_t n = 0;
    int err = 0;
    // The room is read into as it is, not filled with zeros first.
    out.resize_and_overwrite(old + want, [&](char* data, std::size_t) {
      n = os::retry_eintr([&] { return ::read(fd, data + old, want); });
      if (n < 0) err = errno;
      return old + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) return err;
    if (n == 0) break;
  }
  return 0;
}

std::string unique_temp_name(std::string_view target_name) {
  static std::atomic<unsigned long long> seq{0};
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  if (ns < 0) ns = 0;
  // Keep the whole name within the 255 bytes a directory entry allows.
  std::string_view stem = target_name.substr(0, 180);
  return fmt::format(".{}.larkspur-{}-{}-{}.tmp", stem, ::getpid(), ns, seq.fetch_add(1));
}

namespace {

// Takes a run of decimal digits off the front of `text`.
std::optional<long long> take_number(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && n < 19 && text[n] >= '0' && text[n] <= '9')
    ++n;
  if (n == 0) return std::nullopt;
  long long value = std::stoll(std::string(text.substr(0, n)));
  text.remove_prefix(n);
  return value;
}

}  // namespace

std::optional<pid_t> temp_writer(std::string_view name, std::string_view target_name) {
  const std::string prefix = fmt::format(".{}.larkspur-", target_name.substr(0, 180));
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  const bool download = rest.starts_with("download-");
  if (download) rest.remove_prefix(9);
  auto pid = take_number(rest);
  if (!pid || *pid <= 0 || *pid > INT32_MAX || !rest.starts_with('-')) return std::nullopt;
  rest.remove_prefix(1);
  if (!take_number(rest)) return std::nullopt;
  if (!download) {
    if (!rest.starts_with('-')) return std::nullopt;
    rest.remove_prefix(1);
    if (!take_number(rest) || rest != ".tmp") return std::nullopt;
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return static_cast<pid_t>(*pid);
}

void remove_left_temps_at(int dirfd, const std::string& target_name) {
  store::remove_left_temporaries(dirfd,
                                 [&](std::string_view n) { return temp_writer(n, target_name); });
}

std::expected<os::UniqueFd, int> create_temp_at(int dirfd, std::string_view target_name,
                                                std::string& name, const TempNamer& namer) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = namer(target_name);
    int fd = os::retry_eintr([&] {
      return ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    });
    if (fd >= 0) return os::UniqueFd(fd);
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

int replace_at(int dirfd, const std::string& name, const std::function<int(int fd)>& fill,
               std::optional<mode_t> wanted, const TempNamer& namer) {
  std::string temp;
  auto file = create_temp_at(dirfd, name, temp, namer);
  if (!file) return file.error();
  auto fail = [&](int err) {
    ::unlinkat(dirfd, temp.c_str(), 0);
    return err;
  };
  if (int err = fill(file->get())) return fail(err);
  struct stat old {};
  mode_t mode = default_file_mode();
  if (wanted)
    mode = *wanted & 07777;
  else if (::fstatat(dirfd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
    mode = old.st_mode & 07777;
  if (::fchmod(file->get(), mode) != 0) return fail(errno);
  if (::fsync(file->get()) != 0) return fail(errno);
  if (::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) return fail(errno);
  remove_left_temps_at(dirfd, name);
  return 0;
}

int replace_at(int dirfd, const std::string& name, std::string_view bytes,
               std::optional<mode_t> mode) {
  return replace_at(
      dirfd, name, [&](int fd) { return os::write_all(fd, bytes.data(), bytes.size()); }, mode);
}

int copy_fd(int src, int dst) {
  std::vector<char> buf(65536);
  for (;;) {
    ssize_t n = os::retry_eintr([&] { return ::read(src, buf.data(), buf.size()); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (int err = os::write_all(dst, buf.data(), static_cast<std::size_t>(n))) return err;
  }
}

}  // namespace larkspur::tools
