/*
 * Checks how the documents folder is found from the desktop's user-dirs.dirs text: first the
 * parser alone on literal strings, then the whole lookup with a substituted environment and real
 * files under a temporary tree. The lookup test changes the same environment and files step by
 * step, so each expectation rests on the writes before it.
 */
#include "os/documents_folder.hpp"

#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur {
namespace {

namespace fs = std::filesystem;

TEST(DocumentsFolder, ReadsTheDesktopsEntry) {
  const fs::path home = "/home/ana";
  struct Case {
    const char* name;
    std::string text;
    std::optional<fs::path> want;
  };
  // A value counts only in quotes and only if it is absolute or starts with $HOME. The raw string
  // keeps its backslashes, so the parser sees them and has to give back plain quotes.
  const std::vector<Case> cases = {
      {"home relative", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home / "Dokumente"},
      {"absolute", "# c\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"",
       fs::path("/srv/docs")},
      {"escaped quote", R"(XDG_DOCUMENTS_DIR="$HOME/My \"Docs\"")", home / "My \"Docs\""},
      {"last wins", "XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"\n", fs::path("/b")},
      {"relative", "XDG_DOCUMENTS_DIR=\"Docs\"\n", std::nullopt},
      {"unquoted", "XDG_DOCUMENTS_DIR=$HOME/Docs\n", std::nullopt},
      {"commented", "#XDG_DOCUMENTS_DIR=\"/a\"\n", std::nullopt},
      {"other key", "XDG_DOCUMENTS_DIRX=\"/a\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(os::parse_documents_entry(c.text, home), c.want);
  }
}

TEST(DocumentsFolder, FallsBackToDocumentsInHome) {
  test::TempDir dir;
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (dir / "cfg").string()}};
  // Reads env by reference, so clearing the map further down changes what this same getter
  // answers.
  os::EnvGet get = [&](std::string_view k) -> std::optional<std::string> {
    auto it = env.find(std::string(k));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const fs::path home = dir / "home";
  EXPECT_EQ(os::documents_folder(get, home), home / "Documents");
  fs::create_directories(dir / "cfg");
  // The entry names the home folder itself, which is taken as no documents folder at all.
  test::write_file(dir / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(os::documents_folder(get, home), home / "Documents");  // turned off
  test::write_file(dir / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  EXPECT_EQ(os::documents_folder(get, home), home / "Docs");
  // Without XDG_CONFIG_HOME the file is looked for in ~/.config.
  env.clear();
  // The file in cfg still says Docs but is no longer consulted, and home has no .config yet, so
  // the fallback applies.
  EXPECT_EQ(os::documents_folder(get, home), home / "Documents");
  fs::create_directories(home / ".config");
  test::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/d\"\n");
  EXPECT_EQ(os::documents_folder(get, home), fs::path("/srv/d"));
}

}  // namespace
}  // namespace larkspur
