#pragma once
// The archives make_corpus.py wrote for the tests, and the check that a refused or failed
// extraction left nothing behind.

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "os/fd.hpp"

namespace larkspur::archive {

inline void PrintTo(const ArchiveError& e, std::ostream* os) {
  *os << (e.is_refusal() ? "refusal: " : "failure: ") << e.text;
}

}  // namespace larkspur::archive

namespace larkspur::archive::test_corpus {

namespace fs = std::filesystem;

inline fs::path corpus(const std::string& name) {
  return fs::path(LARKSPUR_ARCHIVE_CORPUS) / name;
}

inline os::UniqueFd open_corpus(const std::string& name) {
  return os::UniqueFd(::open(corpus(name).c_str(), O_RDONLY | O_CLOEXEC));
}

// Everything below `root`, as sorted relative paths.
inline std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    out.push_back(fs::relative(it->path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace larkspur::archive::test_corpus
