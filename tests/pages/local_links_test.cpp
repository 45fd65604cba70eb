// Local links against a real folder: every refusal names the link as it arrived.
#include "pages/local_links.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur::pages {
namespace {

// Builds a folder two levels below the temporary root, with its parent as the home folder and a
// sibling tree outside both, so that links can leave the folder and still hit a real file.
class LocalLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ws / "sub" / ".git");
    // Upper case on purpose: git's folder has to be recognised in any case.
    fs::create_directories(ws / ".GIT");
    fs::create_directories(dir / "other");
    for (const char* name :
         {"a.md", "report.md", "notes final.txt", "100%.txt", "report.pdf", "Photo.JPG", "page.HTM",
          "setup.exe", "Makefile", ".env", "abcdef\xc3\xa9.md", "sub/.git/x.md", ".GIT/HEAD"})
      test::write_file(ws / name, "x");
    test::write_file(dir / "other" / "a.md", "outside");
    // The target counts from ws, which is dir/home/ws, so it reaches dir/other/a.md. That file
    // exists, so the refusal is due to where it lies and not to a missing file.
    fs::create_symlink("../../other/a.md", ws / "escape.md");
    fs::create_symlink("report.md", ws / "inner-link.md");
    // A plain open of a FIFO for reading waits for a writer, so a resolver that opened pipe.md
    // before checking its type would hang here.
    ASSERT_EQ(::mkfifo((ws / "pipe.md").c_str(), 0600), 0);
  }

  // The home passed in is the parent of ws, which makes ~/ws/a.md a link into the folder and a
  // bare ~ a link out of it.
  std::expected<fs::path, std::string> resolve(std::string_view link) {
    return resolve_local_link(ws, link, dir / "home");
  }

  test::TempDir dir;
  fs::path ws = dir / "home" / "ws";
};

TEST_F(LocalLinks, NamesOneFileOfTheFolder) {
  const std::string root = fs::canonical(ws).string();
  // The rows cover the steps a link goes through: outer blanks are trimmed, a file: address loses
  // its scheme and local host in any case, the part from # or ? is cut off, and escapes are
  // decoded. An absolute path is accepted as long as it ends up inside the folder.
  const struct {
    std::string link;
    std::string file;
  } cases[] = {
      {"a.md", "a.md"},
      {"file://" + root + "/a.md", "a.md"},
      {"FILE://LocalHost" + root + "/a.md", "a.md"},
      {"report.md#part-2", "report.md"},
      {"report.md?v=3", "report.md"},
      {"notes%20final.txt", "notes final.txt"},
      {"100%.txt", "100%.txt"},  // the bytes after "%" read as no number
      {"~/ws/a.md", "a.md"},
      {"  a.md\t", "a.md"},
      {"Photo.JPG", "Photo.JPG"},
      {"page.HTM", "page.HTM"},
      {"inner-link.md", "report.md"},  // a link that stays inside resolves to its target
      {"abcdef\xc3\xa9.md", "abcdef\xc3\xa9.md"},  // a character across bytes 7 and 8
      {root + "/sub/../a.md", "a.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto r = resolve(c.link);
    ASSERT_TRUE(r) << r.error();
    // Results are canonical paths, so inner-link.md compares equal to report.md, the file it leads
    // to.
    EXPECT_EQ(*r, fs::canonical(ws / c.file));
  }
}

// Messages quote the link before trimming and decoding: " setup.exe " is judged as setup.exe but
// shown with its blanks.
TEST_F(LocalLinks, RefusesWithTheLinkAsSent) {
  const std::string opens =
      ": Larkspur opens only pages, documents, images and text files from an answer";
  const struct {
    std::string link;
    std::string error;
  } cases[] = {
      // Addresses.
      {"file://server/share/a.md", "file://server/share/a.md: a file on another computer"},
      {"file://a.md", "file://a.md: not a file's address"},
      // Decoding.
      {"%E9.md", "the link is not a valid path"},
      {"a%00.md", "the link is not a valid path"},
      {"a%+9.txt", "a%+9.txt: no such file in the folder"},  // decodes to a tab
      {"#top", "#top: no file named"},
      {"?x=1", "?x=1: no file named"},
      {"   ", "   : no file named"},
      {"missing.md", "missing.md: no such file in the folder"},
      // Out of the folder, also through a link.
      {"../../other/a.md", "../../other/a.md: outside the chat's folder"},
      {"escape.md", "escape.md: outside the chat's folder"},
      {"~", "~: outside the chat's folder"},
      // Git's files, folders, FIFOs, programs.
      {".GIT/HEAD", ".GIT/HEAD: git's own files are not opened"},
      {"sub/.git/x.md", "sub/.git/x.md: git's own files are not opened"},
      {"sub", "sub: not a file"},
      {"pipe.md", "pipe.md: not a file"},
      {"setup.exe", "setup.exe" + opens},
      {"Makefile", "Makefile" + opens},
      {".env", ".env" + opens},
      {" setup.exe ", " setup.exe " + opens},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto r = resolve(c.link);
    // The path is streamed only when the assertion fails, which is just when r holds one.
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(LocalLinks, RefusesWithoutFolderOrHome) {
  auto gone = resolve_local_link(dir / "gone", "a.md", dir / "home");
  ASSERT_FALSE(gone);
  // The part after the colon is the system's own text for a missing path.
  EXPECT_EQ(gone.error(), "the folder is not available: No such file or directory");
  // The folder is fine here; only the ~ cannot be expanded without a home.
  auto homeless = resolve_local_link(ws, "~/ws/a.md", std::nullopt);
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error(), "no home folder");
}

// The two characters after % are read as a signed number: "+9" is 9, a tab, while "+" alone has no
// digit and stays as written. An escape that is cut short or has other letters is kept literally,
// so this is no error.
TEST(PercentDecodeLink, DecodesOnlyWhatReadsAsANumber) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a%2Fb.txt", "a/b.txt"},
      {"%41%4a%4A", "AJJ"},
      {"%", "%"},
      {"%4", "%4"},
      {"x%zz", "x%zz"},
      {"%+9", "\t"},
      {"%+", "%+"},
      {"%C3%BCber",
       "\xc3\xbc"
       "ber"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = percent_decode_link(c.in);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.out);
  }
}

// An extension needs a name before it, so neither "html" nor ".html" is a page.
TEST(IsPageLink, ByExtensionInAnyCase) {
  EXPECT_TRUE(is_page_link("site/page.HTM"));
  EXPECT_TRUE(is_page_link("index.html"));
  EXPECT_FALSE(is_page_link("notes.md"));
  EXPECT_FALSE(is_page_link("html"));
  EXPECT_FALSE(is_page_link(".html"));
}

}  // namespace
}  // namespace larkspur::pages
