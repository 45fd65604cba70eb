// The archive work on one large real tree beside the standard tools on the same tree:
//   export of the folder       vs  zip -r -6 -q
//   zip extraction             vs  unzip -q        (of the zip that zip made)
//   tar.gz extraction          vs  tar -xzf        (of a tar.gz that tar made)
// Each figure is the best of a few runs; the ratios are ours over theirs (below 1: faster).
//   archive_bench [scratch folder]   (default: a folder under the system's temporary folder)
// The tree is a copy of the machine's /usr/include (regular files only).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <unistd.h>

#include "archive/tar_extract.hpp"
#include "archive/zip_export.hpp"
#include "archive/zip_extract.hpp"

namespace fs = std::filesystem;
using namespace larkspur::archive;

namespace {

constexpr int kRuns = 3;

std::pair<std::size_t, std::uintmax_t> copy_tree(const fs::path& from, const fs::path& to) {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           from, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    fs::path dest = to / fs::relative(it->path(), from, ec);
    fs::create_directories(dest.parent_path(), ec);
    if (fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, ec)) {
      ++files;
      bytes += it->file_size(ec);
    }
  }
  return {files, bytes};
}

// The best of kRuns, each run after `reset` (not timed).
double best_ms(const std::function<void()>& reset, const std::function<bool()>& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    reset();
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    if (!run()) {
      std::fprintf(stderr, "archive_bench: a run failed\n");
      std::exit(1);
    }
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

bool sh(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string q(const fs::path& p) {
  return "'" + p.string() + "'";
}

void row(const char* what, double ours, double theirs, const char* tool) {
  std::printf("%-20s ours %8.1f ms   %-14s %8.1f ms   ratio %.2f\n", what, ours, tool, theirs,
              ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path scratch =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "larkspur-archive-bench";
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::path tree = scratch / "tree";
  fs::create_directories(tree);
  auto [files, bytes] = copy_tree("/usr/include", tree);
  tree = fs::canonical(tree);
  std::printf("tree: %zu files, %.1f MB (a copy of /usr/include)\n", files,
              static_cast<double>(bytes) / 1048576.0);

  // Export of the folder.
  fs::path ours_zip = scratch / "ours.zip", their_zip = scratch / "theirs.zip";
  double export_ours =
      best_ms([&] { fs::remove(ours_zip, ec); },
              [&] {
                auto made = export_folder_zip(tree, "tree", false, kCommandExportCap, scratch);
                if (!made) {
                  std::fprintf(stderr, "export: %s\n", made.error().text.c_str());
                  return false;
                }
                return static_cast<bool>(move_zip_into_place(std::move(made->zip_file), ours_zip));
              });
  double export_theirs =
      best_ms([&] { fs::remove(their_zip, ec); },
              [&] { return sh("cd " + q(tree) + " && zip -r -6 -q " + q(their_zip) + " ."); });
  std::printf("zips: ours %.1f MB, theirs %.1f MB\n",
              static_cast<double>(fs::file_size(ours_zip)) / 1048576.0,
              static_cast<double>(fs::file_size(their_zip)) / 1048576.0);

  // Extraction of the same zip.
  fs::path out = scratch / "out";
  auto clear = [&] { fs::remove_all(out, ec); };
  double unzip_ours = best_ms(clear, [&] {
    int fd = ::open(their_zip.c_str(), O_RDONLY | O_CLOEXEC);
    return static_cast<bool>(extract_archive(larkspur::os::UniqueFd(fd), out, kZipImportLimits));
  });
  double unzip_theirs = best_ms(clear, [&] {
    return sh("mkdir -p " + q(out) + " && unzip -q " + q(their_zip) + " -d " + q(out));
  });

  // Extraction of the same tar.gz.
  fs::path tgz = scratch / "tree.tar.gz";
  if (!sh("tar -czf " + q(tgz) + " -C " + q(tree) + " .")) return 1;
  double tar_ours = best_ms(clear, [&] {
    auto done = extract_tar_archive(tgz, ArchiveKind::tar_gz, out, kZipImportLimits);
    if (!done) std::fprintf(stderr, "tar: %s\n", done.error().text.c_str());
    return static_cast<bool>(done);
  });
  double tar_theirs = best_ms(
      clear, [&] { return sh("mkdir -p " + q(out) + " && tar -xzf " + q(tgz) + " -C " + q(out)); });

  row("export", export_ours, export_theirs, "zip -r -6 -q");
  row("zip extraction", unzip_ours, unzip_theirs, "unzip -q");
  row("tar.gz extraction", tar_ours, tar_theirs, "tar -xzf");
  fs::remove_all(scratch, ec);
  return 0;
}
