/*
 * Checks which files are refused as programs, which reach the desktop's opener, and how a path is
 * turned into a file URI. The fixture's opener records URIs instead of starting anything, so a
 * refusal leaves no entry in opened and successes appear there in call order.
 */
#include "os/open_local.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur {
namespace {

namespace fs = std::filesystem;

TEST(OpenLocal, ProgramExtensions) {
  for (const char* yes : {"setup.EXE", "notes.ps1", "a.Msix", "x.application", "run.sh",
                          "Start.desktop", "tool.AppImage", "pkg.deb", "s.py", "lib.dll"})
    EXPECT_TRUE(os::is_program_file(yes)) << yes;
  // Only the last extension of the last path component counts: archive.exe.txt ends in .txt, and
  // inner has no extension although its folder does. A leading dot, as in .exe, begins a name and
  // not an extension.
  for (const char* no :
       {"report.pdf", ".exe", "README", "archive.exe.txt", "dir.exe/inner", "a.psm", "notes.md"})
    EXPECT_FALSE(os::is_program_file(no)) << no;
}

class OpenLocalPath : public ::testing::Test {
 protected:
  // The opener captures this, so the desktop must not outlive the fixture. It fails for URIs
  // ending in x.exe, which gives the tests a way to reach the opener's error text.
  os::Desktop desktop() {
    return {[this](const std::string& uri) -> std::expected<void, std::string> {
              if (uri.ends_with("x.exe")) return std::unexpected("no such file");
              opened.push_back(uri);
              return {};
            },
            {}};
  }
  test::TempDir dir;
  std::vector<std::string> opened;
};

TEST_F(OpenLocalPath, RefusesProgramsOpensTheRest) {
  test::write_file(dir / "setup.EXE", "MZ");
  test::write_file(dir / "notes.ps1", "");
  test::write_file(dir / "tool", "#!/bin/sh\n");
  ::chmod((dir / "tool").c_str(), 0755);  // any file with an execute bit is a program
  fs::create_symlink(dir / "setup.EXE", dir / "innocent.pdf");  // judged by what it leads to
  for (const char* name : {"setup.EXE", "notes.ps1", "tool"}) {
    auto r = os::open_local_path(dir / name, desktop());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(),
              (dir / name).string() + ": a program, not a file to view; Larkspur doesn't run it");
  }
  test::write_file(dir / "report.pdf", "%PDF");
  // A folder whose name ends like a program is still opened.
  fs::create_directories(dir / "tools.exe");
  ASSERT_TRUE(os::open_local_path(dir / "report.pdf", desktop()));
  ASSERT_TRUE(os::open_local_path(dir / "tools.exe", desktop()));
  EXPECT_EQ(opened, (std::vector<std::string>{os::file_uri(dir / "report.pdf"),
                                              os::file_uri(dir / "tools.exe")}));
  // x.exe was never created, so the answer is not the program refusal: the path goes on to the
  // opener, whose error ends up behind the path.
  auto missing = os::open_local_path(dir / "x.exe", desktop());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "nothing on this computer opens " + (dir / "x.exe").string() + ": no such file");
}

TEST(FileUri, EncodesEverythingButPlainBytes) {
  // Slashes stay, and bytes above ASCII are escaped one by one, so the two-byte character at the
  // end becomes %C3%A9.
  EXPECT_EQ(os::file_uri("/a b/c%d#e?;$(x)\xC3\xA9"),
            "file:///a%20b/c%25d%23e%3F%3B%24%28x%29%C3%A9");
}

}  // namespace
}  // namespace larkspur
