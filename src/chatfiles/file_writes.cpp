/*
 * Makes cache names from arbitrary text and writes bytes to disk in two ways. Both writers open
 * the folder first and work relative to that descriptor, so the check, the write and any clean-up
 * stay in one folder even if its path is renamed meanwhile. One replaces what is there, the other
 * refuses it.
 */
#include "chatfiles/file_writes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "os/fd.hpp"
#include "tools/file_access.hpp"

namespace larkspur::chatfiles {

std::string cache_file_name(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '/' || c == ':' || c == '\\') c = '_';
  // The search finds nothing for an empty text and for ".." alike, so one test covers both; "../x"
  // has become ".._x" and is kept.
  if (out.find_first_not_of('.') == std::string::npos) return "file";
  return out;
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected(os::errno_text(EISDIR));
  fs::path folder = path.parent_path();
  // A bare name such as "a.txt" has an empty parent, which open() would refuse.
  if (folder.empty()) folder = ".";
  os::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(os::errno_text(errno));
  // A private file stays private; a program file the bytes replace is no longer run.
  struct stat old {};
  const bool replaces = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (int err = tools::replace_at(dir.get(), name, bytes,
                                  tools::saved_file_mode(replaces ? &old : nullptr)))
    return std::unexpected(os::errno_text(err));
  return {};
}

std::expected<void, std::string> create_new_file(const fs::path& folder, const std::string& name,
                                                 std::string_view bytes) {
  os::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected(os::errno_text(errno));
  // Made with the umask applied, as every new file the user saves.
  os::UniqueFd file(::openat(dir.get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             tools::saved_file_mode()));
  if (!file) return std::unexpected(os::errno_text(errno));
  int err = os::write_all(file.get(), bytes.data(), bytes.size());
  if (!err && ::fsync(file.get()) != 0) err = errno;
  // The error is already held in err, so unlinkat may change errno; O_EXCL means the name was
  // created here.
  if (err) {
    ::unlinkat(dir.get(), name.c_str(), 0);
    return std::unexpected(os::errno_text(err));
  }
  return {};
}

}  // namespace larkspur::chatfiles
