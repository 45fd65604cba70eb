#include "store/state_file.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "os/process_info.hpp"
#include "store/random.hpp"
#include "store/text_file.hpp"

namespace larkspur::store {
namespace {

using std::chrono::steady_clock;

std::uint64_t unix_seconds_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint32_t random_u32() {
  thread_local std::mt19937 gen([] {
    std::array<std::uint8_t, 8> raw{};
    fill_random(raw);
    std::uint32_t r0 = 0, r1 = 0;
    for (int i = 0; i < 4; ++i) {
      r0 = (r0 << 8) | raw[i];
      r1 = (r1 << 8) | raw[4 + i];
    }
    std::seed_seq seq{r0, r1, static_cast<unsigned>(::getpid()),
                      static_cast<unsigned>(steady_clock::now().time_since_epoch().count())};
    return std::mt19937(seq);
  }());
  return static_cast<std::uint32_t>(gen());
}

std::string with_path(const fs::path& p, int err) {
  return p.string() + ": " + os::errno_text(err);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `fd` is still the file that `path` names.
bool path_names(const fs::path& path, int fd) {
  struct stat by_path {
  }, by_fd{};
  return ::lstat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 &&
         same_file(by_path, by_fd);
}

LockAge judge_lock(std::string_view content, const struct stat* st,
                   std::chrono::seconds stale_after, std::uint64_t now = unix_seconds_now()) {
  std::optional<std::uint64_t> at;
  if (auto doc = parse_json_text(content); doc && doc->is_object()) {
    auto it = doc->find("at");
    if (it != doc->end() && it->is_number_unsigned())
      at = it->get<std::uint64_t>();
    else if (it != doc->end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
      at = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  if (!at) {
    if (!st || st->st_mtim.tv_sec < 0) return {true, 0};
    at = static_cast<std::uint64_t>(st->st_mtim.tv_sec);
  }
  std::uint64_t age = now > *at ? now - *at : 0;
  return {age > static_cast<std::uint64_t>(stale_after.count()), age};
}

std::string read_fd(int fd) {
  std::string out;
  char buf[512];
  for (;;) {
    ssize_t n = os::retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n <= 0 || out.size() > 4096) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

enum class Probe { gone, held, fresh, removed };

// Looks at an existing lock file. Only a file nobody holds an flock on can be abandoned, and it
// is removed while we hold the flock and only if the path still names it, so a lock another
// writer has just taken in its place is never deleted.
Probe probe_existing_lock(const fs::path& lock_path, std::chrono::seconds stale_after) {
  os::UniqueFd fd(os::retry_eintr(
      [&] { return ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
  if (!fd) return errno == ENOENT ? Probe::gone : Probe::held;
  if (os::retry_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
    return Probe::held;
  struct stat st {};
  bool have_stat = ::fstat(fd.get(), &st) == 0;
  LockAge age = judge_lock(read_fd(fd.get()), have_stat ? &st : nullptr, stale_after);
  if (!age.stale) return Probe::fresh;
  if (!path_names(lock_path, fd.get())) return Probe::gone;
  ::unlink(lock_path.c_str());  // a failure leaves it; the deadline bounds the retries
  return Probe::removed;
}

// The writer's pid when `name` is a temporary file of `target_name` ("<name>.<pid>.<8 hex>.tmp").
std::optional<pid_t> state_file_writer(std::string_view name, std::string_view target_name) {
  if (!name.starts_with(target_name) || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = name.substr(target_name.size());
  rest.remove_suffix(4);
  if (rest.size() < 11 || rest[0] != '.' || rest[rest.size() - 9] != '.') return std::nullopt;
  std::string_view pid_text = rest.substr(1, rest.size() - 10);
  std::string_view hex = rest.substr(rest.size() - 8);
  if (pid_text.empty() || pid_text.size() > 10 ||
      !std::all_of(pid_text.begin(), pid_text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      !std::all_of(hex.begin(), hex.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  long long pid = std::stoll(std::string(pid_text));
  if (pid <= 0 || pid > INT32_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Removes the temporaries `writer_of` names in the folder of `dirfd`: with `any_writer`, all of
// them; otherwise those whose writer no longer runs, this process's kept.
void remove_temporaries(int dirfd, const TemporaryWriter& writer_of, bool any_writer) {
  os::UniqueFd listing(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  DIR* d = ::fdopendir(listing.get());
  if (!d) return;
  (void)listing.release();  // the DIR owns it now
  std::vector<std::string> gone;
  while (dirent* e = ::readdir(d)) {
    auto pid = writer_of(e->d_name);
    if (pid && (any_writer || (*pid != ::getpid() && !os::is_process_running(*pid))))
      gone.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& g : gone)
    ::unlinkat(dirfd, g.c_str(), 0);
}

// One write of a state file. `holding_lock`: the caller holds the target's lock file, so no other
// writer can be between making its temporary file and renaming it: every temporary of the target
// left beside it is abandoned, whatever its pid now names (a writer killed and not yet reaped, or
// a pid taken since by another process).
std::expected<void, int> write_replacing(const fs::path& target, std::string_view bytes,
                                         bool holding_lock) {
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%d.%08x.tmp", static_cast<int>(::getpid()), random_u32());
  fs::path tmp = sibling_path(target, suffix);

  struct stat old {};
  mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;

  os::UniqueFd fd(os::retry_eintr([&] {
    return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (!fd) return std::unexpected(errno);
  auto fail = [&](int err) -> std::expected<void, int> {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  };
  if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (int err = os::write_all(fd.get(), bytes.data(), bytes.size())) return fail(err);
  if (os::retry_eintr([&] { return ::fsync(fd.get()); }) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);

  int err = 0;
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::rename(tmp.c_str(), target.c_str()) == 0) {
      // Make the rename itself durable; the data already is.
      fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
      os::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (dfd) {
        (void)::fsync(dfd.get());
        const std::string name = target.filename().string();
        remove_temporaries(
            dfd.get(), [&](std::string_view n) { return state_file_writer(n, name); },
            holding_lock);
      }
      return {};
    }
    err = errno;
  }
  return fail(err);
}

}  // namespace

fs::path sibling_path(const fs::path& path, std::string_view suffix) {
  fs::path name = path.filename();
  name += std::string(suffix);
  return path.parent_path() / name;
}

void remove_left_temporaries(int dirfd, const TemporaryWriter& writer_of) {
  remove_temporaries(dirfd, writer_of, false);
}

std::expected<void, int> write_state_file_errno(const fs::path& target, std::string_view bytes) {
  return write_replacing(target, bytes, false);
}

std::expected<void, std::string> write_state_file(const fs::path& target, std::string_view bytes) {
  auto written = write_state_file_errno(target, bytes);
  if (!written) return std::unexpected(with_path(target, written.error()));
  return {};
}

StateFileLock& StateFileLock::operator=(StateFileLock&& o) noexcept {
  if (this != &o) {
    unlock();
    path_ = std::move(o.path_);
    fd_ = std::move(o.fd_);
  }
  return *this;
}

void StateFileLock::unlock() {
  if (!fd_) return;
  // Remove the lock file while still holding the flock, and only when it is still ours.
  if (path_names(path_, fd_.get())) ::unlink(path_.c_str());
  fd_.reset();
}

std::expected<StateFileLock, std::string> lock_state_file(const fs::path& target,
                                                          const LockOptions& options) {
  fs::path lock_path = sibling_path(target, ".lock");
  auto started = steady_clock::now();
  for (;;) {
    os::UniqueFd fd(os::retry_eintr([&] {
      return ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }));
    if (fd) {
      // A prober may hold the flock for a moment; it never removes a fresh file.
      if (os::retry_eintr([&] { return ::flock(fd.get(), LOCK_EX); }) == 0 &&
          path_names(lock_path, fd.get())) {
        char content[96];
        int n = std::snprintf(content, sizeof content, "{\"pid\": %d, \"at\": %llu}\n",
                              static_cast<int>(::getpid()),
                              static_cast<unsigned long long>(unix_seconds_now()));
        (void)os::write_all(fd.get(), content,
                            static_cast<std::size_t>(n));  // the file is the lock
        return StateFileLock(std::move(lock_path), std::move(fd));
      }
      continue;  // removed under us before we held it: start again
    }
    if (errno != EEXIST) return std::unexpected(with_path(lock_path, errno));

    Probe p = probe_existing_lock(lock_path, options.stale_after);
    bool timed_out = steady_clock::now() - started >= options.wait;
    if ((p == Probe::gone || p == Probe::removed) && !timed_out) continue;
    if (timed_out)
      return std::unexpected(target.string() + " is being changed by another Larkspur: try again");
    std::this_thread::sleep_for(options.poll);
  }
}

LockAge lock_is_stale(const fs::path& lock_path, std::chrono::seconds stale_after,
                      std::optional<std::int64_t> now_unix) {
  struct stat st {};
  bool have_stat = ::stat(lock_path.c_str(), &st) == 0;
  auto content = read_file_capped(lock_path);
  std::uint64_t now = now_unix ? static_cast<std::uint64_t>(std::max<std::int64_t>(*now_unix, 0))
                               : unix_seconds_now();
  return judge_lock(content ? *content : std::string(), have_stat ? &st : nullptr, stale_after,
                    now);
}

std::expected<OrderedJson, std::string> parse_json_text(std::string_view text) {
  try {
    return OrderedJson::parse(text.begin(), text.end());
  } catch (const OrderedJson::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void json_put(OrderedJson& holder, std::string_view key, OrderedJson value) {
  if (!holder.is_object()) holder = OrderedJson::object();
  auto it = holder.find(key);
  if (it != holder.end())
    *it = std::move(value);
  else
    holder.emplace(std::string(key), std::move(value));
}

OrderedJson& json_child_object(OrderedJson& holder, std::string_view key) {
  if (holder.is_object()) {
    auto it = holder.find(key);
    if (it != holder.end() && it->is_object()) return *it;
  }
  json_put(holder, key, OrderedJson::object());
  return *holder.find(key);
}

std::expected<void, std::string> edit_state_file(const fs::path& target, bool create_folder,
                                                 const StateChange& change,
                                                 const LockOptions& options,
                                                 const StateWriteHooks& hooks) {
  if (create_folder && !target.parent_path().empty()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(target.parent_path().string() + ": " + ec.message());
  }
  auto lock = lock_state_file(target, options);
  if (!lock) return std::unexpected(lock.error());

  OrderedJson doc;
  bool is_new = false;
  // The lock is held and this may be the main thread: a FIFO or a link put at the target must
  // be refused, never waited on or followed.
  auto bytes = read_regular_file_capped(target);
  if (!bytes && bytes.error() != ENOENT)
    return std::unexpected(regular_file_error_text(target, bytes.error()));
  if (!bytes || bytes->empty()) {
    doc = OrderedJson::object();
    is_new = true;
  } else {
    auto text = decode_text_file(*bytes);
    if (!text)
      return std::unexpected(target.string() + ": " + std::string(text.error().code_text()));
    auto parsed = parse_json_text(*text);
    if (!parsed || !parsed->is_object())
      return std::unexpected(target.string() + " isn't a JSON object: fix or remove it first");
    doc = std::move(*parsed);
  }
  OrderedJson before = doc;
  if (auto r = change(doc); !r) return r;
  if (!is_new && doc == before) return {};
  const std::string text = json_pretty_text(doc) + "\n";
  if (hooks.before_write)
    if (auto ready = hooks.before_write(text); !ready) return ready;
  if (auto written = write_replacing(target, text, true); !written)
    return std::unexpected(with_path(target, written.error()));
  if (hooks.after_write) hooks.after_write(text);
  return {};
}

}  // namespace larkspur::store
