// git.diff of one file and git.status of a repository with 500 changes, through the program's
// own git runner, beside plain git doing the same (`git diff -- FILE`, `git status --porcelain`),
// in interleaved pairs.
//
//   tools_git_bench [rounds] [scratch folder]
//
// The repository: 2,000 committed files in 40 folders; 250 of them changed and 250 new
// untracked files beside them. git's own configuration is kept out (GIT_CONFIG_GLOBAL is
// /dev/null, no system file) for both sides.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "../common/pairs.hpp"
#include "proc/git_run.hpp"
#include "tools/git_tools.hpp"

namespace fs = std::filesystem;
using namespace larkspur;
using larkspur::bench::sh;

namespace {

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 50;
constexpr int kChanged = 250;
constexpr int kUntracked = 250;

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string file_text(int folder, int file, int version) {
  std::string text;
  for (int line = 0; line < 40; ++line)
    text += "folder " + std::to_string(folder) + " file " + std::to_string(file) + " line " +
            std::to_string(line) + (line == 20 ? " version " + std::to_string(version) : "") + "\n";
  return text;
}

fs::path file_path(const fs::path& top, int folder, int file) {
  return top / ("dir-" + std::to_string(folder)) / ("file-" + std::to_string(file) + ".txt");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
  const fs::path scratch =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "larkspur-git-bench";
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  const fs::path top = scratch / "repo";
  for (int d = 0; d < kFolders; ++d) {
    fs::create_directories(top / ("dir-" + std::to_string(d)));
    for (int f = 0; f < kFilesPerFolder; ++f)
      write(file_path(top, d, f), file_text(d, f, 0));
  }
  const std::string q = "'" + top.string() + "'";
  if (!sh("git -C " + q + " init -q -b main && git -C " + q + " add -A && git -C " + q +
          " -c user.name=b -c user.email=b@example.com commit -q -m start")) {
    std::fprintf(stderr, "tools_git_bench: could not make the repository\n");
    return 1;
  }
  for (int i = 0; i < kChanged; ++i)
    write(file_path(top, i % kFolders, i / kFolders), file_text(i % kFolders, i / kFolders, 1));
  for (int i = 0; i < kUntracked; ++i)
    write(top / ("dir-" + std::to_string(i % kFolders)) / ("new-" + std::to_string(i) + ".txt"),
          "new\n");
  const fs::path folder = fs::canonical(top);
  const std::string one = "dir-3/file-0.txt";

  const tools::GitRunner git = proc::git_runner();
  // The answers, once, so a broken run is seen before it is timed.
  auto diff = tools::git_diff(git, folder, tools::Json{{"path", one}});
  auto status = tools::git_status(git, folder);
  if (!diff.is_ok() || !status.is_ok()) {
    std::fprintf(stderr, "tools_git_bench: %s%s\n", diff.message.c_str(), status.message.c_str());
    return 1;
  }
  std::printf("repository: %d files, %d changed, %d untracked; git.status says %zu changed\n",
              kFolders * kFilesPerFolder, kChanged, kUntracked,
              status.value["changed"].get<std::size_t>());
  bench::print_load();
  std::printf("median of %d interleaved pairs (after one warm-up pair)\n\n", rounds);

  bench::print_pair_header("", "git ms");
  // The runner alone: one git run that does next to nothing, beside the same run started plainly.
  const auto runner_pair = bench::measure_pairs(
      rounds,
      [&] {
        return bench::run_here([&] {
          (void)git(tools::GitRequest{folder, {"--version"}, std::chrono::seconds(30), {}, {}});
        });
      },
      [&] {
        return bench::run_program({"git", "--version"});
      });
  bench::print_pair("the runner: git --version", runner_pair);
  const auto diff_pair = bench::measure_pairs(
      rounds,
      [&] {
        return bench::run_here([&] { diff = tools::git_diff(git, folder, {{"path", one}}); });
      },
      [&] {
        return bench::run_program({"git", "-C", folder.string(), "diff", "--", one});
      });
  bench::print_pair("git.diff of one file", diff_pair);
  const auto status_pair = bench::measure_pairs(
      rounds, [&] { return bench::run_here([&] { status = tools::git_status(git, folder); }); },
      [&] {
        return bench::run_program({"git", "-C", folder.string(), "status", "--porcelain=v1", "-z",
                                   "--branch", "--untracked-files=all"});
      });
  bench::print_pair("git.status, 500 changes", status_pair);
  fs::remove_all(scratch, ec);
  return runner_pair.failed || diff_pair.failed || status_pair.failed ? 1 : 0;
}
