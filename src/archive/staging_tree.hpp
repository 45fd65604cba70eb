#pragma once
// Writes the planned entries of an extraction into its staging folder: folders with their
// missing parents, new files that must not exist yet, and the capped copy of an entry's bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "os/fd.hpp"

namespace larkspur::archive {

namespace fs = std::filesystem;

class StagingTree {
 public:
  explicit StagingTree(fs::path root) : root_(std::move(root)) {}

  // The folder of components[from..], with every missing parent. Fails with an errno value.
  std::expected<void, int> make_folder(const std::vector<std::string>& components,
                                       std::size_t from);
  // The missing parents of components[from..], then the new file itself (O_EXCL|O_NOFOLLOW).
  std::expected<os::UniqueFd, int> create_file(const std::vector<std::string>& components,
                                               std::size_t from);

 private:
  std::expected<void, int> make_chain(const std::vector<std::string>& components, std::size_t from,
                                      std::size_t to);

  fs::path root_;
  std::unordered_set<std::string> made_;  // folders made so far, relative to root_
};

// How a capped copy ended.
enum class CopyEnd { done, over_cap, read_error, write_error };

struct CopyResult {
  CopyEnd end = CopyEnd::done;
  std::uint64_t copied = 0;
  int write_errno = 0;
};

// Reads into the buffer; returns the byte count, 0 at the end, -1 on an error (the reader keeps
// its own error).
using EntryReader = std::function<long long(char* buffer, std::size_t size)>;

// Copies at most cap + 1 bytes from `read` to `fd` through an 8 KiB buffer; more than `cap`
// bytes ends as over_cap.
CopyResult copy_capped(const EntryReader& read, int fd, std::uint64_t cap);

}  // namespace larkspur::archive
