/*
 * Lays out the folders "ws" and "outside" side by side in one temporary directory, and lets a test
 * write files, read them back and plant links.
 */
#pragma once
// A real workspace folder and a folder beside it that the agent must never reach.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace larkspur::tools::test {

namespace fs = std::filesystem;

class Workspace {
 public:
  Workspace() {
    fs::create_directories(tmp_ / "ws");
    fs::create_directories(tmp_ / "outside");
    // Made canonical because the temporary directory may itself lie behind a link; resolved paths
    // could then not be compared with folder() directly.
    folder_ = fs::canonical(tmp_ / "ws");
    outside_ = fs::canonical(tmp_ / "outside");
  }

  const fs::path& folder() const { return folder_; }
  const fs::path& outside() const { return outside_; }
  fs::path root() const { return tmp_.path(); }

  // Writes a file below the workspace, making its folders.
  fs::path put(std::string_view rel, std::string_view bytes) const {
    fs::path p = folder_ / rel;
    fs::create_directories(p.parent_path());
    larkspur::test::write_file(p, bytes);
    return p;
  }
  fs::path put_outside(std::string_view rel, std::string_view bytes) const {
    fs::path p = outside_ / rel;
    fs::create_directories(p.parent_path());
    larkspur::test::write_file(p, bytes);
    return p;
  }
  std::string read(std::string_view rel) const { return larkspur::test::read_file(folder_ / rel); }
  // The target is stored as given and need not exist, so a test can plant a broken link.
  void link(std::string_view rel, const fs::path& target) const {
    fs::path p = folder_ / rel;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
  }

 private:
  // Owns both folders on disk, so the paths below are of use only while this object lives.
  larkspur::test::TempDir tmp_;
  fs::path folder_;
  fs::path outside_;
};

}  // namespace larkspur::tools::test
