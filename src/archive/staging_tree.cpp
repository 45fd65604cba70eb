/*
 * Creates an extraction's folders and files under one root and copies entry data under a byte cap.
 * File creation goes through the same folder chain as plain folders, which remembers what it made
 * so that shared parents are made once. Failures come back as errno values.
 */
#include "archive/staging_tree.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspur::archive {

// Makes the components from "from" up to but not including "to", one level at a time. {"top",
// "src", "a"} with 1 and 3 makes "src", then "src/a"; "top" is dropped.
std::expected<void, int> StagingTree::make_chain(const std::vector<std::string>& components,
                                                 std::size_t from, std::size_t to) {
  std::string rel;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) rel += '/';
    rel += components[i];
    if (made_.contains(rel)) continue;
    fs::path p = root_ / rel;
    if (::mkdir(p.c_str(), 0777) != 0) {
      // Saved at once, since the lstat below may overwrite errno.
      int err = errno;
      struct stat st {};
      // Only a real folder already there will do (another entry made it); never a link.
      if (err != EEXIST || ::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(err);
    }
    made_.insert(rel);
  }
  return {};
}

std::expected<void, int> StagingTree::make_folder(const std::vector<std::string>& components,
                                                  std::size_t from) {
  return make_chain(components, from, components.size());
}

std::expected<os::UniqueFd, int> StagingTree::create_file(
    const std::vector<std::string>& components, std::size_t from) {
  // The last component is the file itself, so the list must not be empty: size() - 1 would wrap
  // around.
  if (auto made = make_chain(components, from, components.size() - 1); !made)
    return std::unexpected(made.error());
  fs::path p = root_;
  for (std::size_t i = from; i < components.size(); ++i)
    p /= components[i];
  int fd = os::retry_eintr([&] {
    // With O_EXCL a name that already exists fails with EEXIST, so a repeated entry can't
    // overwrite an earlier file.
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  });
  if (fd < 0) return std::unexpected(errno);
  return os::UniqueFd(fd);
}

CopyResult copy_capped(const EntryReader& read, int fd, std::uint64_t cap) {
  char buffer[8192];
  CopyResult result;
  for (;;) {
    // Never ask for more than one byte past the cap, so the disk holds at most cap + 1 bytes.
    std::uint64_t room = cap - result.copied;
    // With a cap of 10000 and full reads, the first asks for 8192 bytes and the second for 1809.
    // Getting all 1809 proves the entry too long, while one of exactly 10000 bytes ends with a
    // read of 0. The room can't go below zero, as the loop ends once the cap is passed.
    std::size_t want = room < sizeof buffer ? static_cast<std::size_t>(room) + 1 : sizeof buffer;
    long long n = read(buffer, want);
    if (n < 0) {
      result.end = CopyEnd::read_error;
      return result;
    }
    if (n == 0) return result;
    auto count = static_cast<std::uint64_t>(n);
    if (int err = os::write_all(fd, buffer, static_cast<std::size_t>(n))) {
      result.end = CopyEnd::write_error;
      result.write_errno = err;
      return result;
    }
    result.copied += count;
    if (result.copied > cap) {
      result.end = CopyEnd::over_cap;
      return result;
    }
  }
}

}  // namespace larkspur::archive
