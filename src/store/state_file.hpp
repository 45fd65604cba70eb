#pragma once
// State files shared between threads and between running copies of the program: whole-file
// writes through a temporary file, lock files beside the target, and the read-modify-write
// sequence that keeps every member a writer does not own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "os/fd.hpp"
#include "store/record_codec.hpp"

namespace larkspur::store {

namespace fs = std::filesystem;

// The path beside `path` whose file name is path's file name followed by `suffix`.
fs::path sibling_path(const fs::path& path, std::string_view suffix);

// Replaces the target's bytes: a unique temporary file beside it ("<name>.<pid>.<8 hex>.tmp",
// created exclusively, 0600, flushed to disk), then a rename, retried 5 times 50 ms apart.
// A failure removes the temporary file, leaves the target as it was and reads
// "{target}: {system error}". An existing target keeps its permission bits. Once the new bytes
// are in place, the temporary files of the target that writers killed mid-write left are removed
// (remove_left_temporaries).
std::expected<void, std::string> write_state_file(const fs::path& target, std::string_view bytes);

// The same write, failing with the errno value alone, for files whose failure is told as the
// system's own text.
std::expected<void, int> write_state_file_errno(const fs::path& target, std::string_view bytes);

// The pid of the writer that made `name`, when `name` is one of a target's temporary files.
using TemporaryWriter = std::function<std::optional<pid_t>(std::string_view name)>;

// Removes from the folder of `dirfd` (any descriptor of it, O_PATH too) the temporary files that
// `writer_of` names and whose writer no longer runs: gone, or killed and not yet reaped. This
// process's own are kept: another thread may be writing one. For after a write of the target.
void remove_left_temporaries(int dirfd, const TemporaryWriter& writer_of);

struct LockOptions {
  std::chrono::milliseconds wait{2000};  // how long a held lock is waited for
  std::chrono::milliseconds poll{25};    // pause between attempts
  std::chrono::seconds stale_after{10};  // a lock older than this is abandoned
};

// A held lock file. Releasing removes the lock file (only if it is still ours).
class StateFileLock {
 public:
  StateFileLock() = default;
  StateFileLock(StateFileLock&&) noexcept = default;
  StateFileLock& operator=(StateFileLock&& o) noexcept;
  ~StateFileLock() { unlock(); }

  void unlock();
  bool is_held() const { return fd_.is_open(); }

 private:
  friend std::expected<StateFileLock, std::string> lock_state_file(const fs::path&,
                                                                   const LockOptions&);
  StateFileLock(fs::path lock_path, os::UniqueFd fd)
      : path_(std::move(lock_path)), fd_(std::move(fd)) {}

  fs::path path_;
  os::UniqueFd fd_;  // flock()ed for as long as the lock is held
};

// Takes "<target>.lock", holding {"pid": N, "at": T}. While the lock is held by a writer that
// still runs (its descriptor carries an flock), it is never taken over, however old; a left-over
// lock file without a live holder is removed once older than stale_after. Fails with
// "{target} is being changed by another Larkspur: try again" after `wait`, or
// "{lock path}: {system error}".
std::expected<StateFileLock, std::string> lock_state_file(const fs::path& target,
                                                          const LockOptions& options = {});

struct LockAge {
  bool stale;
  std::uint64_t age_seconds;
};

// Whether a lock file counts as abandoned by its recorded time (its "at", else its modification
// time): older than stale_after, or unreadable attributes.
// `now_unix` stands in for the clock in tests.
LockAge lock_is_stale(const fs::path& lock_path,
                      std::chrono::seconds stale_after = std::chrono::seconds(10),
                      std::optional<std::int64_t> now_unix = std::nullopt);

// One JSON value followed only by white space; objects keep their members in text order.
std::expected<OrderedJson, std::string> parse_json_text(std::string_view text);

// Stores `value` under `key`: an existing member keeps its place; a holder that is not an
// object becomes an empty object first.
void json_put(OrderedJson& holder, std::string_view key, OrderedJson value);

// The object under `key`, put there (empty) when missing or not an object.
OrderedJson& json_child_object(OrderedJson& holder, std::string_view key);

// The caller's change to a state file's document; may fail with its own text.
using StateChange = std::function<std::expected<void, std::string>(OrderedJson&)>;

// What a caller does, under the target's lock, around the write of a changed document:
// `before_write` gets the bytes about to replace the target (its failure is the edit's, and the
// target stays as it was); `after_write` gets them once they are in place.
struct StateWriteHooks {
  std::function<std::expected<void, std::string>(std::string_view bytes)> before_write;
  std::function<void(std::string_view bytes)> after_write;
};

// Lock, read (missing or empty = new empty object), change, write when new or changed, unlock.
// A target that is not a JSON object is never overwritten:
// "{target} isn't a JSON object: fix or remove it first". The read refuses a link or anything
// but a regular file ("{target}: a link; Larkspur won't write through it", "{target}: not a
// regular file"). With the lock held no other writer is midway, so a write removes every
// temporary file of the target left beside it, whatever process its name gives.
std::expected<void, std::string> edit_state_file(const fs::path& target, bool create_folder,
                                                 const StateChange& change,
                                                 const LockOptions& options = {},
                                                 const StateWriteHooks& hooks = {});

}  // namespace larkspur::store
