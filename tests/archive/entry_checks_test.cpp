/*
 * Tests the checks and names around an extraction: entry paths, skipped entries, size limits,
 * archive kinds and the folders an import goes into. Most tests loop over a table of inputs and
 * wanted results, with SCOPED_TRACE naming the row that failed. Where a result is a std::expected,
 * one comparison covers both the value and the exact error text, so a changed message needs its
 * row changed too. The last tests work on real folders, and their steps build on what earlier
 * steps left on disk.
 */
#include "archive/entry_checks.hpp"

#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "archive/destinations.hpp"
#include "archive/limits.hpp"
#include "archive/names.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::archive {
namespace {

using Parts = std::vector<std::string>;

TEST(CheckEntryPath, GivesComponentsOrTheReason) {
  struct Case {
    std::string name;
    std::expected<Parts, std::string> want;
  };
  // The two lengths sit on either side of the limit: 500 characters pass, 501 do not. The refusal
  // quotes just the first 60.
  const std::string long501(501, 'n');
  const std::string long500(500, 'n');
  // Empty components and "." are dropped, so "src//app.txt" gives src and app.txt, and "" or "./"
  // gives an empty list instead of an error. ".." is refused only as a whole component: "a/..b"
  // passes, "a/../b" does not.
  const std::vector<Case> cases = {
      // valid
      {"src//app.txt", Parts{"src", "app.txt"}},
      {"./src/app.txt", Parts{"src", "app.txt"}},
      {"a/..b", Parts{"a", "..b"}},
      {"dir/", Parts{"dir"}},
      {"./", Parts{}},
      {"", Parts{}},
      {long500, Parts{long500}},
      // hostile
      {"a\\b", std::unexpected("a\\b: a name with a backslash or a NUL")},
      {std::string("a\0b", 3),
       std::unexpected(std::string("a\0b", 3) + ": a name with a backslash or a NUL")},
      {"/etc/passwd", std::unexpected("/etc/passwd: an absolute path")},
      {"/", std::unexpected("/: an absolute path")},
      {"C:x", std::unexpected("C:x: an absolute path")},
      {"a/../b", std::unexpected("a/../b: a path out of the folder ('..')")},
      {"..", std::unexpected("..: a path out of the folder ('..')")},
      {long501, std::unexpected(std::string(60, 'n') + "…: a path over 500 characters")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_entry_path(c.name), c.want);
  }
}

TEST(IsSkippedEntry, LeavesOutGitHooksConfigAndMacMetadata) {
  struct Case {
    Parts parts;
    bool skipped;
  };
  // The .git rule ignores case and looks at the component right after .git, so .GIT/Config is
  // skipped and .git/objects/ab is not. __MACOSX may be the first or a later component but only in
  // that exact case. .DS_Store counts only as the last one: a folder of that name keeps its
  // contents.
  const std::vector<Case> cases = {
      {{".git", "hooks", "pre-commit"}, true},
      {{".GIT", "Config"}, true},
      {{"src", ".Git", "HOOKS"}, true},
      {{".git", "objects", "ab"}, false},
      {{".git", "HEAD"}, false},
      {{".git"}, false},
      {{".git", "x", ".git", "hooks"}, false},  // only the first .git counts
      {{"__MACOSX", "a"}, true},
      {{"a", "__MACOSX"}, true},
      {{"__macosx", "a"}, false},
      {{"sub", ".DS_Store"}, true},
      {{".DS_Store", "x"}, false},
      {{"x.DS_Store"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join_components(c.parts));
    EXPECT_EQ(is_skipped_entry(c.parts), c.skipped);
  }
}

EntryPlan file(Parts p) {
  return {std::move(p), 0, false};
}
EntryPlan folder(Parts p) {
  return {std::move(p), 0, true};
}

TEST(FindTopFolder, StripsOneSharedFolderAndRefusesFileFolderClashes) {
  using Top = std::expected<std::optional<std::string>, ArchiveError>;
  struct Case {
    const char* what;
    std::vector<EntryPlan> plans;
    Top want;
  };
  // One file at the top, or a second folder, gives nullopt, which is a normal answer and not an
  // error. A clash is an error: the file a.txt and the folder A.TXT are the same name once case is
  // ignored, also beyond ASCII (Ä and ä), and the message uses the later entry's spelling.
  const std::vector<Case> cases = {
      {"one folder",
       {folder({"proj"}), file({"proj", "a.txt"}), file({"proj", "src", "b.txt"})},
       std::optional<std::string>("proj")},
      {"a top-level file", {file({"a.txt"}), file({"proj", "b.txt"})}, std::nullopt},
      {"only the file", {file({"proj"})}, std::nullopt},
      {"nothing", {}, std::nullopt},
      {"two folders", {file({"a", "x"}), file({"b", "y"})}, std::nullopt},
      {"file and folder",
       {file({"data"}), file({"data", "x"})},
       std::unexpected(ArchiveError::refusal("refused: data is a file and a folder"))},
      {"case ignored",
       {file({"a.txt"}), file({"A.TXT", "b.txt"})},
       std::unexpected(ArchiveError::refusal("refused: A.TXT is a file and a folder"))},
      {"a folder entry on a file",
       {folder({"d"}), file({"d"})},
       std::unexpected(ArchiveError::refusal("refused: d is a file and a folder"))},
      {"unicode case",
       {file({"Ä"}), file({"ä", "x"})},
       std::unexpected(ArchiveError::refusal("refused: ä is a file and a folder"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(find_top_folder(c.plans), c.want);
  }
}

TEST(ParseSizeText, ReadsDigitsWithUnits) {
  // Units are powers of 1024 with or without the i, so 4096m is 4096 * 1024 * 1024 = 4 GiB. Zero
  // is no size. Overflow is caught in both steps: 99999999999999999999 is past 2^64 as digits
  // alone, while 16777216T is 2^24 * 2^40 = 2^64, one more than 64 bits hold.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"4G", 4 * kGiB},
      {"4 GiB", 4 * kGiB},
      {"4096m", 4 * kGiB},
      {"500 MB", 500 * kMiB},
      {"100000", 100000},
      {" +7k ", 7 * 1024},
      {"1T", 1ull << 40},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"4 GB2", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"word", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"16777216T", std::nullopt},  // overflows with its unit
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_size_text(text), want);
  }
}

TEST(ExtractLimitsFromEnv, ReadsTheVariablesAnewWithDefaults) {
  std::map<std::string, std::string> vars;
  // Captures vars by reference, so that each assignment below is seen by the next call through the
  // same lookup.
  store::EnvLookup env = [&](std::string_view k) -> std::optional<std::string> {
    auto it = vars.find(std::string(k));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto limits = extract_limits_from_env(env);
  EXPECT_EQ(limits.ratio, 100u);
  EXPECT_EQ(limits.max_entries, 100000u);
  EXPECT_EQ(limits.max_total, 4 * kGiB);
  EXPECT_EQ(max_download_bytes(env), 4 * kGiB);
  vars["LARKSPUR_EXTRACT_MAX_BYTES"] = "1 GiB";
  vars["LARKSPUR_EXTRACT_MAX_ENTRIES"] = "12";
  limits = extract_limits_from_env(env);
  EXPECT_EQ(limits.max_total, kGiB);
  EXPECT_EQ(limits.max_per_file, kGiB);
  EXPECT_EQ(limits.max_entries, 12u);
  // LARKSPUR_MAX_DOWNLOAD is still unset, so the download bound moves with the extraction total: 4
  // GiB at the default total, 2 GiB now that the total is 1 GiB.
  EXPECT_EQ(max_download_bytes(env), 2 * kGiB);
  vars["LARKSPUR_MAX_DOWNLOAD"] = "8G";
  EXPECT_EQ(max_download_bytes(env), 8 * kGiB);
  vars["LARKSPUR_EXTRACT_MAX_BYTES"] = "0";
  EXPECT_EQ(extract_limits_from_env(env).max_total, 4 * kGiB);
  vars["LARKSPUR_EXTRACT_MAX_BYTES"] = "\xff";  // not text
  EXPECT_EQ(extract_limits_from_env(env).max_total, 4 * kGiB);
}

TEST(ArchiveKindBySuffix, KnowsTheSuffixesInOrder) {
  // The number is the length of the matched suffix, dot included: 7 for .tar.gz, 4 for .tgz. Case
  // is ignored, and something must stand before the suffix, so .zip alone has no kind. A bare .gz
  // has none either, since it does not say that a tar is inside.
  const std::vector<std::pair<std::string, std::optional<KindMatch>>> cases = {
      {"a.tar.gz", KindMatch{ArchiveKind::tar_gz, 7}},
      {"archive.TGZ", KindMatch{ArchiveKind::tar_gz, 4}},
      {"archive.Tar.Gz", KindMatch{ArchiveKind::tar_gz, 7}},
      {"archive.tbz2", KindMatch{ArchiveKind::tar_bz2, 5}},
      {"x.tbz", KindMatch{ArchiveKind::tar_bz2, 4}},
      {"x.tar.xz", KindMatch{ArchiveKind::tar_xz, 7}},
      {"x.txz", KindMatch{ArchiveKind::tar_xz, 4}},
      {"x.tar", KindMatch{ArchiveKind::tar, 4}},
      {"Site.ZIP", KindMatch{ArchiveKind::zip, 4}},
      {"archive.gz", std::nullopt},
      {"archive.tar.zst", std::nullopt},
      {".tar.bz2", std::nullopt},  // only a suffix
      {".zip", std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(archive_kind_by_suffix(name), want);
  }
}

TEST(ArchiveFolderName, MakesOnePlainName) {
  // In the first row .ZIP is cut off, the opening parenthesis becomes a dash and the closing one
  // leaves nothing. Outer spaces do not hide the suffix of "  shop.zip  ". A name with nothing
  // left becomes project, and a long one is cut at 80 characters. The suffix of x.Zip, in mixed
  // case, stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Report (final).ZIP", "My Report -final"},
      {"...zip", "project"},
      {"Ölçüm 2024.zip", "Ölçüm 2024"},
      {"  shop.zip  ", "shop"},
      {"a/b\\c.zip", "a-b-c"},
      {"build_1.0", "build_1.0"},
      {"x.Zip", "x.Zip"},
      {"", "project"},
      {std::string(100, 'a'), std::string(80, 'a')},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(archive_folder_name(name), want);
  }
}

TEST(CheckProjectFolder, AcceptsOnlyAFreshFolder) {
  test::TempDir home;
  fs::create_directories(home / "empty");
  fs::create_directories(home / "full");
  test::write_file(home / "full" / "a.txt", "a");
  test::write_file(home / "file", "f");
  // The link's target is an empty folder, which passes by itself, so the row for the link shows
  // that the link is judged and not followed.
  fs::create_directory_symlink(home / "empty", home / "link");
  fs::create_directories(home / ".Git" / "inside");
  auto h = home.path().string();
  const std::vector<std::pair<std::string, std::expected<void, ArchiveError>>> cases = {
      {h + "/new/folder", {}},
      {h + "/empty", {}},
      {"relative/x", std::unexpected(ArchiveError::refusal("choose a folder by its full path"))},
      {h + "/a/../b", std::unexpected(ArchiveError::refusal(h + "/a/../b: a path with '..'"))},
      {h + "/.Git/inside", std::unexpected(ArchiveError::refusal("not inside a git folder"))},
      {"/", std::unexpected(ArchiveError::refusal(
                "Choose a new folder for the project, not your whole disk or home folder."))},
      {h, std::unexpected(ArchiveError::refusal(
              "Choose a new folder for the project, not your whole disk or home folder."))},
      {h + "/full", std::unexpected(ArchiveError::refusal(
                        h + "/full is not empty: choose a new folder or an empty one"))},
      {h + "/file",
       std::unexpected(ArchiveError::refusal(h + "/file: a file already has that name"))},
      {h + "/link",
       std::unexpected(ArchiveError::refusal(h + "/link: a link; choose a new folder"))},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    // The temporary folder is passed as the home folder, so h is refused as the home itself, while
    // paths below it go on to the other checks.
    EXPECT_EQ(check_project_folder(path, home.path()), want);
  }
}

TEST(ImportFolderForZip, SuggestsTheFirstFreeNameInTheLarkspurFolder) {
  test::TempDir home;
  EXPECT_EQ(import_folder_for_zip(home.path(), "shop.zip"), home / "Larkspur" / "shop");
  // An existing folder is still free while it is empty; a single file in it moves the suggestion
  // on to shop-2.
  fs::create_directories(home / "Larkspur" / "shop");
  EXPECT_EQ(import_folder_for_zip(home.path(), "shop.zip"), home / "Larkspur" / "shop");
  test::write_file(home / "Larkspur" / "shop" / "x", "x");
  EXPECT_EQ(import_folder_for_zip(home.path(), "shop.zip"), home / "Larkspur" / "shop-2");
}

TEST(MakeImportStagingDir, MakesAFreshDottedFolderBesideTheDestination) {
  test::TempDir root;
  // The parent does not exist yet, and the staging folder is still made in it. Lying beside the
  // destination lets a plain rename put the finished tree in place.
  auto first = make_import_staging_dir(root / "missing" / "shop");
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->parent_path(), root / "missing");
  EXPECT_TRUE(first->filename().string().starts_with(".shop.larkspur-import-"));
  auto second = make_import_staging_dir(root / "missing" / "shop");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(make_import_staging_dir("/"),
            std::unexpected(ArchiveError::refusal("that destination has no parent folder")));
}

TEST(MoveStagingIntoPlace, ReplacesOnlyAnEmptyFolder) {
  test::TempDir root;
  fs::create_directories(root / "staging");
  fs::create_directories(root / "dest");
  ASSERT_TRUE(move_staging_into_place(root / "staging", root / "dest"));
  EXPECT_FALSE(fs::exists(root / "staging"));
  fs::create_directories(root / "staging");
  test::write_file(root / "dest" / "x", "x");
  EXPECT_EQ(move_staging_into_place(root / "staging", root / "dest"),
            std::unexpected(ArchiveError::refusal((root / "dest").string() + ": no longer empty")));
  test::write_file(root / "file", "f");
  EXPECT_EQ(move_staging_into_place(root / "staging", root / "file"),
            std::unexpected(ArchiveError::refusal((root / "file").string() + ": already exists")));
  // The link points at a folder, yet the answer is the one for a file: the entry itself is looked
  // at, not its target.
  fs::create_directory_symlink(root / "dest", root / "link");
  EXPECT_EQ(move_staging_into_place(root / "staging", root / "link"),
            std::unexpected(ArchiveError::refusal((root / "link").string() + ": already exists")));
  // A refused move leaves the staging folder where it was, so removing it is still up to the
  // caller.
  EXPECT_TRUE(fs::exists(root / "staging"));
}

}  // namespace
}  // namespace larkspur::archive
