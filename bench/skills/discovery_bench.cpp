// Skill discovery over 300 skills of 150 files each, beside a plain walk that reads and hashes
// the same SKILL.md files: `find` + `sha256sum`, in interleaved pairs.
//
//   skills_discovery_bench [rounds] [scratch folder]
//
// Discovery does more than the plain walk: it resolves every entry against links, parses each
// SKILL.md and lists every skill's files (sorted, 100 kept), so the ratio says what that costs
// over the least a program must do to see the same skills.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "../common/pairs.hpp"
#include "skills/discovery.hpp"

namespace fs = std::filesystem;
using namespace larkspur;

namespace {

constexpr int kSkills = 300;
constexpr int kFilesPerSkill = 150;

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// home/skills/skill-NNN/{SKILL.md, scripts/..., references/..., assets/...}: 150 files each.
void make_tree(const fs::path& home) {
  for (int i = 0; i < kSkills; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "skill-%03d", i);
    const fs::path dir = home / "skills" / name;
    for (const char* sub : {"scripts", "references", "assets/img"})
      fs::create_directories(dir / sub);
    write(dir / "SKILL.md",
          "---\nname: " + std::string(name) + "\ndescription: Skill number " + std::to_string(i) +
              " of the benchmark\nmetadata:\n  larkspur-interpreters: .py=python\n"
              "---\n# " +
              name + "\n\nSteps to follow.\n" + std::string(2000, 'x') + "\n");
    for (int f = 1; f < kFilesPerSkill; ++f) {
      const char* sub = f % 3 == 0 ? "scripts" : f % 3 == 1 ? "references" : "assets/img";
      write(dir / sub / ("file-" + std::to_string(f) + ".txt"), "content " + std::to_string(f));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  std::error_code ec;
  const fs::path scratch =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "larkspur-skills-bench";
  fs::remove_all(scratch, ec);
  const fs::path home = scratch / "home";
  make_tree(home);

  std::size_t found = 0, files = 0;
  auto discover = [&] {
    auto r = skills::discover_skills(home, std::nullopt, {}, {}, {}, {}, {});
    found = r.skills.size();
    files = 0;
    for (const auto& s : r.skills)
      files += s.files.size();
  };
  const std::string walk = "find '" + (home / "skills").string() +
                           "' -name SKILL.md -type f -print0 | xargs -0 sha256sum";
  discover();
  const std::size_t hashed = larkspur::bench::output_lines(walk);
  std::printf(
      "skill discovery over %d skills of %d files each: %zu skills, %zu files listed; "
      "%zu SKILL.md files hashed\n",
      kSkills, kFilesPerSkill, found, files, hashed);
  bench::print_load();
  std::printf("median of %d interleaved pairs (after one warm-up pair)\n\n", rounds);
  bench::print_pair_header("", "find+sha ms");
  const auto pair = bench::measure_pairs(
      rounds, [&] { return bench::run_here(discover); },
      [&] { return bench::run_shell(walk + " >/dev/null"); });
  bench::print_pair("discover_skills", pair);
  fs::remove_all(scratch, ec);
  return found == static_cast<std::size_t>(kSkills) && hashed == found && !pair.failed ? 0 : 1;
}
