// fs.search and fs.list over a large real tree, beside ripgrep and a plain directory walk with
// the same limits.
//
//   tools_files_bench [--tree FOLDER] [--files N] [--rounds N] [scratch folder]
//
// The tree is a copy of the front end's installed packages (ui/node_modules of the source tree,
// the kind of folder a search meets most; /usr/include where they are not installed), or of
// --tree: the first 4,500 files (--files) in path order of at most 1 MiB, outside the
// dependency folders that neither side enters, so every tool reads the same files. The search
// patterns match fewer lines than the match limit, so each tool reads every file.
//
// fs.search is timed as a whole process (this program started again to run one search and
// exit: its threads' start-up and end count), beside ripgrep on all cores and ripgrep on one
// (--sort path: the same order as fs.search), in interleaved pairs: wall time, CPU time and the
// ratios. ripgrep runs with the 1 MiB file limit, hidden files, no ignore files and the
// dependency folders left out. fs.list is timed beside a plain walk in the same process (sorted
// readdir and lstat of every entry, to the same depth and number of entries).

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

#include "../common/pairs.hpp"
#include "tools/file_reads.hpp"

namespace fs = std::filesystem;
using larkspur::tools::Json;

namespace {

constexpr std::size_t kTreeFiles = 4500;
constexpr int kRuns = 7;
// The folders a search leaves out (tools::is_dependency_folder) and .git, for ripgrep's globs.
constexpr const char* kDependencyFolders[] = {
    "venv",         ".tox",          ".venv",       ".next",       "target",
    ".turbo",       ".gradle",       "__pycache__", ".mypy_cache", ".ruff_cache",
    "node_modules", ".pytest_cache", ".git"};

// What the search itself leaves out of its walk, so the copy holds only what it reads.
bool is_left_out(const fs::path& name) {
  return name == ".git" || larkspur::tools::is_dependency_folder(name.native());
}

// The first `budget` files of `from` in path order; returns the files and bytes copied.
std::pair<std::size_t, std::uintmax_t> copy_tree(const fs::path& from, const fs::path& to,
                                                 std::size_t budget) {
  std::size_t copied = 0;
  std::uintmax_t bytes = 0;
  std::error_code ec;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(
           from, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_directory(ec) && !it->is_symlink(ec) && is_left_out(it->path().filename())) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    if (it->file_size(ec) > 1'048'576) continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    if (copied >= budget) break;
    fs::path dest = to / fs::relative(f, from, ec);
    fs::create_directories(dest.parent_path(), ec);
    if (fs::copy_file(f, dest, fs::copy_options::overwrite_existing, ec)) {
      ++copied;
      bytes += fs::file_size(dest, ec);
    }
  }
  return {copied, bytes};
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

std::vector<std::string> rg_argv(const fs::path& ws, const std::string& pattern, bool regex,
                                 bool sorted) {
  std::vector<std::string> argv = {"rg", "--no-config", "--no-messages", "--no-heading",
                                   "-n", "--hidden",    "--no-ignore",   "--max-filesize",
                                   "1M"};
  for (const char* dep : kDependencyFolders) {
    argv.emplace_back("-g");
    argv.push_back(std::string("!") + dep + "/");
  }
  if (sorted) argv.emplace_back("--sort=path");
  if (!regex) argv.emplace_back("-F");
  argv.emplace_back("-e");
  argv.push_back(pattern);
  argv.push_back(ws.string());
  return argv;
}

std::string shell_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += quote(a);
  }
  return line;
}

Json search_args(const std::string& pattern, bool regex) {
  return {{"pattern", pattern}, {"regex", regex}, {"max_matches", 200}};
}

// The child's side of a whole-process run: one search, its match count on standard output.
int search_once(const fs::path& ws, const std::string& pattern, bool regex) {
  auto outcome = larkspur::tools::fs_search(ws, search_args(pattern, regex));
  std::printf("%zu\n", outcome.value["matches"].size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--search-once")
    return search_once(argv[2], argv[3], std::string_view(argv[4]) == "1");
  fs::path source = LARKSPUR_BENCH_PACKAGES;
  std::size_t want_files = kTreeFiles;
  int rounds = 11;
  fs::path scratch;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--tree" && i + 1 < argc)
      source = argv[++i];
    else if (a == "--files" && i + 1 < argc)
      want_files = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(3, std::atoi(argv[++i]));
    else
      scratch = argv[i];
  }
  if (std::system("command -v rg >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "tools_files_bench: ripgrep (rg) is not installed; run scripts/setup\n");
    return 1;
  }
  const bool own_scratch = scratch.empty();
  if (own_scratch) {
    std::string templ = (fs::temp_directory_path() / "larkspur-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return 1;
    scratch = templ;
  }
  std::error_code ec;
  if (!fs::is_directory(source, ec)) source = "/usr/include";
  fs::path ws = scratch / "ws";
  fs::remove_all(ws, ec);
  const auto [files, bytes] = copy_tree(source, ws / "tree", want_files);
  ws = fs::canonical(ws);
  std::printf("tree: %zu files, %.1f MB, from %s, in %s\n", files,
              static_cast<double>(bytes) / 1048576.0, source.c_str(), ws.c_str());
  larkspur::bench::print_load();

  struct Case {
    const char* label;
    std::string pattern;
    bool regex;
  };
  const Case cases[] = {
      {"literal, no match", "ZZZ_no_such_text", false},
      {"literal, few lines", "Symbol.asyncIterator", false},
      {"regex, no match", "fn_[0-9]{4}", true},
      {"regex, few lines", "process\\.nextTick\\(", true},
      {"regex, classes", "[A-Z]{7}_[A-Z]{7}_[A-Z]+", true},
      {"regex, line anchors", "^\\s*export\\s+declare\\s+function\\s+\\w+Sync\\b", true},
      {"regex, word bounds", "\\b[a-z]+Microtask\\b", true},
      {"regex, own flags", "(?i)SYMBOL\\.ASYNCITERATOR", true},
  };
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  std::printf("whole processes, median of %d interleaved pairs (after one warm-up pair)\n\n",
              rounds);
  std::printf("%-22s %8s %8s\n", "fs.search", "matches", "rg lines");
  struct Row {
    std::string label;
    larkspur::bench::PairStats all, one;
  };
  std::vector<Row> rows;
  for (const auto& c : cases) {
    const auto result = larkspur::tools::fs_search(ws, search_args(c.pattern, c.regex)).value;
    const auto sorted = rg_argv(ws, c.pattern, c.regex, true);
    const auto all = rg_argv(ws, c.pattern, c.regex, false);
    const std::size_t rg_lines = larkspur::bench::output_lines(shell_line(sorted) + " 2>/dev/null");
    std::printf("%-22s %8zu %8zu%s\n", c.label, result["matches"].size(), rg_lines,
                result["truncated"].get<bool>() ? "  (truncated)" : "");
    const std::vector<std::string> ours = {self, "--search-once", ws.string(), c.pattern,
                                           c.regex ? "1" : "0"};
    auto run_ours = [&] { return larkspur::bench::run_program(ours); };
    rows.push_back({c.label,
                    larkspur::bench::measure_pairs(
                        rounds, run_ours, [&] { return larkspur::bench::run_program(all); }),
                    larkspur::bench::measure_pairs(
                        rounds, run_ours, [&] { return larkspur::bench::run_program(sorted); })});
  }
  std::printf("\n");
  larkspur::bench::print_pair_header("fs.search / rg", "rg ms");
  for (const auto& r : rows)
    larkspur::bench::print_pair(r.label.c_str(), r.all);
  std::printf("\n");
  larkspur::bench::print_pair_header("fs.search / rg -j1", "rg -j1 ms");
  for (const auto& r : rows)
    larkspur::bench::print_pair(r.label.c_str(), r.one);

  std::printf("\n%-22s %8s %8s %10s %10s %8s\n", "fs.list", "entries", "plain", "ours ms",
              "plain ms", "ratio");
  // fs.list stops at its character budget; the plain walk is held to the same number of
  // entries.
  for (int depth : {1, 3, 5}) {
    Json args = {{"path", "tree"}, {"depth", depth}, {"max_entries", 1000}};
    Json result = larkspur::tools::fs_list(ws, args).value;
    const std::size_t entries = result["entries"].size();
    std::size_t plain_count = 0;
    std::vector<double> ours, plain;
    for (int r = 0; r < 4 * kRuns; ++r) {
      ours.push_back(ms([&] { result = larkspur::tools::fs_list(ws, args).value; }));
      plain.push_back(ms([&] {
        plain_count = 0;
        plain_walk(ws / "tree", depth, entries, plain_count);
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
