/*
 * Builds a small valid SKILL.md as text and writes it into a new folder, so a test can compare
 * what it reads back with `skill_text`.
 */
#pragma once
// Skill folders on disk for the skills tests.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace larkspur::skills::test {

namespace fs = std::filesystem;
using larkspur::test::write_file;

// `extra` lands inside the front matter, so it must be whole lines, each with its line end, or the
// closing fence is no longer on its own line.
inline std::string skill_text(std::string_view name, std::string_view description = "Does things",
                              std::string_view extra = "") {
  return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n" +
         std::string(extra) + "---\nHow to do things.\n";
}

// <skills>/<folder>/SKILL.md naming `name` (the folder's name by default).
inline fs::path make_skill(const fs::path& skills, std::string_view folder,
                           std::string_view name = "",
                           std::string_view description = "Does things") {
  fs::path dir = skills / folder;
  fs::create_directories(dir);
  // Passing a `name` other than the folder's makes a skill whose two names disagree.
  write_file(dir / "SKILL.md", skill_text(name.empty() ? folder : name, description));
  return dir;
}

}  // namespace larkspur::skills::test
