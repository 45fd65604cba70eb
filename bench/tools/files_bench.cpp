// fs.search and fs.list over a large real tree, beside ripgrep and a plain directory walk with
// the same limits, in interleaved runs (medians, and the ratios of the medians).
//
// The tree is a copy of the machine's /usr/include (and a few /usr/share folders) in a scratch
// workspace, kept under the 5000 files a search reads, so every tool does the same work. The
// search patterns match fewer lines than the match limit, so each tool reads every file. ripgrep
// runs with the 1 MiB file limit, hidden files, no ignore files and the dependency folders left
// out, once with --sort path (one thread, the same order as fs.search) and once on all cores.
// fs.list is timed beside a plain walk in the same process (sorted readdir and lstat of every
// entry, to the same depth and number of entries).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <vector>

#include "../common/timing.hpp"
#include "tools/file_reads.hpp"

namespace fs = std::filesystem;
using larkspur::tools::Json;

namespace {

constexpr std::size_t kTreeFiles = 4800;
constexpr int kRuns = 7;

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

using larkspur::bench::median;
using larkspur::bench::ms;

// The plain way of listing: sorted names of each folder, lstat of each, into folders to
// `depth`, until `limit` entries.
void plain_walk(const fs::path& dir, int depth, std::size_t limit, std::size_t& count) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != ".." && n != ".git") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    if (count >= limit) return;
    struct stat sb {};
    const fs::path p = dir / n;
    if (::lstat(p.c_str(), &sb) != 0) continue;
    ++count;
    if (S_ISDIR(sb.st_mode) && depth >= 2) plain_walk(p, depth - 1, limit, count);
  }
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
  std::size_t files = copy_tree("/usr/include", ws / "include", kTreeFiles * 3 / 4);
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
      {"literal, few lines", "sigaltstack", false},
      {"regex, no match", "fn_[0-9]{4}", true},
      {"regex, few lines", "pthread_[a-z]+_timedlock", true},
      {"regex, classes", "[A-Z]{4}_[0-9]{4}_[A-Z]+", true},
      {"regex, line anchors", "^#\\s*define\\s+__GLIBC_USE_\\w+", true},
      {"regex, word bounds", "\\b[a-z]+_timedwait\\b", true},
      {"regex, own flags", "(?i)SIGALTSTACK", true},
  };
  std::printf("median of %d interleaved runs\n", kRuns);
  std::printf("%-22s %8s %8s %9s %10s %12s %9s %9s\n", "fs.search", "matches", "rg lines",
              "ours ms", "rg -j1 ms", "rg (all) ms", "/ rg -j1", "/ rg all");
  for (const auto& c : cases) {
    Json args = {{"pattern", c.pattern}, {"regex", c.regex}, {"max_matches", 200}};
    Json result;
    const std::string sorted = rg_command(ws, c.pattern, c.regex, true);
    const std::string all = rg_command(ws, c.pattern, c.regex, false);
    std::vector<double> ours, rg1, rgn;
    for (int r = 0; r < kRuns; ++r) {
      ours.push_back(ms([&] { result = larkspur::tools::fs_search(ws, args).value; }));
      rg1.push_back(ms([&] { run_quiet(sorted); }));
      rgn.push_back(ms([&] { run_quiet(all); }));
    }
    const std::size_t rg_lines = count_lines(sorted);
    const double o = median(ours), a = median(rg1), b = median(rgn);
    std::printf("%-22s %8zu %8zu %9.1f %10.1f %12.1f %8.2fx %8.2fx%s\n", c.label,
                result["matches"].size(), rg_lines, o, a, b, o / a, o / b,
                result["truncated"].get<bool>() ? "  (truncated)" : "");
  }

  std::printf("\n%-22s %8s %8s %10s %10s %8s\n", "fs.list", "entries", "plain", "ours ms",
              "plain ms", "ratio");
  // fs.list stops at its character budget; the plain walk is held to the same number of
  // entries.
  for (int depth : {1, 3, 5}) {
    Json args = {{"path", "include"}, {"depth", depth}, {"max_entries", 1000}};
    Json result = larkspur::tools::fs_list(ws, args).value;
    const std::size_t entries = result["entries"].size();
    std::size_t plain_count = 0;
    std::vector<double> ours, plain;
    for (int r = 0; r < 4 * kRuns; ++r) {
      ours.push_back(ms([&] { result = larkspur::tools::fs_list(ws, args).value; }));
      plain.push_back(ms([&] {
        plain_count = 0;
        plain_walk(ws / "include", depth, entries, plain_count);
      }));
    }
    const double o = median(ours), p = median(plain);
    std::printf("depth %-16d %8zu %8zu %10.2f %10.2f %7.2fx\n", depth, entries, plain_count, o, p,
                o / p);
  }
  if (own_scratch) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
  return 0;
}
