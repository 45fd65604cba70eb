/*
 * Tests packing a project folder into a zip and moving a zip to its destination. Most tests build
 * a folder in a TempDir, call export_folder_zip with a byte cap and a folder for the temporary
 * archive, then compare the file list, the left-out counts or the error text. The result owns the
 * archive through zip_file, so its path must be used while the result lives; assigning an error to
 * it deletes the file. Tests that need a full disk or a second file system mount a tmpfs and skip
 * when that fails.
 */
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zip.h>

#include "archive/corpus.hpp"
#include "archive/zip_export.hpp"
#include "archive/zip_extract.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::archive {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using test_corpus::tree;
using Strings = std::vector<std::string>;

void put(const fs::path& p, std::string_view bytes = "x") {
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
}

// A project with everything the export leaves out, beside what it packs.
struct Project {
  // Also receives the archives the tests make: they lie beside folder and not in it, so an archive
  // is never among the files being packed.
  TempDir tmp;
  fs::path folder;

  Project() {
    folder = fs::canonical(tmp.path()) / "shop";
    put(folder / "README.md", "# shop\n");
    put(folder / "src" / "app.py", "print('hi')\n");
    put(folder / "dist", "a file named like a build folder\n");
    put(folder / ".env", "SECRET=1\n");
    put(folder / "prod.env", "SECRET=2\n");
    put(folder / "config" / ".env.local", "SECRET=3\n");
    put(folder / ".aws" / "credentials", "[default]\n");
    put(folder / ".env.example", "API_KEY=\nexport DB_URL=postgres://\n");
    put(folder / "node_modules" / "x" / "index.js", "module.exports = 1\n");
    put(folder / "web" / "Node_Modules" / "y.js", "1\n");
    put(folder / "build" / "out.o", "obj");
    // The later ! line wins over *.log, so keep.log is packed and debug.log is counted as ignored.
    put(folder / ".gitignore", "*.log\n!keep.log\n");
    put(folder / "debug.log", "noise\n");
    put(folder / "keep.log", "kept\n");
    put(folder / "sub" / ".gitignore", "local.txt\n../README.md\n");
    put(folder / "sub" / "local.txt", "ignored\n");
    put(folder / "sub" / "other.txt", "packed\n");
    put(folder / ".DS_Store", "mac");
    put(folder / "docker-compose.yml",
        "services:\n  web:\n    image: shop\n    environment:\n      - KEY=${API_KEY}\n  db:\n"
        "    image: postgres\n");
    // Without git none of this is packed or counted as left out; with it, HEAD goes in, while
    // config and hooks stay out and are counted.
    put(folder / ".git" / "HEAD", "ref: refs/heads/main\n");
    put(folder / ".git" / "config", "[remote]\n");
    put(folder / ".git" / "hooks" / "pre-commit", "#!/bin/sh\n");
    put(folder / ".git" / "objects" / "ab" / "cd", "object");
    put(folder / "lib" / ".GIT", "a file named .GIT is never packed");
    fs::create_symlink("README.md", folder / "readme-link");
    fs::create_directory_symlink("/etc", folder / "etc-link");
    ::mkfifo((folder / "pipe").c_str(), 0644);
    put(folder / "src" / "name\\with-backslash.txt", "odd name");
    put(folder / "src" / "bad-\xff.txt", "not utf-8");
  }
};

// In byte order, capitals before small letters, except that the generated DEPLOY.md comes after
// the sorted files.
const Strings kPacked = {".env.example",       ".gitignore", "README.md",  "dist",
                         "docker-compose.yml", "keep.log",   "src/app.py", "sub/.gitignore",
                         "sub/other.txt",      "DEPLOY.md"};

std::string bytes_of(const fs::path& p) {
  return read_file(p);
}

// Seeded with the length, so the same n gives the same bytes in each run. Deflate cannot shrink
// such data, which lets the tests with a cap or a small disk count on an archive about as large as
// its input.
std::string random_bytes(std::size_t n) {
  std::mt19937_64 gen(n);
  std::string out(n, '\0');
  for (auto& c : out)
    c = static_cast<char>(gen());
  return out;
}

TEST(ZipExport, PacksWhatTheWalkSelectsAndSaysWhatItLeftOut) {
  Project p;
  auto got = export_folder_zip(p.folder, "shop", false, kCommandExportCap, p.tmp.path());
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->files, kPacked);
  EXPECT_EQ(got->deploy_md, "generated");
  EXPECT_EQ(got->left.secrets,
            (Strings{".aws/credentials", ".env", "config/.env.local", "prod.env"}));
  EXPECT_EQ(got->left.folders, (Strings{"build", "node_modules", "web/Node_Modules"}));
  EXPECT_EQ(got->left.gitignore, 2u);  // debug.log, sub/local.txt
  EXPECT_EQ(got->left.links, 2u);
  EXPECT_EQ(got->left.other, 4u);  // .DS_Store, the FIFO, two names a zip can't hold
  Json summary = zip_export_summary_to_json(*got, "shop.zip");
  EXPECT_EQ(summary["files"], 10);
  EXPECT_EQ(summary["name"], "shop.zip");
  EXPECT_EQ(summary["size"], fs::file_size(got->zip_file.path()));
  EXPECT_EQ(summary["left_out"]["secrets"],
            (Json{".aws/credentials", ".env", "config/.env.local", "prod.env"}));
  EXPECT_EQ(summary["include_git"], false);
  fs::path zip = got->zip_file.path();
  EXPECT_TRUE(zip.filename().string().starts_with(".larkspur-pack-"));
  got = std::unexpected(ArchiveError::failure(""));
  EXPECT_FALSE(fs::exists(zip)) << "a dropped export deletes its archive";
}

TEST(ZipExport, TwoExportsAreTheSameBytesThatUnzipAndOurImportAccept) {
  Project p;
  auto first = export_folder_zip(p.folder, "shop", true, kCommandExportCap, p.tmp.path());
  ASSERT_TRUE(first) << first.error().text;
  // Other times on disk change nothing in the archive.
  ::utimensat(AT_FDCWD, (p.folder / "README.md").c_str(), nullptr, 0);
  fs::last_write_time(p.folder / "src" / "app.py",
                      fs::file_time_type::clock::now() - std::chrono::hours(50));
  auto second = export_folder_zip(p.folder, "shop", true, kCommandExportCap, p.tmp.path());
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(bytes_of(first->zip_file.path()), bytes_of(second->zip_file.path()));

  std::string check = "unzip -tq '" + first->zip_file.path().string() + "' >/dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0) << "unzip -t";

  auto out = p.tmp / "imported";
  int fd = ::open(first->zip_file.path().c_str(), O_RDONLY | O_CLOEXEC);
  auto imported = extract_archive(os::UniqueFd(fd), out, kZipImportLimits);
  ASSERT_TRUE(imported) << imported.error().text;
  EXPECT_EQ(imported->files, first->files.size());
  EXPECT_EQ(read_file(out / "src" / "app.py"), "print('hi')\n");
  EXPECT_EQ(read_file(out / ".git" / "HEAD"), "ref: refs/heads/main\n");
  EXPECT_FALSE(fs::exists(out / ".git" / "config"));
  EXPECT_FALSE(fs::exists(out / ".git" / "hooks"));
  EXPECT_EQ(first->left.other, 6u) << "hooks and config count as other";
}

TEST(ZipExport, EveryEntryHasTheSameTimeAndMode) {
  Project p;
  auto got = export_folder_zip(p.folder, "shop", false, kCommandExportCap, p.tmp.path());
  ASSERT_TRUE(got);
  int err = 0;
  zip_t* z = zip_open(got->zip_file.path().c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  // Zip times are in the DOS format, which starts at 1980-01-01 and has no time zone, so the
  // wanted value is built in local time. tm_year counts from 1900, hence 80; a tm_mday of 0 would
  // mean 31 December 1979; -1 in tm_isdst lets mktime work out daylight saving.
  std::tm dos_epoch{};
  dos_epoch.tm_year = 80;
  dos_epoch.tm_mday = 1;
  dos_epoch.tm_isdst = -1;
  const std::time_t epoch = std::mktime(&dos_epoch);
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st), 0);
    SCOPED_TRACE(st.name);
    EXPECT_EQ(st.mtime, epoch);
    // Over 4 bytes an entry has to be deflated, such as README.md with its 7; up to 4 bytes the
    // method is compared with itself, so either one passes.
    EXPECT_EQ(st.comp_method, st.size > 4 ? ZIP_CM_DEFLATE : st.comp_method);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    // For a Unix entry the upper 16 bits are the st_mode: 0100000 for a regular file plus 0644 for
    // its permissions.
    EXPECT_EQ(attributes >> 16, 0100644u);
  }
  zip_discard(z);
}

TEST(ZipExport, KeepsTheFoldersOwnDeployGuide) {
  TempDir tmp;
  fs::path folder = fs::canonical(tmp.path()) / "app";
  put(folder / "app" / "deploy.md", "not the top one\n");
  auto got = export_folder_zip(folder, "app", false, kCommandExportCap, tmp.path());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->deploy_md, "generated");
  EXPECT_EQ(got->files.back(), "DEPLOY.md");
  put(folder / "Deploy.md", "# ours\n");
  got = export_folder_zip(folder, "app", false, kCommandExportCap, tmp.path());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->deploy_md, "kept");
  EXPECT_EQ(got->files, (Strings{"Deploy.md", "app/deploy.md"}));
  // The sizes before compression: "# ours\n" is 7 bytes and "not the top one\n" is 16. No
  // generated guide is added to the sum.
  EXPECT_EQ(got->bytes, 7u + 16u);
}

TEST(ZipExport, HoldsTheArchiveUnderItsCap) {
  TempDir tmp;
  fs::path folder = fs::canonical(tmp.path()) / "big";
  std::string random = random_bytes(300'000);
  put(folder / "a.bin", random);
  put(folder / "b.bin", random + "b");
  put(folder / "DEPLOY.md", "mine\n");
  auto whole = export_folder_zip(folder, "big", false, kCommandExportCap, tmp.path());
  ASSERT_TRUE(whole);
  const std::uint64_t size = whole->size;
  // Each successful result is dropped before the tree is compared at the end, otherwise its
  // archive would be listed there.
  whole = std::unexpected(ArchiveError::failure(""));

  auto exact = export_folder_zip(folder, "big", false, size, tmp.path());
  EXPECT_TRUE(exact) << "an archive of exactly the cap passes";
  exact = std::unexpected(ArchiveError::failure(""));
  // One byte short: the entries still fit, and the cap is met only when the zip is finished, so
  // the message names no file.
  auto end = export_folder_zip(folder, "big", false, size - 1, tmp.path());
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), ArchiveError::refusal(fmt::format(
                             "the zip would be over {} MB (at the end of the zip): leave out "
                             "large files, or ask for it without git's history",
                             mib(size - 1))));
  // a.bin takes about 300,000 bytes and fits; b.bin would bring the zip to about 600,000, so it is
  // the one named. The cap of 400,000 bytes is under one MB and shows as 0.
  auto entry = export_folder_zip(folder, "big", false, 400'000, tmp.path());
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(),
            ArchiveError::refusal("the zip would be over 0 MB (at b.bin): leave out large files, "
                                  "or ask for it without git's history"));
  EXPECT_EQ(tree(tmp.path()), (Strings{"big", "big/DEPLOY.md", "big/a.bin", "big/b.bin"}))
      << "no temporary archive is left";
}

TEST(ZipExport, AFullDiskIsAFailureAndLeavesNoArchive) {
  TempDir tmp;
  fs::create_directories(tmp / "disk");
  if (::mount("tmpfs", (tmp / "disk").c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  fs::path folder = fs::canonical(tmp.path()) / "big";
  std::string random = random_bytes(600'000);
  put(folder / "a.bin", random);
  auto got = export_folder_zip(folder, "big", false, kCommandExportCap, tmp / "disk");
  // Looked at before the unmount, which would hide a leftover file. The ASSERT waits until after
  // it, because a failed one returns at once and would leave the disk mounted.
  EXPECT_EQ(tree(tmp / "disk"), Strings{});
  ::umount2((tmp / "disk").c_str(), MNT_DETACH);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ArchiveError::failure("a.bin: No space left on device"));
}

TEST(ZipExport, RefusesMoreThanAHundredThousandFiles) {
  TempDir tmp;
  fs::path folder = fs::canonical(tmp.path()) / "many";
  fs::create_directories(folder);
  // Names 0 to 99999: exactly 100,000 empty files, the most that pass. Each descriptor is closed
  // at once, so that the process does not run out of them.
  for (int i = 0; i < 100'000; ++i)
    ::close(::open((folder / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  WalkedFiles walked;
  GitignoreStack stack;
  EXPECT_TRUE(walk_folder_files(folder, "", stack, walked));
  put(folder / "one-more");
  WalkedFiles again;
  EXPECT_EQ(walk_folder_files(folder, "", stack, again),
            std::unexpected(ArchiveError::refusal(
                "the folder has over 100000 files to pack: too many for one zip")));
}

TEST(MoveZipIntoPlace, RenamesOrCopiesAndNeverLeavesTheTemporaryFile) {
  TempDir tmp;
  put(tmp / "zip-a", "archive a");
  put(tmp / "dest.zip", "old");
  ASSERT_TRUE(move_zip_into_place(TempZipFile(tmp / "zip-a"), tmp / "dest.zip"));
  EXPECT_EQ(read_file(tmp / "dest.zip"), "archive a");
  EXPECT_FALSE(fs::exists(tmp / "zip-a"));
  struct stat st {};
  ::stat((tmp / "dest.zip").c_str(), &st);
  // One read bit, for the group or for others, is enough, since the umask may take the other away.
  EXPECT_NE(st.st_mode & 0044, 0u) << "an ordinary file once in place";

  // A rename cannot cross file systems, so a destination on a tmpfs forces the copy.
  fs::create_directories(tmp / "disk");
  if (::mount("tmpfs", (tmp / "disk").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  put(tmp / "zip-b", "archive b");
  auto copied = move_zip_into_place(TempZipFile(tmp / "zip-b"), tmp / "disk" / "b.zip");
  EXPECT_TRUE(copied) << "another file system: copied";
  EXPECT_EQ(read_file(tmp / "disk" / "b.zip"), "archive b");
  EXPECT_FALSE(fs::exists(tmp / "zip-b"));
  ::umount2((tmp / "disk").c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace larkspur::archive
