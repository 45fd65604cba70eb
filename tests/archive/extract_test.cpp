#include <cstdlib>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "archive/corpus.hpp"
#include "archive/tar_extract.hpp"
#include "archive/tar_stream.hpp"
#include "archive/zip_extract.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::archive {
namespace {

using test::read_file;
using test::TempDir;
using test_corpus::corpus;
using test_corpus::open_corpus;
using test_corpus::tree;
using Strings = std::vector<std::string>;

const ExtractLimits kEnv{100, 100000, 4 * kGiB, 4 * kGiB};
const ExtractLimits kSmall{100, 3, 3 * kMiB, kMiB};

std::expected<ExtractSummary, ArchiveError> extract(const std::string& name, const fs::path& dest,
                                                    const ExtractLimits& limits) {
  auto kind = archive_kind_by_suffix(name);
  if (kind && kind->kind != ArchiveKind::zip)
    return extract_tar_archive(corpus(name), kind->kind, dest, limits);
  return extract_archive(open_corpus(name), dest, limits);
}

struct Bad {
  const char* archive;
  ExtractLimits limits;
  ArchiveError::Kind kind;
  std::string text;  // the whole text, or its start when it ends in "*"
};

constexpr auto refusal = ArchiveError::Kind::refusal;
constexpr auto failure = ArchiveError::Kind::failure;

void expect_refused_cleanly(const Bad& c) {
  SCOPED_TRACE(c.archive);
  TempDir root;
  auto got = extract(c.archive, root / "out", c.limits);
  ASSERT_FALSE(got) << "extracted " << got->files << " files";
  EXPECT_EQ(got.error().kind, c.kind) << got.error().text;
  if (c.text.ends_with('*'))
    EXPECT_TRUE(got.error().text.starts_with(c.text.substr(0, c.text.size() - 1)))
        << got.error().text;
  else
    EXPECT_EQ(got.error().text, c.text);
  // No destination, no staging folder: nothing at all.
  EXPECT_EQ(tree(root.path()), Strings{});
}

TEST(ZipExtract, RefusesHostileZipsBeforeWritingAndLeavesNothing) {
  const std::string bomb =
      " decompresses to over 100 times its size (a zip bomb, or not an archive to extract here)";
  const std::vector<Bad> cases = {
      // names
      {"slip.zip", kEnv, refusal, "refused: ../evil.txt: a path out of the folder ('..')"},
      {"slip_deep.zip", kEnv, refusal,
       "refused: a/../../evil.txt: a path out of the folder ('..')"},
      {"absolute.zip", kEnv, refusal, "refused: /etc/passwd: an absolute path"},
      {"drive.zip", kEnv, refusal, "refused: C:x: an absolute path"},
      {"root.zip", kEnv, refusal, "refused: /: an absolute path"},
      {"backslash.zip", kEnv, refusal, "refused: dir\\evil.txt: a name with a backslash or a NUL"},
      // The codec shows the NUL as a space.
      {"nul.zip", kEnv, refusal, "refused: a b.txt: a name with a backslash or a NUL"},
      {"long_name.zip", kEnv, refusal,
       "refused: " + std::string(60, 'n') + "…: a path over 500 characters"},
      // links and special files
      {"symlink.zip", kEnv, refusal, "refused: link is a link (links are never extracted)"},
      {"link_bits.zip", kEnv, refusal, "refused: odd is a link (links are never extracted)"},
      {"device.zip", kEnv, refusal, "refused: dev is a device or another special file"},
      {"fifo.zip", kEnv, refusal, "refused: fifo is a device or another special file"},
      {"encrypted.zip", kEnv, refusal, "refused: secret.txt is encrypted"},
      // clashes
      {"dup.zip", kEnv, refusal, "refused: two entries for x.txt"},
      {"file_folder.zip", kEnv, refusal, "refused: data is a file and a folder"},
      {"file_folder_case.zip", kEnv, refusal, "refused: A.TXT is a file and a folder"},
      {"dir_then_file.zip", kEnv, refusal, "refused: d is a file and a folder"},
      // limits and bombs
      {"four.zip", kSmall, refusal, "the zip has 4 entries; at most 3 are extracted"},
      {"big.zip", kSmall, refusal, "refused: big.bin would be 2 MB; at most 1 MB a file"},
      {"two_big.zip",
       {std::nullopt, 10, 3 * kMiB, 4 * kMiB},
       refusal,
       "the zip would extract to 4 MB; at most 3 MB"},
      {"bomb.zip", kEnv, refusal, "refused: zeros.bin" + bomb},
      {"liar_bomb.zip", kEnv, refusal, "refused: zeros.bin" + bomb},
      {"liar.zip",
       {std::nullopt, 10, kGiB, 50'000},
       refusal,
       "refused: liar.bin extracts to more than the zip says, or over the limit (0 MB a file, "
       "1024 MB in all)"},
      // damage
      {"liar.zip", kZipImportLimits, failure, "liar.bin: *"},
      {"not_a_zip.zip", kEnv, failure, "not a .zip that can be read: *"},
      {"bad_local.zip", kEnv, failure, "entry 1: *"},
      {"headers_damaged.zip", kEnv, failure, "entry 151: no local header where the directory says"},
      {"bad_crc.zip", kEnv, failure, "c.txt: CRC error"},
      {"bad_data.zip", kEnv, failure, "d.txt: *"},
  };
  for (const auto& c : cases)
    expect_refused_cleanly(c);
}

TEST(TarExtract, RefusesHostileTarsBeforeWritingAndLeavesNothing) {
  const std::vector<Bad> cases = {
      {"late_symlink.tar", kEnv, refusal, "refused: link is a link (links are never extracted)"},
      {"hardlink.tar", kEnv, refusal, "refused: b.txt is a link (links are never extracted)"},
      {"chr.tar", kEnv, refusal, "refused: tty is a device or another special file"},
      {"blk.tar", kEnv, refusal, "refused: disk is a device or another special file"},
      {"fifo.tar", kEnv, refusal, "refused: pipe is a device or another special file"},
      {"sparse.tar", kEnv, refusal, "refused: sparse.img is a device or another special file"},
      {"slip.tar", kEnv, refusal, "refused: ../evil.txt: a path out of the folder ('..')"},
      {"absolute.tar", kEnv, refusal, "refused: /etc/evil: an absolute path"},
      {"backslash.tar", kEnv, refusal, "refused: dir\\evil.txt: a name with a backslash or a NUL"},
      {"dup.tar", kEnv, refusal, "refused: two entries for x.txt"},
      {"file_folder.tar", kEnv, refusal, "refused: data is a file and a folder"},
      {"four.tar", kSmall, refusal, "the archive has over 3 entries; at most 3 are extracted"},
      {"zeros.tar", kSmall, refusal, "refused: zeros.bin would be 2 MB; at most 1 MB a file"},
      {"budget.tar",
       {100, 10, 100'000, 100'000},
       refusal,
       "refused: the archive extracts to more than its limit"},
      {"budget.tar",
       {100, 10, 200'000, 100'000},
       refusal,
       "the archive would extract to 0 MB; at most 0 MB"},
      {"bomb.tar.gz", kEnv, refusal,
       "refused: the archive decompresses to over 100 times its size (a zip bomb, or not an "
       "archive to extract here)"},
      {"big.tar.xz", kEnv, refusal,
       "refused: the archive decompresses to over 100 times its size (a zip bomb, or not an "
       "archive to extract here)"},
      {"plain_named.tar.gz", kEnv, failure, "not an archive that can be read: not in gzip format"},
      {"truncated.tar.gz", kEnv, failure, "not an archive that can be read: *"},
      {"random.tar", kEnv, failure, "not an archive that can be read: *"},
      {"proj.zip.tar", kEnv, failure, "not an archive that can be read: *"},
  };
  for (const auto& c : cases)
    expect_refused_cleanly(c);
}

TEST(ZipExtract, StripsOneTopFolderAndReportsWhatItSkipped) {
  TempDir root;
  auto got = extract("proj.zip", root / "out", kEnv);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->top_folder, "proj");
  EXPECT_EQ(got->files, 2u);
  EXPECT_EQ(got->bytes, 11u);
  EXPECT_EQ(tree(root / "out"), (Strings{"a.txt", "src", "src/b.txt"}));
  EXPECT_EQ(read_file(root / "out" / "src" / "b.txt"), "beta\n");

  got = extract("macosx.zip", root / "mac", kEnv);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->top_folder, "proj");
  EXPECT_EQ(got->skipped, Strings{"__MACOSX/proj/._a.txt"});
  EXPECT_EQ(tree(root / "mac"), Strings{"a.txt"});

  got = extract("mixed.zip", root / "mixed", kEnv);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->top_folder, std::nullopt);
  EXPECT_EQ(tree(root / "mixed"), (Strings{"a.txt", "proj", "proj/b.txt"}));

  got = extract("git.zip", root / "git", kEnv);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->skipped, (Strings{".git/config", ".git/hooks/pre-commit", "src/.git/HOOKS/x"}));
  EXPECT_EQ(tree(root / "git"),
            (Strings{".git", ".git/HEAD", ".git/objects", ".git/objects/ab", "readme.md"}));
}

TEST(ZipExtract, OddButHarmlessZipsExtract) {
  struct Good {
    const char* archive;
    Strings tree;
    Strings skipped;
  };
  const std::vector<Good> cases = {
      {"only_junk.zip", {}, {"__MACOSX/x", ".DS_Store", "sub/.DS_Store"}},
      {"dotslash.zip", {"a.txt"}, {}},
      {"empty.zip", {}, {}},
      {"case_pair.zip", {"X.txt", "x.txt"}, {}},  // apart on a case-sensitive file system
      {"stored.zip", {"s.txt"}, {}},
      {"names.zip", {"Ölçüm.txt"}, {}},
      {"cp437.zip", {"grün.txt"}, {}},
      // A read-only MS-DOS folder bit is no type: a folder only by its slash.
      {"dos.zip", {"plain.txt", "ro.txt", "rodir", "rodir2"}, {}},
      {"one_mib_zeros.zip", {"zeros.bin"}, {}},  // never judged by its ratio
      {"bomb.zip", {"zeros.bin"}, {}},           // the import limits have no ratio guard
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir root;
    auto limits = std::string(c.archive) == "bomb.zip" ? kZipImportLimits : kEnv;
    auto got = extract(c.archive, root / "out", limits);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(tree(root / "out"), c.tree);
    EXPECT_EQ(got->skipped, c.skipped);
  }
  TempDir root;
  ASSERT_TRUE(extract("dos.zip", root / "out", kEnv));
  EXPECT_TRUE(fs::is_regular_file(root / "out" / "rodir2"));
  EXPECT_TRUE(fs::is_directory(root / "out" / "rodir"));
}

TEST(ZipExtract, LimitsAreInclusive) {
  TempDir root;
  EXPECT_TRUE(extract("three.zip", root / "a", kSmall));  // exactly max_entries
  // half.bin + full.bin: a file of exactly max_per_file and a total of exactly max_total.
  EXPECT_TRUE(extract("sizes.zip", root / "b", {100, 10, kMiB + kMiB / 2, kMiB}));
  EXPECT_FALSE(extract("sizes.zip", root / "c", {100, 10, kMiB + kMiB / 2 - 1, kMiB}));
  EXPECT_FALSE(extract("sizes.zip", root / "d", {100, 10, 10 * kMiB, kMiB - 1}));
}

TEST(ZipExtract, FillsAnEmptyDestinationAndNeverTouchesAFullOne) {
  TempDir root;
  fs::create_directories(root / "empty");
  ASSERT_TRUE(extract("proj.zip", root / "empty", kEnv));
  EXPECT_EQ(tree(root / "empty"), (Strings{"a.txt", "src", "src/b.txt"}));

  fs::create_directories(root / "full");
  test::write_file(root / "full" / "keep.txt", "mine");
  auto got = extract("proj.zip", root / "full", kEnv);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ArchiveError::refusal((root / "full").string() + ": no longer empty"));
  EXPECT_EQ(tree(root / "full"), Strings{"keep.txt"});
  // No staging folder is left beside them.
  EXPECT_EQ(tree(root.path()), (Strings{"empty", "empty/a.txt", "empty/src", "empty/src/b.txt",
                                        "full", "full/keep.txt"}));
}

TEST(TarExtract, EveryKindExtractsLikeAZip) {
  for (const char* name : {"proj.tar", "proj.tar.gz", "proj.tar.bz2", "proj.tar.xz"}) {
    SCOPED_TRACE(name);
    TempDir root;
    auto got = extract(name, root / "out", kEnv);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->top_folder, "proj");
    EXPECT_EQ(tree(root / "out"), (Strings{"sub", "sub/y.txt", "x.txt"}));
  }
  TempDir root;
  auto got = extract("pax_names.tar", root / "pax", kEnv);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(tree(root / "pax"),
            (Strings{std::string(120, 'p'), std::string(120, 'p') + "/deep.txt", "Ölçüm.txt"}));
  got = extract("gnu_names.tar", root / "gnu", kEnv);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(tree(root / "gnu"), Strings{std::string(150, 'g') + ".txt"});
}

TEST(TarExtract, CountsEntriesButNotTheirHeaders) {
  TempDir root;
  // Each of the three names needs a pax header of its own; only the files count.
  EXPECT_TRUE(extract("three.tar", root / "a", kSmall));
  // A plain tar is never judged by its ratio; a tar.gz may decompress to the 1 MiB floor.
  EXPECT_TRUE(extract("zeros.tar", root / "b", kEnv));
  EXPECT_TRUE(extract("ratio_floor.tar.gz", root / "c", kEnv));
}

}  // namespace
}  // namespace larkspur::archive

namespace larkspur::archive {
namespace {

// A file system of `size` on `at` for one test (tmpfs needs root: CI runs as root).
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Points the system's temporary folder somewhere for one test.
class TempFolder {
 public:
  explicit TempFolder(const fs::path& p) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", p.c_str(), 1);
  }
  ~TempFolder() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

TEST(Extract, AFullDiskFailsWithItsTextAndLeavesNothing) {
  TempDir root;
  SmallDisk disk(root / "disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const ArchiveError full = ArchiveError::failure("big.bin: No space left on device");
  // The disk fills on the first entry; a link after it is the plan's refusal, which comes first.
  const ArchiveError link =
      ArchiveError::refusal("refused: link is a link (links are never extracted)");
  const std::vector<std::pair<std::string, ArchiveError>> cases = {
      {"big.zip", full},
      {"random_2m.tar", full},
      {"gz/random_2m.tar.gz", full},
      {"xz/random_2m.tar.xz", full},
      {"big_then_link.tar", link},
      {"gz/big_then_link.tar.gz", link},
      {"xz/big_then_link.tar.xz", link},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    auto got = extract(name, root / "disk" / "out", kZipImportLimits);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error);
    EXPECT_EQ(tree(root / "disk"), Strings{});
  }
}

TEST(TarExtract, TheXzStreamIsDecompressedOnceIntoAPrivateFileThatAlwaysGoes) {
  TempDir root;
  fs::create_directories(root / "tmp");
  TempFolder tmp(root / "tmp");
  // While it exists, only this user may read it.
  auto source = TarSource::open(corpus("proj.tar.xz"), ArchiveKind::tar_xz, kEnv);
  ASSERT_TRUE(source) << source.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(source->temp_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(source->temp_file().filename().string().starts_with("larkspur-xz-"));
  source = std::unexpected(ArchiveError::failure(""));
  EXPECT_EQ(tree(root / "tmp"), Strings{});

  EXPECT_TRUE(extract("proj.tar.xz", root / "ok", kEnv));
  EXPECT_FALSE(extract("big.tar.xz", root / "bomb", kEnv));
  EXPECT_EQ(tree(root / "tmp"), Strings{});

  SmallDisk disk(root / "tmp", "512k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  // The two passes need the temporary space and fail without it, leaving nothing; the one pass
  // of an extraction needs none.
  auto got = extract_tar_archive_in_two_passes(corpus("random.tar.xz"), ArchiveKind::tar_xz,
                                               root / "full", kEnv);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            ArchiveError::failure("not an archive that can be read: No space left on device"));
  EXPECT_EQ(tree(root / "tmp"), Strings{});
  EXPECT_FALSE(fs::exists(root / "full"));
  EXPECT_TRUE(extract("random.tar.xz", root / "one", kEnv));
  EXPECT_EQ(tree(root / "one"), Strings{"r.bin"});
  EXPECT_EQ(tree(root / "tmp"), Strings{});
}

// Limits with no ratio guard: the decoded stream of a tar.gz or a tar.xz then has the budget of
// the plain tar's own bytes, and the plain tar's answer is the one to give.
ExtractLimits without_ratio(ExtractLimits limits) {
  limits.ratio = std::nullopt;
  return limits;
}

struct Compression {
  const char* folder;  // of the corpus: every tar of it, compressed, under the tar's name
  const char* suffix;
  ArchiveKind kind;
};
const Compression kCompressions[] = {{"gz", ".gz", ArchiveKind::tar_gz},
                                     {"xz", ".xz", ArchiveKind::tar_xz}};

std::string compressed(const Compression& z, const std::string& tar) {
  return std::string(z.folder) + "/" + tar + z.suffix;
}

using Extracted = std::expected<ExtractSummary, ArchiveError>;

// An extraction and how many decodings of a compressed stream it took, and their bytes.
struct Counted {
  Extracted got;
  DecodeCounts decoded;
};

Counted extract_counted(const std::string& name, ArchiveKind kind, const fs::path& dest,
                        const ExtractLimits& limits) {
  const DecodeCounts before = decode_counts();
  Extracted got = extract_tar_archive(corpus(name), kind, dest, limits);
  const DecodeCounts after = decode_counts();
  return {std::move(got), {after.decodings - before.decodings, after.bytes - before.bytes}};
}

// The same text, but for the folder each extraction was given.
ArchiveError in_root(ArchiveError e, const TempDir& root) {
  for (auto at = e.text.find(root.path().string()); at != std::string::npos;
       at = e.text.find(root.path().string()))
    e.text.replace(at, root.path().string().size(), "ROOT");
  return e;
}

// The same summary or the same error, the same tree beside the destination, the same bytes in it.
void expect_same_outcome(const Extracted& got, const TempDir& one, const Extracted& want,
                         const TempDir& two, const fs::path& out) {
  ASSERT_EQ(got.has_value(), want.has_value())
      << (got ? "" : got.error().text) << (want ? "" : want.error().text);
  if (got) {
    EXPECT_EQ(got->skipped, want->skipped);
    EXPECT_EQ(got->top_folder, want->top_folder);
    EXPECT_EQ(got->files, want->files);
    EXPECT_EQ(got->bytes, want->bytes);
  } else {
    EXPECT_EQ(in_root(got.error(), one), in_root(want.error(), two));
  }
  EXPECT_EQ(tree(one.path()), tree(two.path()));
  for (const auto& rel : tree(two / out.string())) {
    if (!fs::is_regular_file(two / out.string() / rel)) continue;
    EXPECT_EQ(read_file(one / out.string() / rel), read_file(two / out.string() / rel)) << rel;
  }
}

// A tar.gz and a tar.xz are decoded once, each entry checked as it comes: a hostile one gets the
// plain tar's answer (with no ratio guard, so that both streams have the same budget), which is
// the first problem in the stream's order, or the one the plan finds only at the end (a file that
// is also a folder, the total, a write that failed before). Nothing is left, not the staging
// folder, nor the folder made for the destination unless the plain tar leaves it too (a write
// that failed).
TEST(TarExtract, ACompressedTarIsDecodedOnceAndRefusedAsThePlainTar) {
  const std::string link = "refused: link is a link (links are never extracted)";
  const std::string cut = "not an archive that can be read: the archive is cut short";
  const std::vector<Bad> cases = {
      {"slip.tar", kEnv, refusal, "refused: ../evil.txt: a path out of the folder ('..')"},
      {"absolute.tar", kEnv, refusal, "refused: /etc/evil: an absolute path"},
      {"late_symlink.tar", kEnv, refusal, link},
      {"hardlink.tar", kEnv, refusal, "refused: b.txt is a link (links are never extracted)"},
      {"chr.tar", kEnv, refusal, "refused: tty is a device or another special file"},
      {"four.tar", kSmall, refusal, "the archive has over 3 entries; at most 3 are extracted"},
      {"zeros.tar", kSmall, refusal, "refused: zeros.bin would be 2 MB; at most 1 MB a file"},
      {"budget.tar",
       {100, 10, 200'000, 100'000},
       refusal,
       "the archive would extract to 0 MB; at most 0 MB"},
      {"budget.tar",
       {100, 10, 100'000, 100'000},
       refusal,
       "refused: the archive extracts to more than its limit"},
      {"dup.tar", kEnv, refusal, "refused: two entries for x.txt"},
      {"file_folder.tar", kEnv, refusal, "refused: data is a file and a folder"},
      {"long_component_then_link.tar", kEnv, refusal, link},
      {"long_component.tar", kEnv, failure, std::string(300, 'n') + ": File name too long"},
      {"cut_in_data.tar", kEnv, failure, cut},
      {"cut_in_header.tar", kEnv, failure, cut},
  };
  for (const auto& c : cases) {
    for (const auto& z : kCompressions) {
      SCOPED_TRACE(compressed(z, c.archive));
      TempDir root, plain_root;
      const ExtractLimits limits = without_ratio(c.limits);
      Counted one = extract_counted(compressed(z, c.archive), z.kind, root / "new" / "out", limits);
      Extracted plain = extract_tar_archive(corpus(c.archive), ArchiveKind::tar,
                                            plain_root / "new" / "out", limits);
      ASSERT_FALSE(one.got) << "extracted " << one.got->files << " files";
      ASSERT_FALSE(plain);
      EXPECT_EQ(one.got.error(), ArchiveError({c.kind, c.text}));
      EXPECT_EQ(one.got.error(), plain.error());
      EXPECT_EQ(tree(root / "new"), Strings{});
      EXPECT_EQ(tree(root.path()), tree(plain_root.path()));
      EXPECT_EQ(one.decoded.decodings, 1u);
    }
  }
}

// The stream's own faults (cut short, damaged, bytes after it, over the ratio, not that kind of
// stream at all): the one decoding answers as the two passes over the same archive, and a refusal
// or a failure leaves nothing.
TEST(TarExtract, ACompressedStreamsOwnFaultsAnswerAsItsTwoPasses) {
  struct Case {
    std::string archive;
    ArchiveKind kind;
    std::optional<ArchiveError> error;  // none: extracted
  };
  const auto unreadable = [](std::string e) {
    return ArchiveError::failure("not an archive that can be read: " + e);
  };
  const ArchiveError bomb = make_refusal("the archive", 100);
  const ArchiveError corrupt = unreadable("Lzma library error: Corrupted input data");
  const std::vector<Case> cases = {
      {"truncated.tar.gz", ArchiveKind::tar_gz, unreadable("truncated gzip input")},
      {"gz/cut_short.tar.gz", ArchiveKind::tar_gz, unreadable("truncated gzip input")},
      {"gz/damaged_middle.tar.gz", ArchiveKind::tar_gz, unreadable("Damaged tar archive")},
      // The gzip decoder reads no further than the tar's end needs.
      {"gz/damaged_end.tar.gz", ArchiveKind::tar_gz, std::nullopt},
      {"gz/trailing_bytes.tar.gz", ArchiveKind::tar_gz, std::nullopt},
      {"bomb.tar.gz", ArchiveKind::tar_gz, bomb},
      {"plain_named.tar.gz", ArchiveKind::tar_gz, unreadable("not in gzip format")},
      {"proj.tar.gz", ArchiveKind::tar_xz, unreadable("not in xz format")},
      // A tar.xz is decoded to the stream's end, after the tar's.
      {"xz/cut_short.tar.xz", ArchiveKind::tar_xz,
       unreadable("Lzma library error:  No progress is possible")},
      {"xz/damaged_middle.tar.xz", ArchiveKind::tar_xz, corrupt},
      {"xz/damaged_end.tar.xz", ArchiveKind::tar_xz, corrupt},
      {"xz/trailing_bytes.tar.xz", ArchiveKind::tar_xz, corrupt},
      {"big.tar.xz", ArchiveKind::tar_xz, bomb},
      {"random.tar.xz", ArchiveKind::tar_xz, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir one, two;
    Counted got = extract_counted(c.archive, c.kind, one / "new" / "out", kEnv);
    Extracted want =
        extract_tar_archive_in_two_passes(corpus(c.archive), c.kind, two / "new" / "out", kEnv);
    if (c.error) {
      ASSERT_FALSE(got.got);
      EXPECT_EQ(got.got.error(), *c.error);
      EXPECT_EQ(tree(one.path()), Strings{});
    } else {
      EXPECT_TRUE(got.got) << got.got.error().text;
    }
    expect_same_outcome(got.got, one, want, two, "new/out");
    EXPECT_EQ(got.decoded.decodings, 1u);
  }
}

// Every tar of the corpus as a tar.gz and a tar.xz, under limits that pass it and limits that
// refuse it, into a new folder, an empty one, one that is not empty and a new one whose parent is
// new too: the one decoding gives the plain tar's answer (both held to the same budget), the same
// tree and nothing else beside it. Under the ratio guard a tar.gz answers as its own two passes.
TEST(TarExtract, OneDecodingAnswersAsThePlainTarsTwoPasses) {
  const ExtractLimits kTight{100, 2000, 4 * kMiB, 10000};
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(corpus("")))
    if (e.is_regular_file() && e.path().extension() == ".tar")
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 30u);
  int succeeded = 0, failed = 0;
  for (const auto& name : names) {
    for (const ExtractLimits& limits : {kEnv, kSmall, kTight}) {
      for (const char* dest : {"new", "empty", "full", "deep/new"}) {
        const fs::path out = std::string(dest) == "deep/new" ? "deep/out" : "out";
        auto prepare = [&](const TempDir& root) {
          if (std::string(dest) != "new" && std::string(dest) != "deep/new")
            fs::create_directories(root / "out");
          if (std::string(dest) == "full") test::write_file(root / "out" / "keep.txt", "mine");
        };
        const std::string trace = " into " + std::string(dest) + " with at most " +
                                  std::to_string(limits.max_entries) + " entries";
        for (const auto& z : kCompressions) {
          SCOPED_TRACE(compressed(z, name) + trace);
          TempDir one, two;
          prepare(one);
          prepare(two);
          Counted got = extract_counted(compressed(z, name), z.kind, one / out.string(),
                                        without_ratio(limits));
          Extracted want = extract_tar_archive(corpus(name), ArchiveKind::tar, two / out.string(),
                                               without_ratio(limits));
          expect_same_outcome(got.got, one, want, two, out);
          EXPECT_EQ(got.decoded.decodings, 1u);
          ++(got.got ? succeeded : failed);
        }
        // The destination makes no odds to the ratio guard.
        if (std::string(dest) != "new") continue;
        SCOPED_TRACE(compressed(kCompressions[0], name) + trace + ", ratio 100");
        TempDir one, two;
        prepare(one);
        prepare(two);
        Counted got = extract_counted(compressed(kCompressions[0], name), ArchiveKind::tar_gz,
                                      one / out.string(), limits);
        Extracted want =
            extract_tar_archive_in_two_passes(corpus(compressed(kCompressions[0], name)),
                                              ArchiveKind::tar_gz, two / out.string(), limits);
        expect_same_outcome(got.got, one, want, two, out);
        EXPECT_EQ(got.decoded.decodings, 1u);
      }
    }
  }
  // Both outcomes are well represented.
  EXPECT_GE(succeeded, 100);
  EXPECT_GE(failed, 200);
}

// A refusal the decoding meets is the answer at once: it goes no more than a few blocks further,
// and damage to the stream after it is never reached (the two passes of a tar.xz, which decode
// the whole stream first, answer with the damage instead).
TEST(TarExtract, ARefusalTheDecodingMeetsIsTheAnswerAndEndsIt) {
  for (const auto& [name, kind] : {std::pair{"early_link.tar.gz", ArchiveKind::tar_gz},
                                   std::pair{"early_link.tar.xz", ArchiveKind::tar_xz}}) {
    SCOPED_TRACE(name);
    TempDir root;
    // A link, then 48 MiB of a file.
    Counted got = extract_counted(name, kind, root / "out", kEnv);
    ASSERT_FALSE(got.got);
    EXPECT_EQ(got.got.error(),
              ArchiveError::refusal("refused: link is a link (links are never extracted)"));
    EXPECT_EQ(got.decoded.decodings, 1u);
    EXPECT_LT(got.decoded.bytes, 16 * kMiB);
    EXPECT_EQ(tree(root.path()), Strings{});
  }
  TempDir root;
  Counted got =
      extract_counted("xz/damaged_middle.tar.xz", ArchiveKind::tar_xz, root / "out", kSmall);
  ASSERT_FALSE(got.got);
  EXPECT_EQ(got.got.error(),
            ArchiveError::refusal("the archive has over 3 entries; at most 3 are extracted"));
  EXPECT_EQ(got.decoded.decodings, 1u);
  EXPECT_EQ(tree(root.path()), Strings{});
  auto two = extract_tar_archive_in_two_passes(corpus("xz/damaged_middle.tar.xz"),
                                               ArchiveKind::tar_xz, root / "out", kSmall);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind, failure) << two.error().text;
}

// A valid tar.gz or tar.xz extracts, in one decoding, to what the tar program extracts from it,
// less the top folder that was stripped (no ratio guard: some of them are mostly zeros).
TEST(TarExtract, AValidCompressedTarGivesTheTarProgramsTree) {
  for (const char* name : {"proj.tar", "pax_names.tar", "gnu_names.tar", "three.tar",
                           "thousand.tar", "five.tar", "zeros.tar", "random_2m.tar"}) {
    for (const auto& z : kCompressions) {
      SCOPED_TRACE(compressed(z, name));
      TempDir root;
      Counted got = extract_counted(compressed(z, name), z.kind, root / "ours", kZipImportLimits);
      ASSERT_TRUE(got.got) << got.got.error().text;
      EXPECT_EQ(got.decoded.decodings, 1u);
      fs::create_directories(root / "theirs");
      int status = -1;
      test::command_output("tar -xf '" + corpus(compressed(z, name)).string() + "' -C '" +
                               (root / "theirs").string() + "'" +
                               (got.got->top_folder ? " --strip-components=1" : ""),
                           &status);
      ASSERT_EQ(status, 0);
      const Strings theirs = tree(root / "theirs");
      ASSERT_FALSE(theirs.empty());
      EXPECT_EQ(tree(root / "ours"), theirs);
      for (const auto& rel : theirs) {
        if (!fs::is_regular_file(root / "theirs" / rel)) continue;
        EXPECT_EQ(read_file(root / "ours" / rel), read_file(root / "theirs" / rel)) << rel;
      }
    }
  }
}

}  // namespace
}  // namespace larkspur::archive
