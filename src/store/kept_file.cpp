#include "store/kept_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/fd.hpp"
#include "store/path_text.hpp"
#include "store/state_file.hpp"
#include "store/text_file.hpp"

namespace larkspur::store {
namespace {

// renameat2(RENAME_NOREPLACE): an earlier copy kept aside in the same second is never replaced.
std::expected<void, std::string> move_aside(const fs::path& target, std::uint64_t now) {
  std::string base = target.filename().native() + ".unreadable-" + std::to_string(now);
  for (int n = 1;; ++n) {
    fs::path aside = target.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return {};
    int err = errno;
    if (err == ENOENT) return {};  // gone meanwhile: nothing left to keep
    if (err != EEXIST || n >= 100)
      return std::unexpected(target.string() + ": " + os::errno_text(err));
  }
}

}  // namespace

std::expected<void, std::string> replace_kept_file(const fs::path& target, std::string_view bytes,
                                                   const UsableCheck& is_usable,
                                                   std::optional<std::uint64_t> now) {
  // The folder and the write fail with the system's text alone, as the commands show it; only
  // the move aside, a step of our own, names its file.
  if (!target.parent_path().empty()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  auto old = read_file_capped_errno(target);
  bool exists = old || old.error() != ENOENT;
  // A file of white space alone holds nothing worth keeping.
  bool blank = old && old->find_first_not_of(" \t\r\n") == std::string::npos;
  if (exists && !blank && (!old || !is_usable(*old))) {
    if (auto r = move_aside(target, now.value_or(unix_now())); !r) return r;
  }
  auto written = write_state_file_errno(target, bytes);
  if (!written) return std::unexpected(os::errno_text(written.error()));
  return {};
}

std::expected<std::optional<std::string>, std::string> read_folder_file(const fs::path& path) {
  auto bytes = read_regular_file_capped(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error() == ENOENT) return std::optional<std::string>();
  return std::unexpected(regular_file_error_text(path, bytes.error()));
}

}  // namespace larkspur::store
