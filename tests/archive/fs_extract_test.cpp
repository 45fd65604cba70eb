#include "archive/fs_extract.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "archive/corpus.hpp"
#include "archive/zip_reader.hpp"
#include "tools/file_reads.hpp"
#include "tools/tool_text.hpp"
#include "tools/workspace_fixture.hpp"

namespace larkspur::archive {
namespace {

using test_corpus::corpus;
using test_corpus::tree;
using tools::test::Workspace;
using Strings = std::vector<std::string>;

// Sets an environment variable for one test.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~EnvVar() { ::unsetenv(name_); }

 private:
  const char* name_;
};

fs::path place(const Workspace& ws, const std::string& rel, const std::string& corpus_name) {
  fs::path p = ws.folder() / rel;
  fs::create_directories(p.parent_path());
  fs::copy_file(corpus(corpus_name), p);
  return p;
}

std::expected<Json, ArchiveError> extract(const Workspace& ws, Json args) {
  return run_fs_extract(ws.folder(), args);
}

TEST(FsExtract, ExtractsBesideTheArchiveAndDescribesTheResult) {
  Workspace ws;
  place(ws, "notes/site.zip", "proj.zip");
  auto got = extract(ws, {{"path", "notes/site.zip"}});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, (Json{{"archive", "zip"},
                        {"bytes", 11},
                        {"entries", {"notes/site/a.txt", "notes/site/src/b.txt"}},
                        {"files", 2},
                        {"folder", "notes/site"},
                        {"path", "notes/site.zip"},
                        {"skipped", Json::array()},
                        {"skipped_count", 0},
                        {"top_folder", "proj"},
                        {"truncated", false}}));
}

TEST(FsExtract, NumbersTheFolderWhenItsNameIsTaken) {
  Workspace ws;
  place(ws, "notes/data.tar.gz", "proj.tar.gz");
  for (int n = 1; n <= 50; ++n) {
    auto got = extract(ws, {{"path", "notes/data.tar.gz"}});
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ((*got)["folder"], n == 1 ? "notes/data" : "notes/data-" + std::to_string(n));
  }
  EXPECT_EQ(extract(ws, {{"path", "notes/data.tar.gz"}}),
            std::unexpected(ArchiveError::refusal(
                "no free folder name beside notes/data.tar.gz: name one (dest)")));
}

TEST(FsExtract, TakesAnEmptyDestAndRefusesEveryOtherBeforeReadingTheArchive) {
  Workspace ws;
  // The archive is damaged: only the refusals below come before it is read.
  place(ws, "a.zip", "bad_data.zip");
  place(ws, "good.zip", "proj.zip");
  fs::create_directories(ws.folder() / "empty");
  ws.put("full/x.txt", "x");
  ws.put("file.txt", "f");
  ws.link("dirlink", ws.folder() / "empty");
  ws.link("away", ws.outside());
  ws.link("link.zip", ws.folder() / "good.zip");
  fs::create_directories(ws.folder() / "folder.zip");
  ws.put("notes.txt", "n");

  struct Case {
    Json args;
    std::unexpected<ArchiveError> want;
  };
  auto refused = [](std::string t) { return std::unexpected(ArchiveError::refusal(std::move(t))); };
  auto failed = [](std::string t) { return std::unexpected(ArchiveError::failure(std::move(t))); };
  const std::vector<Case> cases = {
      {{{"path", "a.zip"}, {"dest", "full"}},
       refused("full is not empty: choose a new folder or an empty one")},
      {{{"path", "a.zip"}, {"dest", "file.txt"}},
       refused("file.txt: a file already has that name")},
      {{{"path", "a.zip"}, {"dest", "dirlink"}}, refused("dirlink: a link; choose a new folder")},
      {{{"path", "a.zip"}, {"dest", "away/x"}},
       refused("away: outside the folder (a link leads out of it)")},
      {{{"path", "a.zip"}, {"dest", "../x"}},
       refused("../x: outside the folder ('..' is not allowed)")},
      {{{"path", "link.zip"}},
       refused("link.zip: a link; extract the archive it points to instead")},
      {{{"path", "folder.zip"}}, failed("folder.zip is not a file")},
      {{{"path", "notes.txt"}},
       refused("notes.txt: not an archive Larkspur extracts (.zip, .tar, .tar.gz, .tgz, .tar.bz2, "
               ".tar.xz)")},
      {{{"path", "missing.zip"}}, failed("no such file or folder: missing.zip")},
      {{{"path", "/etc/passwd"}},
       refused("/etc/passwd: outside the folder (paths are relative to it)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto got = extract(ws, c.args);
    ASSERT_FALSE(got) << got->dump();
    EXPECT_EQ(got.error(), c.want.error());
  }
  EXPECT_EQ(tree(ws.outside()), Strings{});
  auto into_empty = extract(ws, {{"path", "good.zip"}, {"dest", "empty"}});
  ASSERT_TRUE(into_empty) << into_empty.error().text;
  EXPECT_EQ((*into_empty)["folder"], "empty");
  EXPECT_EQ(tree(ws.folder() / "empty"), (Strings{"a.txt", "src", "src/b.txt"}));
}

TEST(FsExtract, ListsAtMostFiftyFiles) {
  Workspace ws;
  place(ws, "fifty.tar", "fifty.tar");
  place(ws, "fifty_one.tar", "fifty_one.tar");
  auto fifty = extract(ws, {{"path", "fifty.tar"}});
  ASSERT_TRUE(fifty);
  EXPECT_EQ((*fifty)["entries"].size(), 50u);
  EXPECT_EQ((*fifty)["entries"][0], "fifty/f00.txt");
  EXPECT_EQ((*fifty)["truncated"], false);
  auto more = extract(ws, {{"path", "fifty_one.tar"}});
  ASSERT_TRUE(more);
  EXPECT_EQ((*more)["entries"].size(), 50u);
  EXPECT_EQ((*more)["truncated"], true);
}

TEST(FsExtract, RefusesAnArchiveOverTheLargestAccepted) {
  Workspace ws;
  place(ws, "big.zip", "big.zip");
  EnvVar bytes("LARKSPUR_EXTRACT_MAX_BYTES", "1M");
  EnvVar download("LARKSPUR_MAX_DOWNLOAD", "1M");
  EXPECT_EQ(extract(ws, {{"path", "big.zip"}}),
            std::unexpected(
                ArchiveError::refusal("big.zip is 2 MB; archives over 1 MB are not extracted")));
}

TEST(ArchiveListing, ListsEntriesWithinTheBudget) {
  auto listed = list_archive_entries(corpus("thousand.tar"), "t.tar", ArchiveKind::tar);
  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_EQ((*listed)["total_entries"], 1000);
  EXPECT_EQ((*listed)["total_bytes"], 10000);
  EXPECT_EQ((*listed)["truncated"], true);
  EXPECT_LT((*listed)["entries"].size(), 1000u);
  EXPECT_LE(tools::json_text_len((*listed)["entries"]), 14200u);
  EXPECT_EQ((*listed)["entries"][0], (Json{{"path", "f0000"}, {"size", 10}, {"type", "file"}}));
  EXPECT_EQ((*listed)["note"],
            "an archive: extract it (the workspace tool's extract op) to read its files");
}

TEST(ArchiveListing, TypesZipEntriesFromTheirAttributes) {
  struct Case {
    const char* archive;
    Json entries;
    std::uint64_t total_bytes;
  };
  const std::vector<Case> cases = {
      {"symlink.zip",
       {{{"path", "ok.txt"}, {"size", 2}, {"type", "file"}},
        {{"path", "link"}, {"size", 11}, {"type", "link"}}},
       2},
      {"dos.zip",
       {{{"path", "ro.txt"}, {"size", 14}, {"type", "file"}},
        {{"path", "rodir/"}, {"size", 0}, {"type", "dir"}},
        {{"path", "rodir2"}, {"size", 38}, {"type", "file"}},
        {{"path", "plain.txt"}, {"size", 11}, {"type", "file"}}},
       63},
      {"device.zip", {{{"path", "dev"}, {"size", 0}, {"type", "other"}}}, 0},
      {"encrypted.zip",
       {{{"encrypted", true}, {"path", "secret.txt"}, {"size", 25}, {"type", "file"}}},
       25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    auto listed = list_archive_entries(corpus(c.archive), c.archive, ArchiveKind::zip);
    ASSERT_TRUE(listed) << listed.error().text;
    EXPECT_EQ((*listed)["entries"], c.entries);
    EXPECT_EQ((*listed)["total_bytes"], c.total_bytes);
    EXPECT_EQ((*listed)["truncated"], false);
  }
}

// Local headers are read many to a block of the file: wherever each lies (beside a large entry,
// whose header is read alone, or in the reverse of the directory's order), each is checked, and
// a damaged one in the middle of a block ends the listing.
TEST(ArchiveListing, ChecksEveryLocalHeaderWhereverItLies) {
  for (const char* name : {"headers_spread.zip", "headers_reversed.zip"}) {
    SCOPED_TRACE(name);
    auto listed = list_archive_entries(corpus(name), name, ArchiveKind::zip);
    ASSERT_TRUE(listed) << listed.error().text;
    EXPECT_EQ((*listed)["total_entries"], 201);
    EXPECT_EQ((*listed)["total_bytes"], 70000 + 10 * 7 + 90 * 8 + 100 * 9);
  }
  auto reversed = list_archive_entries(corpus("headers_reversed.zip"), "r.zip", ArchiveKind::zip);
  ASSERT_TRUE(reversed);
  EXPECT_EQ((*reversed)["entries"][0]["path"], "s199.txt");
  auto damaged = list_archive_entries(corpus("headers_damaged.zip"), "d.zip", ArchiveKind::zip);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text,
            "not an archive that can be read: no local header where the directory says");
}

// The headers read through the kept window check as each header read alone, at its own offset,
// by an archive opened for that one check: in the directory's order, in the reverse order and
// for every zip of the corpus (damaged, spread, reversed, with NULs, ZIP64).
TEST(ArchiveListing, WindowedHeaderChecksAnswerAsEachHeaderReadAlone) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(corpus("")))
    if (e.path().extension() == ".zip") names.push_back(e.path().filename().string());
  ASSERT_GE(names.size(), 10u);
  auto open = [](const std::string& name) {
    return ZipArchive::open(test_corpus::open_corpus(name));
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto zip = open(name);
    if (!zip) continue;  // not a zip the codec opens: nothing is listed
    const std::uint64_t n = zip->size();
    auto alone = [&](std::uint64_t i) {
      auto fresh = open(name);
      EXPECT_TRUE(fresh);
      return fresh ? fresh->check_local_header(i) : std::unexpected(std::string("no reopen"));
    };
    for (std::uint64_t i = 0; i < n; ++i)
      EXPECT_EQ(zip->check_local_header(i), alone(i)) << i;
    auto backwards = open(name);
    ASSERT_TRUE(backwards);
    for (std::uint64_t i = n; i-- > 0;)
      EXPECT_EQ(backwards->check_local_header(i), alone(i)) << i;
  }
}

TEST(ArchiveListing, TarFamilyReadsThroughTheExtractionLimits) {
  auto bomb = list_archive_entries(corpus("bomb.tar.gz"), "b.tar.gz", ArchiveKind::tar_gz);
  EXPECT_EQ(bomb, std::unexpected(ArchiveError::refusal(
                      "refused: the archive decompresses to over 100 times its size (a zip bomb, "
                      "or not an archive to extract here)")));
  auto links = list_archive_entries(corpus("hardlink.tar"), "h.tar", ArchiveKind::tar);
  ASSERT_TRUE(links);
  EXPECT_EQ((*links)["entries"][1], (Json{{"path", "b.txt"}, {"size", 0}, {"type", "link"}}));
  auto damaged = list_archive_entries(corpus("not_a_zip.zip"), "n.zip", ArchiveKind::zip);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text, "not an archive that can be read: Not a zip archive");
}

TEST(ArchiveListing, IsWhatFsReadAnswersForAnArchive) {
  Workspace ws;
  place(ws, "site.zip", "proj.zip");
  place(ws, ".env.zip", "proj.zip");
  place(ws, "big.zip", "big.zip");
  auto read = [&](const char* path) {
    return tools::fs_read(ws.folder(), {{"path", path}}, read_archive_listing);
  };
  auto site = read("site.zip");
  ASSERT_TRUE(site.is_ok()) << site.message;
  EXPECT_EQ(site.value["archive"], "zip");
  EXPECT_EQ(site.value["total_entries"], 3);
  EXPECT_FALSE(read(".env.zip").is_ok());  // a secret file's name wins
  EXPECT_EQ(read(".env.zip").kind, tools::CallOutcome::Kind::refused);
  EnvVar bytes("LARKSPUR_EXTRACT_MAX_BYTES", "1M");
  EnvVar download("LARKSPUR_MAX_DOWNLOAD", "1M");
  // Too large to list is the agent's to choose differently (extract it), not a failure: it used
  // to be answered as "failed".
  auto big = read("big.zip");
  EXPECT_EQ(big.kind, tools::CallOutcome::Kind::refused);
  EXPECT_EQ(big.message, "big.zip is 2 MB: archives over 1 MB are not listed");
}

}  // namespace
}  // namespace larkspur::archive
