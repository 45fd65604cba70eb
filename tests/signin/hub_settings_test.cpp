/*
 * Checks how the Hub address is read from and written to settings.json, using real files in
 * temporary folders. Loading is run through a table of file texts, each with the address expected
 * or none. Saving is then checked for its exact bytes, for what becomes of a file already there,
 * and for the error text when the system refuses. The two halves depend on each other: whether a
 * save replaces the old file or sets it aside follows from whether that file can be loaded.
 */
#include "signin/hub_settings.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur::signin {
namespace {

// One file text and the address it must load as; an empty hub_url means the file must be turned
// down as a whole.
struct LoadCase {
  const char* name;
  std::string text;
  std::optional<std::string> hub_url;
};

TEST(HubSettings, LoadsWhatTheFileHolds) {
  // The first two table entries are taken by position, so the cases below depend on the table
  // holding at least two. An exact match, with or without trailing slashes, becomes the default
  // address; other letter case or a leading blank keeps the text as written.
  const std::string retired(kHubUrlMigrations[0].retired);
  const std::string tailnet(kHubUrlMigrations[1].retired);
  const std::string dflt(kDefaultHubUrl);
  const std::vector<LoadCase> cases = {
      // valid
      {"plain", R"({"hub_url": "https://hub.example"})", "https://hub.example"},
      {"trailing slashes kept", R"({"hub_url": "https://hub.example//"})", "https://hub.example//"},
      {"other keys skipped", R"({"theme": "dark", "hub_url": "http://h:1", "n": [1]})",
       "http://h:1"},
      {"array form", R"(["https://a.example"])", "https://a.example"},
      {"byte-order mark", "\xEF\xBB\xBF{\"hub_url\": \"https://b\"}", "https://b"},
      {"only slashes", R"({"hub_url": "///"})", "///"},
      {"white space after", "{\"hub_url\": \"x\"}\n\t ", "x"},
      // retired addresses
      {"retired", R"({"hub_url": ")" + retired + R"("})", dflt},
      {"retired with slashes", R"({"hub_url": ")" + retired + R"(///"})", dflt},
      {"retired tailnet", R"({"hub_url": ")" + tailnet + R"(/"})", dflt},
      {"retired in other case", R"({"hub_url": "HTTP://10.42.0.8:8470"})", "HTTP://10.42.0.8:8470"},
      {"retired with blanks", R"({"hub_url": " )" + retired + R"("})", " " + retired},
      // malformed
      {"number", R"({"hub_url": 8470})", std::nullopt},
      {"null", R"({"hub_url": null})", std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"key twice", R"({"hub_url": "a", "hub_url": "b"})", std::nullopt},
      {"text after", R"({"hub_url": "a"} x)", std::nullopt},
      {"array of two", R"(["a", "b"])", std::nullopt},
      {"a bare string", R"("https://a")", std::nullopt},
      {"not JSON", "hub_url = a", std::nullopt},
      {"not UTF-8", "{\"hub_url\": \"\xC3\x28\"}", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir / "settings.json", c.text);
    auto loaded = load_settings_file(dir.path());
    // Stops here on a mismatch, so the dereference of c.hub_url below happens only when it holds a
    // value.
    ASSERT_EQ(loaded.has_value(), c.hub_url.has_value());
    if (loaded) {
      EXPECT_EQ(loaded->hub_url, *c.hub_url);
    }
    // Loading never rewrites the file, retired address or not.
    EXPECT_EQ(test::read_file(dir / "settings.json"), c.text);
  }
}

TEST(HubSettings, MissingFileOrFolderGivesNothing) {
  test::TempDir dir;
  EXPECT_FALSE(load_settings_file(dir.path()));
  EXPECT_FALSE(load_settings_file(dir / "no" / "such"));
  // The name exists but is a folder, so it can't be read as a file; that counts as no settings
  // too.
  fs::create_directory(dir / "settings.json");
  EXPECT_FALSE(load_settings_file(dir.path()));
}

TEST(HubSettings, SavesPrettyWithoutFinalLineBreak) {
  test::TempDir dir;
  // Neither of the two folders exists yet, so the save has to create both.
  const fs::path folder = dir / "new" / ".larkspur";
  ASSERT_TRUE(save_settings_file(folder, {"https://hub.example/"}));
  EXPECT_EQ(test::read_file(folder / "settings.json"),
            "{\n  \"hub_url\": \"https://hub.example/\"\n}");
  ASSERT_TRUE(save_settings_file(folder, {"say \"hi\" \xC3\xA9"}));
  EXPECT_EQ(test::read_file(folder / "settings.json"),
            "{\n  \"hub_url\": \"say \\\"hi\\\" \xC3\xA9\"\n}");
  EXPECT_EQ(load_settings_file(folder)->hub_url, "say \"hi\" \xC3\xA9");
}

TEST(HubSettings, SaveKeepsOnlyTheAddressOfAReadableFile) {
  test::TempDir dir;
  test::write_file(dir / "settings.json", R"({"hub_url": "a", "theme": "dark"})");
  ASSERT_TRUE(save_settings_file(dir.path(), {"b"}));
  EXPECT_EQ(test::read_file(dir / "settings.json"), "{\n  \"hub_url\": \"b\"\n}");
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "settings.json") << "nothing set aside, no temporary left";
}

TEST(HubSettings, SaveMovesAnUnreadableFileAsideFirst) {
  // Three ways to be unreadable: JSON cut off, an address of the wrong type, and bytes that aren't
  // UTF-8.
  const std::vector<std::string> unreadable = {"{\"hub_url\": ", "{\"hub_url\": 1}", "\xFF\xFE"};
  for (const auto& text : unreadable) {
    SCOPED_TRACE(text);
    test::TempDir dir;
    test::write_file(dir / "settings.json", text);
    ASSERT_TRUE(save_settings_file(dir.path(), {"https://new"}));
    EXPECT_EQ(load_settings_file(dir.path())->hub_url, "https://new");
    // Found by prefix, since the rest of the name varies. Exactly one must exist, with the old
    // bytes unchanged.
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("settings.json.unreadable-"))
        aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::read_file(aside[0]), text);
  }
}

// The look for a free name to set an unreadable file aside ends on the first error that is not
// "exists", with its text: it used to try a hundred names and then say "File exists".
TEST(HubSettings, SettingAsideEndsOnAnErrorOtherThanExists) {
  test::TempDir dir;
  // A folder whose settings.json fits in a path but whose ".unreadable-<seconds>" name doesn't.
  fs::path folder = dir.path();
  // With a PATH_MAX of 4096 this gives 4096 - 1 - 14 - 4 = 4077. Adding "/settings.json" makes
  // 4091, within the 4095 characters a path may have; ".unreadable-" adds 12 more and goes over.
  const std::size_t length = PATH_MAX - 1 - std::string("/settings.json").size() - 4;
  // Fills up with names of at most 200 characters, as a single name has a limit of its own. The 1
  // taken off is for the slash. With one character left, room is 0 and appending an empty name
  // adds just that slash, so the loop still ends.
  while (folder.native().size() < length) {
    std::size_t room = length - folder.native().size() - 1;
    folder /= std::string(std::min<std::size_t>(room, 200), 'd');
  }
  fs::create_directories(folder);
  test::write_file(folder / "settings.json", "{not json");
  auto saved = save_settings_file(folder, {"https://new"});
  ASSERT_FALSE(saved);
  const std::string& text = saved.error();
  EXPECT_TRUE(text.starts_with((folder / "settings.json.unreadable-").string()));
  // Searches for the last ": " so that the long path in front doesn't matter.
  EXPECT_EQ(text.substr(text.rfind(": ")), ": File name too long");
  EXPECT_EQ(test::read_file(folder / "settings.json"), "{not json");
}

// The front end shows the failure as the system's own text, as the other settings failures are;
// it used to read "{path}: {error}".
TEST(HubSettings, SaveFailureIsTheSystemsErrorText) {
  test::TempDir dir;
  // A plain file used as a parent folder fails for root as well, so this half needs no special
  // rights.
  test::write_file(dir / "file", "x");
  auto saved = save_settings_file(dir / "file" / "sub", {"a"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory");

  // As root, file modes don't stop a write; a read-only mount does.
  const fs::path folder = dir / "ro";
  fs::create_directories(folder);
  // A bind mount can't be made read-only in one step: the folder is first mounted on itself, then
  // remounted with MS_RDONLY. If the second step fails, the first is undone before the skip.
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    ::umount(folder.c_str());
    GTEST_SKIP() << "no read-only mount here: " << std::strerror(errno);
  }
  // The folder is unmounted before the assertions, because ASSERT_FALSE returns from the test and
  // would leave the mount in place.
  saved = save_settings_file(folder, {"a"});
  ::umount(folder.c_str());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Read-only file system");
}

}  // namespace
}  // namespace larkspur::signin
