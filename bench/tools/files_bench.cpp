// fs.search and fs.list over a large real tree, beside ripgrep and find with the same limits.
//
// The tree is a copy of the machine's /usr/include (and a few /usr/share folders) in a scratch
// workspace, kept under the 5000 files a search reads, so every tool does the same work. The
// search patterns match fewer lines than the match limit, so each tool reads every file. ripgrep
// runs with --sort path (one thread, the same order as fs.search), the 1 MiB file limit, hidden
// files, no ignore files and the dependency folders left out; its default multi-threaded run is
// shown for reference.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <vector>

#include "tools/file_reads.hpp"

namespace fs = std::filesystem;
using larkspur::tools::Json;

namespace {

constexpr std::size_t kTreeFiles = 4800;
constexpr int kRuns = 5;

std::size_t copy_tree(const fs::path& from, const fs::path& to, std::size_t budget) {
  std::size_t copied = 0;
  std::error_code ec;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(
           from, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    if (it->file_size(ec) > 1'048'576) continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    if (copied >= budget) break;
    fs::path dest = to / fs::relative(f, from, ec);
    fs::create_directories(dest.parent_path(), ec);
    if (fs::copy_file(f, dest, fs::copy_options::overwrite_existing, ec)) ++copied;
  }
  return copied;
}

double best_ms(const std::function<void()>& run, int runs = kRuns) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    run();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::size_t count_lines(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return 0;
  std::size_t n = 0;
  for (int c; (c = std::fgetc(p)) != EOF;)
    n += c == '\n';
  ::pclose(p);
  return n;
}

void run_quiet(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  (void)rc;
}

std::string rg_command(const fs::path& ws, const std::string& pattern, bool regex, bool sorted) {
  std::string cmd =
      "rg --no-config --no-messages --no-heading -n --hidden --no-ignore --max-filesize 1M";
  for (const char* dep :
       {"venv", ".tox", ".venv", ".next", "target", ".turbo", ".gradle", "__pycache__",
        ".mypy_cache", ".ruff_cache", "node_modules", ".pytest_cache", ".git"})
    cmd += std::string(" -g '!") + dep + "/'";
  if (sorted) cmd += " --sort path";
  if (!regex) cmd += " -F";
  return cmd + " -e " + quote(pattern) + " " + quote(ws.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (std::system("command -v rg >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "tools_files_bench: ripgrep (rg) is not installed; run scripts/setup\n");
    return 1;
  }
  bool own_scratch = argc < 2;
  fs::path scratch;
  if (own_scratch) {
    std::string templ = (fs::temp_directory_path() / "larkspur-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return 1;
    scratch = templ;
  } else {
    scratch = argv[1];
  }
  fs::path ws = scratch / "ws";
  std::size_t files = copy_tree("/usr/include", ws / "include", kTreeFiles);
  for (const char* share : {"/usr/share/perl5", "/usr/share/cmake-3.25", "/usr/share/mime"})
    if (files < kTreeFiles && fs::exists(share))
      files += copy_tree(share, ws / "share" / fs::path(share).filename(), kTreeFiles - files);
  ws = fs::canonical(ws);
  std::printf("tree: %zu files in %s\n\n", files, ws.c_str());

  struct Case {
    const char* label;
    std::string pattern;
    bool regex;
  };
  const Case cases[] = {
      {"literal, no match", "ZZZ_no_such_text", false},
      {"literal, 43 lines", "sigaltstack", false},
      {"regex, no match", "fn_[0-9]{4}", true},
      {"regex, few lines", "pthread_[a-z]+_timedlock", true},
      {"regex, classes", "[A-Z]{4}_[0-9]{4}_[A-Z]+", true},
      {"regex, line anchors", "^#\\s*define\\s+__GLIBC_USE_\\w+", true},
      {"regex, word bounds", "\\b[a-z]+_timedwait\\b", true},
      {"regex, own flags", "(?i)SIGALTSTACK", true},
  };
  std::printf("%-22s %8s %8s %10s %10s %12s %8s\n", "fs.search", "matches", "rg lines", "ours ms",
              "rg -j1 ms", "rg (all) ms", "ratio");
  for (const auto& c : cases) {
    Json args = {{"pattern", c.pattern}, {"regex", c.regex}, {"max_matches", 200}};
    Json result;
    double ours = best_ms([&] { result = larkspur::tools::fs_search(ws, args).value; });
    std::string sorted = rg_command(ws, c.pattern, c.regex, true);
    double rg1 = best_ms([&] { run_quiet(sorted); });
    double rgn = best_ms([&] { run_quiet(rg_command(ws, c.pattern, c.regex, false)); });
    std::size_t rg_lines = count_lines(sorted);
    std::printf("%-22s %8zu %8zu %10.1f %10.1f %12.1f %7.2fx%s\n", c.label,
                result["matches"].size(), rg_lines, ours, rg1, rgn, ours / rg1,
                result["truncated"].get<bool>() ? "  (truncated)" : "");
  }

  std::printf("\n%-22s %8s %8s %10s %10s %8s\n", "fs.list", "entries", "find", "ours ms", "find ms",
              "ratio");
  // fs.list stops at its character budget; find is held to the same number of entries.
  for (int depth : {1, 3, 5}) {
    Json args = {{"path", "include"}, {"depth", depth}, {"max_entries", 1000}};
    Json result;
    double ours = best_ms([&] { result = larkspur::tools::fs_list(ws, args).value; }, 20);
    std::string find = "find " + quote((ws / "include").string()) + " -mindepth 1 -maxdepth " +
                       std::to_string(depth) + " -name .git -prune -o -print | head -n " +
                       std::to_string(result["entries"].size());
    double find_ms = best_ms([&] { run_quiet(find); }, 20);
    std::printf("depth %-16d %8zu %8zu %10.2f %10.2f %7.2fx\n", depth, result["entries"].size(),
                count_lines(find), ours, find_ms, ours / find_ms);
  }
  if (own_scratch) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
  return 0;
}
