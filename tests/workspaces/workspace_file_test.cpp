/*
 * Tests the functions behind the workspace folder: loading and saving workspace.json, listing
 * documents, choosing names and subfolders for saved chat files, and resolving uploads. The
 * in-memory Index ties them together: it is loaded from the file, changed when a chat is given its
 * subfolder, and saved back. Most checks use real files and links in a temporary folder, since the
 * results depend on what the file system reports. Texts from outside, such as chat titles,
 * recorded subfolders and upload paths, must not lead out of the workspace folder.
 */
#include "workspaces/workspace_file.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "workspaces/places_fixture.hpp"

namespace larkspur {
namespace {

namespace fs = std::filesystem;

// Makes a one-byte file with a chosen modification time in seconds, creating its folders as
// needed. The time is set after the write, because writing would move it to now.
void touch(const fs::path& p, std::int64_t mtime) {
  fs::create_directories(p.parent_path());
  test::write_file(p, "x");
  struct utimbuf t {
    static_cast<time_t>(mtime), static_cast<time_t>(mtime)
  };
  ::utime(p.c_str(), &t);
}

// Loading reports no error: it gives either the file's values or a default Index, in which both
// switches are on and no folder is set.
TEST(WorkspaceFile, ReadsDefaultsForAnythingWrong) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    workspaces::Index want;
  };
  workspaces::Index only_save;
  only_save.auto_save = false;
  workspaces::Index full;
  full.dir = "/d";
  full.auto_attach = false;
  full.sessions = {{"s1", "Chat"}};
  full.files = {{"f1", "/d/Chat/a.pdf"}};
  // An unknown key such as "x" is ignored and a null dir means none chosen. A wrong type anywhere
  // also discards the valid auto_save next to it, so a half-read file cannot mix with defaults.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, {}},
      {"only auto_save", R"({"auto_save": false})", only_save},
      {"full",
       R"({"dir":"/d","auto_attach":false,"sessions":{"s1":"Chat"},"files":{"f1":"/d/Chat/a.pdf"},"x":1})",
       full},
      {"dir null", R"({"dir": null, "auto_save": false})", only_save},
      // malformed: the whole file gives the defaults
      {"dir a number", R"({"dir": 3, "auto_save": false})", {}},
      {"key twice", R"({"auto_save": false, "auto_save": false})", {}},
      {"session not text", R"({"auto_save": false, "sessions": {"s": 1}})", {}},
      {"text after", R"({"auto_save": false} {})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps an earlier workspace.json from standing in for a missing
    // one.
    test::TempDir dir;
    if (c.text) test::write_file(dir / "workspace.json", *c.text);
    EXPECT_EQ(workspaces::load_workspace_file(dir.path()), c.want);
  }
}

TEST(WorkspaceFile, SavesPrettyAndKeepsAnUnreadableFileAside) {
  test::TempDir dir;
  const fs::path config = dir / "cfg";
  fs::create_directories(config);
  // This is valid JSON, but a number is no folder, so it counts as unreadable and must be kept
  // aside when the new file is written.
  test::write_file(config / "workspace.json", R"({"dir": 3})");
  workspaces::Index index;
  index.sessions = {{"s", "Chat"}};
  ASSERT_TRUE(workspaces::save_workspace_file(config, index));
  // Pins the exact text, including the key order. An unset folder is written as null and an empty
  // map as {}, so every key is present in the file.
  EXPECT_EQ(test::read_file(config / "workspace.json"),
            "{\n  \"dir\": null,\n  \"auto_save\": true,\n  \"auto_attach\": true,\n"
            "  \"sessions\": {\n    \"s\": \"Chat\"\n  },\n  \"files\": {}\n}");
  int aside = 0;
  // The end of the kept file's name is not fixed, so the folder is searched by prefix. There must
  // be exactly one such file, holding the old bytes.
  for (const auto& e : fs::directory_iterator(config)) {
    if (e.path().filename().string().starts_with("workspace.json.unreadable-")) {
      ++aside;
      EXPECT_EQ(test::read_file(e.path()), R"({"dir": 3})");
    }
  }
  EXPECT_EQ(aside, 1);
  // What was saved loads back as an equal Index, with the null folder read as unset again.
  EXPECT_EQ(workspaces::load_workspace_file(config), index);
}

// Listed files come newest first. Every file that must be left out has time 300, later than any
// that belongs, so a wrongly included one would show up at the head of the list.
TEST(WorkspaceFile, ListsRecentDocumentsTwoLevelsDown) {
  test::TempDir dir;
  const fs::path root = dir / "ws";
  // The extension is matched without regard to case.
  touch(root / "Report.PDF", 100);
  // Two folders below the root is the deepest level that is still listed.
  touch(root / "a" / "b" / "c.md", 200);
  touch(root / "a" / "b" / "c" / "d.md", 300);  // three levels down
  touch(root / ".hidden" / "x.md", 300);
  touch(root / ".notes.md", 300);
  touch(root / "photo.png", 300);
  touch(root / "README", 300);
  touch(dir / "outside" / "x.md", 300);
  // Both kinds of link are skipped, the linked folder and the linked file, even though each leads
  // to a document.
  fs::create_directory_symlink(dir / "outside", root / "linked");
  fs::create_symlink(dir / "outside" / "x.md", root / "link.md");
  // Created in reverse order and with the same time as Report.PDF, so only the tie-break by path
  // can put them in the expected order; the capital R sorts before the small s.
  touch(root / "same2.txt", 100);
  touch(root / "same1.txt", 100);

  auto list = workspaces::list_workspace_files(root);
  std::vector<std::string> paths;
  for (const auto& e : list)
    paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a/b/c.md", "Report.PDF", "same1.txt", "same2.txt"}));
  // The size is the single byte `touch` writes, and the time comes back in whole seconds.
  EXPECT_EQ(list[0].size, 1u);
  EXPECT_EQ(list[0].modified, 200u);
  EXPECT_TRUE(workspaces::list_workspace_files(dir / "missing").empty());
}

TEST(WorkspaceFile, ListingKeepsTheNewest200) {
  test::TempDir dir;
  // The times run from 1000 to 1249, so the 200 newest files are numbers 249 down to 50, and 0 to
  // 49 fall away.
  for (int i = 0; i < 250; ++i)
    touch(dir / (std::to_string(i) + ".md"), 1000 + i);
  auto list = workspaces::list_workspace_files(dir.path());
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().path, "249.md");
  EXPECT_EQ(list.back().path, "50.md");
}

// Separators, colons, control characters and Unicode white space turn into spaces and runs of
// spaces shrink to one. Parts made only of dots vanish and leading dots are dropped:
// "../../etc/passwd" leaves "etc passwd". If nothing is left the name is "Untitled".
TEST(WorkspaceFile, NamesFromOutsideTexts) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x7fd"
  // would be read as one escape and not as the byte 0x7f and a d.
  const std::vector<Case> cases = {
      {" . .. ...  ", 80, "Untitled"},
      {"a/b:c", 80, "a b c"},
      {".hidden notes", 80, "hidden notes"},
      {"x .. y", 80, "x y"},
      {std::string(100, 'n'), 80, std::string(80, 'n')},
      {"a\\b\tc\x7f"
       "d",
       80, "a b c d"},
      {"\xC2\x85"
       "tab\xE3\x80\x80"
       "wide",
       80, "tab wide"},  // Unicode white space
      {"keep *?<>|\"", 80, "keep *?<>|\""},
      {"../../etc/passwd", 80, "etc passwd"},
      {"", 80, "Untitled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(workspaces::default_folder_name(c.text, c.max), c.want);
  }
  // Eighty four-byte characters would pass the file systems' 255-byte limit.
  std::string emoji;
  // This is 80 characters but 320 bytes, so the character limit alone would let it through whole.
  for (int i = 0; i < 80; ++i)
    emoji += "\xF0\x9F\x98\x80";
  std::string name = workspaces::default_folder_name(emoji, 80);
  // The cut therefore comes from the byte limit, and what remains must be an unchanged start of
  // the input.
  EXPECT_EQ(name.size(), workspaces::kMaxNameBytes);
  EXPECT_EQ(name, emoji.substr(0, workspaces::kMaxNameBytes));
}

TEST(WorkspaceFile, FreeFilePaths) {
  test::TempDir dir;
  test::write_file(dir / "report.pdf", "");
  test::write_file(dir / "report (2).pdf", "");
  // Counting starts at 2 and the number goes before the extension: report.pdf and report (2).pdf
  // are taken, so 3 is the first free one.
  EXPECT_EQ(workspaces::free_file_path(dir.path(), "report.pdf"), dir / "report (3).pdf");
  EXPECT_EQ(workspaces::free_file_path(dir.path(), "new.pdf"), dir / "new.pdf");
  test::write_file(dir / ".env", "");
  // The leading dot does not start an extension, so the number goes at the end and not before
  // ".env".
  EXPECT_EQ(workspaces::free_file_path(dir.path(), ".env"), dir / ".env (2)");
  // A dangling link counts as taken: writing there would go through it.
  fs::create_symlink(dir / "nowhere", dir / "dangling.txt");
  // fs::exists follows links and would say that nothing is there, so the check has to look at the
  // link itself.
  EXPECT_EQ(workspaces::free_file_path(dir.path(), "dangling.txt"), dir / "dangling (2).txt");
}

// A look that fails otherwise than "no such file" ends the search with the system's text: it used
// to count as a name taken, so a folder that had become a file was searched for ever.
TEST(WorkspaceFile, FreeNamesEndOnAnErrorOtherThanExists) {
  test::TempDir dir;
  auto places = test::places_in(dir.path());
  test::write_file(dir / "file", "x");
  // Looking up a name below a regular file fails with "Not a directory", which no higher number
  // could cure.
  EXPECT_EQ(workspaces::free_file_path(dir / "file", "report.pdf"),
            std::unexpected(std::string("Not a directory")));
  // A name of 300 bytes is over the file system's limit of 255, and adding a number would only
  // make it longer.
  EXPECT_EQ(workspaces::free_file_path(dir.path(), std::string(300, 'n')),
            std::unexpected(std::string("File name too long")));

  struct Case {
    std::string name;
    fs::path root;
    std::optional<std::string> recorded;  // the chat's subfolder in workspace.json
  };
  // The first case goes straight to the recorded subfolder, while the other two have to search for
  // a free folder name. Both ways must end with the same text.
  const Case cases[] = {
      {"the recorded subfolder is a file", dir.path(), "file"},
      {"the root is a file, for a new chat", dir / "file", std::nullopt},
      {"the root is below a file, for a new chat", dir / "file" / "ws", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    workspaces::Index index;
    index.dir = c.root.string();
    if (c.recorded) index.sessions["s"] = *c.recorded;
    // There are three outcomes to tell apart: an error, an empty optional when the file is saved
    // already, and the path to write to.
    auto target = workspaces::save_into_workspace(index, places, "s", "Plans", "f", "x.pdf");
    ASSERT_FALSE(target) << target->value_or("(saved already)");
    EXPECT_EQ(target.error(), "Not a directory");
  }
}

TEST(WorkspaceFile, SaveIntoWorkspaceChoosesOneSubfolderPerChat) {
  test::TempDir dir;
  auto places = test::places_in(dir.path());
  workspaces::Index index;
  index.dir = (dir / "ws").string();
  // A folder of this name that no chat has recorded is not taken over, since it may hold something
  // else. The first chat gets "Plans (2)".
  fs::create_directories(dir / "ws" / "Plans");  // a folder of the base name exists already
  auto first = workspaces::save_into_workspace(index, places, "s1", "Plans", "f1", "report.pdf");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, dir / "ws" / "Plans (2)" / "report.pdf");
  EXPECT_EQ(index.sessions["s1"], "Plans (2)");
  // Once a chat has its subfolder recorded, a changed title no longer matters and its files stay
  // together.
  auto second = workspaces::save_into_workspace(index, places, "s1", "Renamed", "f2", "b.md");
  EXPECT_EQ(*second, dir / "ws" / "Plans (2)" / "b.md");
  // Another chat with the same title does not take a recorded name.
  auto other = workspaces::save_into_workspace(index, places, "s2", "Plans", "f3", "c.md");
  // "Plans" is on disk and "Plans (2)" belongs to the first chat, so the next number is 3.
  EXPECT_EQ(*other, dir / "ws" / "Plans (3)" / "c.md");

  // Saved already: the recorded copy exists.
  test::write_file(dir / "saved.pdf", "x");
  // A record counts as saved only while its file exists. After the copy is removed below, the same
  // call gives a path in the chat's subfolder again.
  index.files["f9"] = (dir / "saved.pdf").string();
  EXPECT_EQ(workspaces::save_into_workspace(index, places, "s1", "Plans", "f9", "saved.pdf"),
            std::nullopt);
  fs::remove(dir / "saved.pdf");
  EXPECT_EQ(workspaces::save_into_workspace(index, places, "s1", "Plans", "f9", "saved.pdf"),
            dir / "ws" / "Plans (2)" / "saved.pdf");
}

// workspace.json may be edited by hand; its subfolder names never lead out of the folder.
TEST(WorkspaceFile, RecordedSubfoldersStayInside) {
  test::TempDir dir;
  auto places = test::places_in(dir.path());
  // The absolute "/etc" matters because joining a path with an absolute one drops the left side,
  // so a plain join would leave the workspace folder entirely.
  for (const std::string hostile : {"../../outside", "/etc", "..", "a/../../b"}) {
    SCOPED_TRACE(hostile);
    workspaces::Index index;
    index.dir = (dir / "ws").string();
    index.sessions["s"] = hostile;
    // The file name is hostile too: "../../x.pdf" has to come out as x.pdf.
    auto target = workspaces::save_into_workspace(index, places, "s", "t", "f", "../../x.pdf");
    ASSERT_TRUE(target && *target);
    auto rel = (*target)->lexically_relative(dir / "ws");
    // Exactly two parts means one subfolder and one file name; a target elsewhere would begin with
    // "..".
    ASSERT_EQ(std::distance(rel.begin(), rel.end()), 2) << **target;
    for (const auto& part : rel)
      EXPECT_NE(part, "..");
    EXPECT_EQ(rel.filename(), "x.pdf");
  }
}

TEST(WorkspaceFile, SubfoldersRefuseLinks) {
  test::TempDir dir;
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "ws");
  // The link leads to a real folder, so a check that follows links would accept it and files would
  // land outside.
  fs::create_directory_symlink(dir / "outside", dir / "ws" / "Chat");
  auto r = workspaces::make_workspace_subfolder(dir / "ws", "Chat");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            (dir / "ws" / "Chat").string() + ": a link; Larkspur won't write through it");
  // A missing root is created along with the subfolder, parents included.
  auto ok = workspaces::make_workspace_subfolder(dir / "new" / "ws", "Other");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(fs::is_directory(dir / "new" / "ws" / "Other"));
}

// A save folder that can't be made fails with the system's text alone (it used to put the path
// before it, and its own words for a file in the folder's place).
TEST(WorkspaceFile, SubfoldersThatCantBeMadeGiveTheSystemsText) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  fs::create_directories(dir / "ws");
  test::write_file(dir / "ws" / "Chat", "x");
  struct Case {
    fs::path root;
    std::string subfolder;
  };
  // The three blocked places fail at different steps but must give the same text. For the last one
  // that is "Not a directory" and not a complaint that the name exists already.
  const Case cases[] = {
      {dir / "file" / "ws", "Chat"},  // the root's parent is a file
      {dir / "file", "Chat"},         // the root is a file
      {dir / "ws", "Chat"},           // the subfolder is a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.root / c.subfolder).string());
    auto r = workspaces::make_workspace_subfolder(c.root, c.subfolder);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), "Not a directory");
  }
}

TEST(WorkspaceFile, UploadsMustBeDocumentsInside) {
  test::TempDir dir;
  const fs::path root = dir / "ws";
  test::write_file((fs::create_directories(root / "a"), root / "a" / "b.md"), "x");
  test::write_file(dir / "x.txt", "x");
  // The target exists and is a text file, so the only reason to refuse it is that it lies outside
  // the root.
  fs::create_symlink(dir / "x.txt", root / "out.txt");
  const auto refused = [](std::string rel) { return rel + ": not a file of your Larkspur folder"; };
  struct Case {
    std::string rel;
    std::string error;
  };
  // Backslashes count as separators, so "..\x.txt" would name the real file next to the root and
  // is refused like its slash form. Even "./x.txt" is refused, though it does not climb. A
  // well-formed path to a missing file gets the system's text instead.
  const std::vector<Case> cases = {
      {"..\\x.txt", refused("..\\x.txt")},
      {"C:\\x.txt", refused("C:\\x.txt")},
      {"\\x.txt", refused("\\x.txt")},
      {"/x.txt", refused("/x.txt")},
      {"./x.txt", refused("./x.txt")},
      {"", refused("")},
      {"a", refused("a")},              // a folder
      {"out.txt", refused("out.txt")},  // a link that leads out
      {"a/missing.md", "a/missing.md: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto r = workspaces::resolve_workspace_upload(root, c.rel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // The same backslash rule makes this a plain a/b.md, which is accepted.
  auto ok = workspaces::resolve_workspace_upload(root, "a\\b.md");
  ASSERT_TRUE(ok) << ok.error();
  // The result has its links resolved, so the expected path must be resolved as well in case the
  // temporary folder itself lies behind a link.
  EXPECT_EQ(*ok, fs::canonical(root / "a" / "b.md"));
  EXPECT_EQ(workspaces::resolve_workspace_upload(dir / "none", "a.md").error(),
            "Larkspur folder: No such file or directory");
}

TEST(WorkspaceFile, DefaultFolderFollowsTheDesktopsDocumentsFolder) {
  test::TempDir dir;
  auto places = test::places_in(dir.path());
  EXPECT_EQ(workspaces::default_workspace_root(places), dir / "home" / "Documents" / "Larkspur");
  // user-dirs.dirs is looked up in the folder XDG_CONFIG_HOME names. It is written after the first
  // call, so the default must be worked out anew each time.
  fs::create_directories(dir / "config");
  test::write_file(dir / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n");
  // $HOME in the file is replaced by the home of `places`, not by that of the process running the
  // test.
  EXPECT_EQ(workspaces::default_workspace_root(places), dir / "home" / "Papiers" / "Larkspur");
  workspaces::Index chosen;
  // A folder chosen in the index wins over the default and is used as it stands, whether or not it
  // exists.
  chosen.dir = "/somewhere/else";
  EXPECT_EQ(workspaces::workspace_root(chosen, places), fs::path("/somewhere/else"));
}

}  // namespace
}  // namespace larkspur
