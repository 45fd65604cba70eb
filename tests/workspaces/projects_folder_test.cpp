/*
 * Runs projects_dir_get and projects_dir_set through the command table, then calls the naming and
 * folder helpers directly. The fixture roots both home and configuration in a temporary folder, so
 * a test can seed projects.json, run a command and read the same file back. Reading falls back to
 * a default folder when the file is missing or malformed, while setting checks the folder first
 * and only then writes. Without a home folder both commands fail.
 */
#include "workspaces/projects_folder.hpp"

#include <gtest/gtest.h>

#include "workspaces/commands.hpp"
#include "workspaces/places_fixture.hpp"

namespace larkspur {
namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture object for each test, so no projects.json, recorded call or table
// entry carries over from one test to the next.
class ProjectsFolder : public ::testing::Test {
 protected:
  // The desktop callbacks hold a pointer to the `desktop` member, so the table that received them
  // must not be used after the fixture is gone.
  void SetUp() override {
    workspaces::WorkspaceServices s;
    s.places = test::places_in(dir.path());
    s.desktop = desktop.desktop();
    workspaces::register_commands(table, std::move(s));
  }
  fs::path file() const { return dir / "config" / "ai.velmor.larkspur" / "projects.json"; }

  // Members are destroyed in reverse order: the table goes first, then the desktop its callbacks
  // point to, and the folder last.
  test::TempDir dir;
  test::FakeDesktop desktop;
  ipc::CommandTable table;
};

TEST_F(ProjectsFolder, ReadsTheChoiceOrTheDefault) {
  const std::string fallback = (dir / "home" / "Larkspur").string();
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::string want;
  };
  // One fault discards the whole file: with the key given twice neither /a nor /b wins, and valid
  // JSON with text after it does not count either. The byte 0xff cannot occur in UTF-8.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, fallback},
      {"null beside another key", R"({"other": 1, "projects_dir": null})", fallback},
      {"chosen", R"({"projects_dir": "/d/Work"})", "/d/Work"},
      {"a number", R"({"projects_dir": 3})", fallback},
      {"text after", R"({"projects_dir": "/d/Work"} x)", fallback},
      {"key twice", R"({"projects_dir": "/a", "projects_dir": "/b"})", fallback},
      {"not utf-8", "{\"projects_dir\": \"/d/\xff\"}", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so that "missing" really has no file and every other
    // case sees only its own text.
    fs::remove_all(file().parent_path());
    if (c.text) {
      fs::create_directories(file().parent_path());
      test::write_file(file(), *c.text);
    }
    auto r = test::call(table, "projects_dir_get");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.want);
  }
}

TEST_F(ProjectsFolder, SetsAFolderThatNeedNotExist) {
  auto r = test::call(table, "projects_dir_set", {{"dir", "/d/Work"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "/d/Work");
  // Compares exact bytes: two-space indentation and no newline at the end.
  EXPECT_EQ(test::read_file(file()), "{\n  \"projects_dir\": \"/d/Work\"\n}");
  EXPECT_FALSE(fs::exists("/d/Work"));
  EXPECT_EQ(*test::call(table, "projects_dir_get"), "/d/Work");
  // A folder inside home is accepted; only home itself is refused, as the next test shows.
  auto inside = (dir / "home" / "code").string();
  EXPECT_EQ(*test::call(table, "projects_dir_set", {{"dir", inside}}), inside);
}

TEST_F(ProjectsFolder, RefusesRelativeRootAndHome) {
  const std::string whole =
      "Choose a folder for your projects, not your whole disk or home folder.";
  // `home/sub/..` leads back to home on disk only if `sub` exists.
  fs::create_directories(dir / "home" / "sub");
  struct Case {
    std::string dir;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Work", "Work: choose a folder"},
      {"", ": choose a folder"},
      {"/", whole},
      {(dir / "home").string(), whole},
      {(dir / "home" / "sub" / "..").string(), whole},  // another spelling of the home folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto r = test::call(table, "projects_dir_set", {{"dir", c.dir}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Every case above was refused, so no projects.json may have been created.
  EXPECT_FALSE(fs::exists(file()));
}

// Setting a folder succeeds over a file that does not parse, and the old bytes survive under a new
// name beside it.
TEST_F(ProjectsFolder, KeepsAnUnreadableFileAside) {
  fs::create_directories(file().parent_path());
  test::write_file(file(), "{broken");
  ASSERT_TRUE(test::call(table, "projects_dir_set", {{"dir", "/d/W"}}));
  int aside = 0;
  // Each comparison adds 0 or 1, so a file counts only if both its name and its old content match.
  for (const auto& e : fs::directory_iterator(file().parent_path()))
    aside += e.path().filename().string().starts_with("projects.json.unreadable-") &&
             test::read_file(e.path()) == "{broken";
  EXPECT_EQ(aside, 1);
}

TEST(ProjectsFolderNoHome, BothCommandsNeedAHome) {
  test::TempDir dir;
  workspaces::WorkspaceServices s;
  // Leaves out HOME and LARKSPUR_HOME but still sets XDG_CONFIG_HOME, so a configuration folder
  // alone is not enough for either command.
  s.places = test::places_in(dir.path(), false);
  ipc::CommandTable table;
  workspaces::register_commands(table, std::move(s));
  EXPECT_EQ(test::call(table, "projects_dir_get").error(), "no home folder");
  EXPECT_EQ(test::call(table, "projects_dir_set", {{"dir", "/x"}}).error(), "no home folder");
}

TEST(NewFolderName, PlainNamesOnly) {
  // An empty result means the name is accepted. Eighty characters is the longest that passes, and
  // 81 is refused below.
  for (std::string ok : std::vector<std::string>{"my project", "a_1", "build-1.0_final", "CON",
                                                 std::string(80, 'a')})
    EXPECT_FALSE(workspaces::check_new_folder_name(ok)) << ok;
  // Single dots inside a name are fine, but two in a row, a leading dot or dash, and a space at
  // either end are not. The two-byte é shows that only ASCII letters count.
  for (std::string bad : std::vector<std::string>{"", ".env", "-x", "a..b", " a", "a ", "a/b",
                                                  "a\\b", "caf\xC3\xA9", std::string(81, 'a')}) {
    auto r = workspaces::check_new_folder_name(bad);
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->kind, tools::CallOutcome::Kind::refused);
  }
  EXPECT_EQ(workspaces::check_new_folder_name("a\"b\\\t\x01")->message,
            "\"a\\\"b\\\\\\t\\u{1}\": a new folder's name is one plain name (letters, digits, "
            "spaces, '.', '-', '_'), never a path");
}

TEST(ProjectsFolderHelpers, SameFolderAndEmptyListing) {
  test::TempDir dir;
  fs::create_directories(dir / "a" / "b");
  fs::create_directory_symlink(dir / "a", dir / "link");
  EXPECT_TRUE(workspaces::same_folder(dir / "a", dir / "link"));
  EXPECT_TRUE(workspaces::same_folder(dir / "a" / "b" / "..", dir / "a"));
  EXPECT_FALSE(workspaces::same_folder(dir / "a", dir / "a" / "b"));
  // Neither path exists here, so there is no folder on disk to compare: equal spellings match, and
  // a difference in case does not.
  EXPECT_TRUE(workspaces::same_folder("/no/such", "/no/such"));
  EXPECT_FALSE(workspaces::same_folder("/no/such", "/no/Such"));

  fs::create_directories(dir / "empty");
  // Each check gets a newly opened directory stream. The `.` and `..` entries must not count as
  // content, but a hidden file must.
  EXPECT_TRUE(workspaces::dir_is_empty(::opendir((dir / "empty").c_str())));
  test::write_file(dir / "empty" / ".hidden", "");
  EXPECT_FALSE(workspaces::dir_is_empty(::opendir((dir / "empty").c_str())));

  std::error_code enospc = std::make_error_code(std::errc::no_space_on_device);
  EXPECT_EQ(workspaces::projects_folder_unusable_error("/p", enospc).message,
            "the projects folder /p can't be used: No space left on device");
  EXPECT_EQ(workspaces::folder_create_error("x", enospc).message,
            "the folder x can't be created: No space left on device");
  EXPECT_EQ(workspaces::projects_folder_error(enospc).kind, tools::CallOutcome::Kind::failed);
}

}  // namespace
}  // namespace larkspur
