// The archive work on one large real tree beside the standard tools on the same tree:
//   export of the folder           vs  zip -r -6 -q
//   zip extraction                 vs  unzip -q        (of the zip that zip made)
//   tar.gz extraction              vs  tar -xzf        (of a tar.gz that tar made)
//   tar.xz extraction (fs.extract) vs  tar -xJf        (of a tar.xz that tar made)
//   listing, fs.read of a zip      vs  unzip -l        (10,000 entries)
// in interleaved pairs: the medians, their ratio (ours over theirs; below 1: faster), the middle
// half of the rounds' own ratios and the CPU times.
//   archive_bench [rounds] [scratch folder] [rows]   (default: 5 rounds, 21 for the listing; a
//        folder under the system's temporary folder; every row, else those named, comma-separated,
//        of export, zip, tgz, txz, list)
// The tree is a copy of the machine's /usr/include (regular files only). Each run of an
// extraction starts from an empty destination, after the writes of the one before are flushed.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <unistd.h>

#include "../common/pairs.hpp"
#include "archive/fs_extract.hpp"
#include "archive/limits.hpp"
#include "archive/tar_extract.hpp"
#include "archive/zip_export.hpp"
#include "archive/zip_extract.hpp"
#include "tools/file_reads.hpp"

namespace fs = std::filesystem;
using namespace larkspur::archive;
using larkspur::bench::run_here;
using larkspur::bench::run_shell;
using larkspur::bench::Sample;
using larkspur::bench::sh;

namespace {

constexpr int kListingEntries = 10000;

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

std::string q(const fs::path& p) {
  return "'" + p.string() + "'";
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "archive_bench: %s\n", what.c_str());
  std::exit(1);
}

// A timed run after an untimed `reset` and a flush of what earlier runs wrote.
std::function<Sample()> after(const std::function<void()>& reset,
                              const std::function<Sample()>& run) {
  return [reset, run] {
    reset();
    ::sync();
    return run();
  };
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
  fs::path scratch =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "larkspur-archive-bench";
  const std::string rows = argc > 3 ? "," + std::string(argv[3]) + "," : "";
  auto wanted = [&](const char* row) {
    return rows.empty() || rows.find("," + std::string(row) + ",") != std::string::npos;
  };
  larkspur::bench::PairStats none;
  none.failed = true;
  auto row = [&](const char* name, const std::function<larkspur::bench::PairStats()>& measure) {
    return wanted(name) ? measure() : none;
  };
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::path tree = scratch / "tree";
  fs::create_directories(tree);
  auto [files, bytes] = copy_tree("/usr/include", tree);
  tree = fs::canonical(tree);
  scratch = fs::canonical(scratch);
  std::printf("tree: %zu files, %.1f MB (a copy of /usr/include)\n", files,
              static_cast<double>(bytes) / 1048576.0);
  larkspur::bench::print_load();

  // Export of the folder.
  fs::path ours_zip = scratch / "ours.zip", their_zip = scratch / "theirs.zip";
  const auto export_pair = row("export", [&] {
    return larkspur::bench::measure_pairs(
        rounds,
        after([&] { fs::remove(ours_zip, ec); },
              [&] {
                return run_here([&] {
                  auto made = export_folder_zip(tree, "tree", false, kCommandExportCap, scratch);
                  if (!made) fail("export: " + made.error().text);
                  if (!move_zip_into_place(std::move(made->zip_file), ours_zip))
                    fail("export: move");
                });
              }),
        after([&] { fs::remove(their_zip, ec); },
              [&] {
                return run_shell("cd " + q(tree) + " && zip -r -6 -q " + q(their_zip) + " .");
              }));
  });

  // Extraction of the same zip.
  fs::path out = scratch / "out";
  auto clear = [&] { fs::remove_all(out, ec); };
  if (wanted("zip") && !fs::exists(their_zip) &&
      !sh("cd " + q(tree) + " && zip -r -6 -q " + q(their_zip) + " ."))
    fail("zip could not make the archive");
  const auto unzip_pair = row("zip", [&] {
    return larkspur::bench::measure_pairs(
        rounds,
        after(clear,
              [&] {
                return run_here([&] {
                  int fd = ::open(their_zip.c_str(), O_RDONLY | O_CLOEXEC);
                  if (!extract_archive(larkspur::os::UniqueFd(fd), out, kZipImportLimits))
                    fail("zip extraction");
                });
              }),
        after(clear, [&] {
          return run_shell("mkdir -p " + q(out) + " && unzip -q " + q(their_zip) + " -d " + q(out));
        }));
  });

  // Extraction of the same tree as a tar.gz and a tar.xz; the tar.xz as fs.extract does it.
  fs::path tgz = scratch / "tree.tar.gz", txz = scratch / "tree.tar.xz";
  if ((wanted("tgz") && !sh("tar -czf " + q(tgz) + " -C " + q(tree) + " .")) ||
      (wanted("txz") && !sh("tar -cJf " + q(txz) + " -C " + q(tree) + " .")))
    fail("tar could not make the archives");
  auto tar_row = [&](const fs::path& archive, ArchiveKind kind, const ExtractLimits& limits,
                     const char* flags) {
    return larkspur::bench::measure_pairs(
        rounds,
        after(clear,
              [&] {
                return run_here([&] {
                  auto done = extract_tar_archive(archive, kind, out, limits);
                  if (!done) fail("tar: " + done.error().text);
                });
              }),
        after(clear, [&] {
          return run_shell("mkdir -p " + q(out) + " && tar " + flags + " " + q(archive) + " -C " +
                           q(out));
        }));
  };
  const auto tgz_pair =
      row("tgz", [&] { return tar_row(tgz, ArchiveKind::tar_gz, kZipImportLimits, "-xzf"); });
  const auto txz_pair = row(
      "txz", [&] { return tar_row(txz, ArchiveKind::tar_xz, extract_limits_from_env(), "-xJf"); });

  // The listing of a zip of 10,000 small files, as the agent's fs.read answers it.
  const fs::path many = scratch / "many", listed = scratch / "ws";
  const larkspur::tools::Json args = {{"path", "many.zip"}};
  larkspur::tools::CallOutcome listing;
  if (wanted("list")) {
    for (int i = 0; i < kListingEntries; ++i) {
      const fs::path p = many / ("d" + std::to_string(i / 100)) / ("file-" + std::to_string(i));
      fs::create_directories(p.parent_path(), ec);
      std::ofstream(p) << "entry " << i << "\n";
    }
    fs::create_directories(listed);
    if (!sh("cd " + q(many) + " && zip -q -r -D " + q(listed / "many.zip") + " ."))
      fail("zip could not make the listed archive");
    listing = larkspur::tools::fs_read(listed, args, read_archive_listing);
    if (!listing.is_ok() || listing.value["total_entries"] != kListingEntries)
      fail("listing: " + listing.message);
  }
  const auto list_pair = row("list", [&] {
    return larkspur::bench::measure_pairs(
        std::max(rounds, 21),
        [&] {
          return run_here(
              [&] { listing = larkspur::tools::fs_read(listed, args, read_archive_listing); });
        },
        [&] { return run_shell("unzip -l " + q(listed / "many.zip") + " >/dev/null"); });
  });

  std::printf("median of interleaved pairs (after one warm-up pair)\n\n");
  larkspur::bench::print_pair_header("", "theirs ms");
  auto print = [&](const char* name, const char* label, const larkspur::bench::PairStats& s) {
    if (wanted(name)) larkspur::bench::print_pair(label, s);
  };
  print("export", "export (zip -r -6 -q)", export_pair);
  print("zip", "zip extraction (unzip -q)", unzip_pair);
  print("tgz", "tar.gz (tar -xzf)", tgz_pair);
  print("txz", "tar.xz, fs.extract (-xJf)", txz_pair);
  print("list", "zip listing (unzip -l)", list_pair);
  fs::remove_all(scratch, ec);
  return 0;
}
