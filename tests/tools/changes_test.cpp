/*
 * Checks the change log that lets a chat's file changes be listed, diffed and undone. The file
 * tools record a path's earlier state before they change it, and the later questions are answered
 * from that record together with the file as it stands now. Tests make the agent's changes through
 * the tools with the log passed in, and a user's changes by writing to the workspace directly,
 * which the log never sees. Many checks turn on that difference: a file that no longer matches its
 * recorded print counts as edited later.
 */
#include "tools/changes.hpp"

#include <gtest/gtest.h>

#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"
#include "tools/writes.hpp"
#include "workspace_fixture.hpp"

namespace larkspur::tools {
namespace {

using test::Workspace;

using SmallFileLimit = larkspur::test::FileSizeLimit;

// The log folder isn't created here, so the first recorded change has to make it.
class ChangeLog : public ::testing::Test {
 protected:
  Workspace ws;
  larkspur::test::TempDir data;
  // `data` must be declared before `log`: members are initialized in declaration order, and this
  // initializer reads data.path().
  fs::path log = data.path() / "changes" / "ws-1" / "s-1";

  CallOutcome write(const std::string& path, const std::string& content) {
    return fs_write(ws.folder(), {{"path", path}, {"content", content}}, log);
  }
  Json rows() { return list_changes(log, ws.folder()); }
};

TEST(ChangesDir, AcceptsOnlyPlainIds) {
  EXPECT_EQ(changes_dir("/d", "ws-1", "s_2.x").value(), fs::path("/d/changes/ws-1/s_2.x"));
  // An id becomes one component of a path, so a slash or a leading dot is turned down, with the id
  // quoted in the error. The length limit lies between 100 characters, accepted below, and 101.
  for (std::string bad :
       {std::string(".hidden"), std::string("a/b"), std::string(101, 'a'), std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(changes_dir("/d", "ws-1", bad).error(), "not an id: " + bad);
  }
  EXPECT_TRUE(changes_dir("/d", std::string(100, 'a'), "s"));
}

TEST_F(ChangeLog, KeepsTheFirstSnapshotAndTheLatestPrint) {
  ws.put("a.txt", "v0\n");
  ASSERT_TRUE(write("a.txt", "v1\n").is_ok());
  ASSERT_TRUE(write("a.txt", "v2\n").is_ok());
  ASSERT_TRUE(write("a.txt", "v3\n").is_ok());
  // Three writes to one path share a single entry. Its snapshot stays at v0, from before the first
  // write, while its print is renewed to match v3.
  auto entries = read_change_log(log);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(larkspur::test::read_file(log / *entries[0].before), "v0\n");
  EXPECT_EQ(entries[0].after, file_print(ws.folder() / "a.txt"));
  EXPECT_EQ(rows(), Json::array({{{"at", entries[0].at},
                                  {"change", "modified"},
                                  {"changed_since", false},
                                  {"path", "a.txt"}}}));
  // The diff runs from that first snapshot to the file as it is now, so v1 and v2 leave no trace
  // in it.
  auto diff = diff_change(log, ws.folder(), "a.txt");
  ASSERT_TRUE(diff);
  EXPECT_EQ(
      *diff,
      (Json{
          {"binary", false}, {"lines", {"-v0", "+v3"}}, {"path", "a.txt"}, {"truncated", false}}));
  // The stored form: declared key order, two-space indent.
  EXPECT_TRUE(larkspur::test::read_file(log / "log.json")
                  .starts_with("[\n  {\n    \"path\": \"a.txt\",\n    \"before\": \"pre-1\",\n"));
}

TEST_F(ChangeLog, ListsOnlyWhatChanged) {
  ASSERT_TRUE(write("made.txt", "x").is_ok());
  ASSERT_TRUE(
      fs_delete(ws.folder(), {{"path", "made.txt"}}, log).is_ok());  // created, then removed
  ws.put("same.txt", "s");
  ASSERT_TRUE(write("same.txt", "t").is_ok());
  ASSERT_TRUE(write("same.txt", "s").is_ok());  // back as it was
  ws.put("gone.txt", "g");
  ASSERT_TRUE(fs_delete(ws.folder(), {{"path", "gone.txt"}}, log).is_ok());
  ASSERT_TRUE(write("new.txt", "n").is_ok());
  // Four paths were touched, but made.txt is absent as it was at the start and same.txt holds "s"
  // again. Two rows remain, in the order their changes were made.
  Json r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["path"], "gone.txt");
  EXPECT_EQ(r[0]["change"], "deleted");
  // The file's absence is the state the deletion left, so it doesn't count as a later edit.
  EXPECT_EQ(r[0]["changed_since"], false);
  EXPECT_EQ(r[1]["change"], "created");
  auto created = diff_change(log, ws.folder(), "new.txt");
  EXPECT_EQ((*created)["lines"], Json::array({"+n"}));
  auto deleted = diff_change(log, ws.folder(), "gone.txt");
  EXPECT_EQ((*deleted)["lines"], Json::array({"-g"}));
  // A path the log doesn't hold is an error, not an empty diff.
  EXPECT_EQ(diff_change(log, ws.folder(), "other").error().message(),
            "the agent didn't change that file in this chat");
}

TEST_F(ChangeLog, UndoWatchesForLaterEditsUnlessForced) {
  ws.put("m.txt", "orig");
  ASSERT_TRUE(write("m.txt", "agent").is_ok());
  // Written past the log, so the file's print no longer matches the one recorded after the agent's
  // write.
  ws.put("m.txt", "user");
  EXPECT_EQ(rows()[0]["changed_since"], true);
  auto refused = undo_change(log, ws.folder(), "m.txt", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "changed since the agent's change: undoing it would lose that");
  // A refused undo leaves the user's text as it was.
  EXPECT_EQ(ws.read("m.txt"), "user");
  ASSERT_TRUE(undo_change(log, ws.folder(), "m.txt", true));
  EXPECT_EQ(ws.read("m.txt"), "orig");
  EXPECT_EQ(rows().size(), 0u);
  // Undoing drops the entry together with its snapshot file, which is why the next undo of the
  // same path answers not_changed.
  EXPECT_FALSE(fs::exists(log / "pre-1"));
  EXPECT_EQ(undo_change(log, ws.folder(), "m.txt", false).error().kind,
            ChangeError::Kind::not_changed);
}

TEST_F(ChangeLog, UndoRestoresDeletedFilesAndRemovesCreatedOnes) {
  ws.put("deep/er/d.txt", "content");
  ASSERT_TRUE(fs_delete(ws.folder(), {{"path", "deep"}, {"recursive", true}}, log).is_ok());
  ASSERT_TRUE(write("c.txt", "c").is_ok());
  // The delete named only the top folder, yet one file below it can be put back alone, and the
  // folders above it are made again.
  ASSERT_TRUE(undo_change(log, ws.folder(), "deep/er/d.txt", false));
  EXPECT_EQ(ws.read("deep/er/d.txt"), "content");
  fs::remove(ws.folder() / "c.txt");
  // Undoing a creation means removing the file, but a folder has taken its place. Even with force
  // the undo stops instead of deleting a folder.
  fs::create_directories(ws.folder() / "c.txt");
  EXPECT_EQ(undo_change(log, ws.folder(), "c.txt", true).error().message(),
            "c.txt is a folder now");
}

TEST_F(ChangeLog, AFolderDeletedWholeIsKeptFileByFile) {
  // i % 7 spreads the files over d0 to d6. f10 lands in d3, as 10 % 7 = 3, which is where the read
  // near the end looks for it.
  for (int i = 0; i < 300; ++i)
    ws.put("tree/d" + std::to_string(i % 7) + "/f" + std::to_string(i), std::to_string(i));
  ws.link("tree/l", "d0");
  auto deleted = fs_delete(ws.folder(), {{"path", "tree"}, {"recursive", true}}, log);
  ASSERT_TRUE(deleted.is_ok()) << deleted.message;
  // 300 files plus the link, which counts as an entry of its own and isn't followed into d0.
  EXPECT_EQ(deleted.value["files"], 301);
  Json r = rows();
  ASSERT_EQ(r.size(), 301u);
  for (const auto& row : r)
    EXPECT_EQ(row["change"], "deleted");
  Json undone = undo_all_changes(log, ws.folder(), false);
  EXPECT_EQ(undone["undone"].size(), 301u);
  EXPECT_EQ(ws.read("tree/d3/f10"), "10");
  // The link returns as a link with its relative target text, not as a copy of what it pointed to.
  EXPECT_EQ(fs::read_symlink(ws.folder() / "tree/l"), fs::path("d0"));
}

TEST_F(ChangeLog, UndoPutsALinkBack) {
  ws.put("target.txt", "t");
  ws.link("l", "target.txt");
  ASSERT_TRUE(fs_delete(ws.folder(), {{"path", "l"}}, log).is_ok());
  // The link is gone by now, so this makes a regular file at its path and leaves target.txt alone.
  ws.put("l", "someone wrote here");
  // A changed path is never replaced without force.
  EXPECT_EQ(undo_change(log, ws.folder(), "l", false).error().kind,
            ChangeError::Kind::changed_since);
  EXPECT_EQ(ws.read("l"), "someone wrote here");
  ASSERT_TRUE(undo_change(log, ws.folder(), "l", true));
  EXPECT_TRUE(fs::is_symlink(ws.folder() / "l"));
  EXPECT_EQ(fs::read_symlink(ws.folder() / "l"), fs::path("target.txt"));
  EXPECT_EQ(rows().size(), 0u);
}

// The diff reads what the path shows now, following a link there; it used to compare the
// snapshot with the link's own text.
TEST_F(ChangeLog, DiffFollowsALinkAtThePath) {
  ws.put("a.txt", "one\ntwo\n");
  ASSERT_TRUE(write("a.txt", "one\n").is_ok());
  ws.put("b.txt", "one\nthree\n");
  fs::remove(ws.folder() / "a.txt");
  ws.link("a.txt", "b.txt");
  auto diff = diff_change(log, ws.folder(), "a.txt");
  ASSERT_TRUE(diff);
  // The snapshot holds "one" and "two", and the link now shows "one" and "three": the shared line
  // gets a leading space, the other two a minus and a plus.
  EXPECT_EQ((*diff)["lines"], Json::array({" one", "-two", "+three"}));
  // What it leads to must still be a file to read: a FIFO is not opened, a broken link is empty.
  ASSERT_EQ(::mkfifo((ws.folder() / "pipe").c_str(), 0600), 0);
  fs::remove(ws.folder() / "a.txt");
  ws.link("a.txt", "pipe");
  // Opening a FIFO for reading normally waits for a writer, so a diff that opened it would hang
  // here. Taken as empty, it turns both snapshot lines into removals.
  EXPECT_EQ((*diff_change(log, ws.folder(), "a.txt"))["lines"], Json::array({"-one", "-two"}));
  fs::remove(ws.folder() / "a.txt");
  ws.link("a.txt", "nowhere");
  EXPECT_EQ((*diff_change(log, ws.folder(), "a.txt"))["lines"], Json::array({"-one", "-two"}));
}

TEST_F(ChangeLog, UndoAllGoesNewestFirstAndReportsWhatIsLeft) {
  ws.put("1.txt", "a");
  ws.put("2.txt", "b");
  ASSERT_TRUE(write("1.txt", "A").is_ok());
  ASSERT_TRUE(write("2.txt", "B").is_ok());
  ASSERT_TRUE(write("3.txt", "C").is_ok());
  ws.put("2.txt", "user");
  Json result = undo_all_changes(log, ws.folder(), false);
  // 3.txt was changed last, so it is undone first. 2.txt is held back by its later edit, but that
  // doesn't end the run, and 1.txt is still reached.
  EXPECT_EQ(result["undone"], Json::array({"3.txt", "1.txt"}));
  EXPECT_EQ(result["left"],
            Json::array({{{"changed_since", true},
                          {"error", "changed since the agent's change: undoing it would lose that"},
                          {"path", "2.txt"}}}));
  EXPECT_EQ(ws.read("1.txt"), "a");
  EXPECT_FALSE(fs::exists(ws.folder() / "3.txt"));
  // A log folder that doesn't exist gives two empty lists, not an error.
  EXPECT_EQ(undo_all_changes(data.path() / "none", ws.folder(), false),
            (Json{{"left", Json::array()}, {"undone", Json::array()}}));
}

// Only snapshot names of the log's own making ("pre-" and a number) are read or removed: a
// "before" naming anything else used to be joined to the change folder unchecked, then read and
// deleted.
TEST_F(ChangeLog, TrustsOnlyItsOwnSnapshotNames) {
  ws.put("a.txt", "mine\n");
  const fs::path victim = ws.put_outside("victim", "keep me\n");
  fs::create_directories(log);
  larkspur::test::write_file(log / "pre-1", "snapshot\n");
  // The first three lead out of the log folder: an absolute path, which replaces the folder when
  // the two are joined, a relative climb, and a climb behind a valid-looking name. The others
  // nearly fit the pattern: no number, a trailing letter, other case, a minus sign, and the log's
  // own file.
  const std::vector<std::string> names = {victim.string(),
                                          fs::relative(victim, log).string(),
                                          "pre-1/../../../../" + fs::relative(victim, log).string(),
                                          "pre-",
                                          "pre-1a",
                                          "PRE-1",
                                          "pre--1",
                                          "log.json"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    Json entry = {{"path", "a.txt"}, {"before", name},   {"before_print", "x"},
                  {"link", false},   {"after", nullptr}, {"at", 1}};
    larkspur::test::write_file(log / "log.json", Json::array({entry}).dump());
    // Forced, so that the check for later edits can't be what stops the undo: the name alone has
    // to.
    auto undone = undo_change(log, ws.folder(), "a.txt", true);
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error().message(), name + ": not a snapshot of this change log");
    auto diff = diff_change(log, ws.folder(), "a.txt");
    ASSERT_FALSE(diff);
    EXPECT_EQ(diff.error().message(), name + ": not a snapshot of this change log");
    EXPECT_EQ(larkspur::test::read_file(victim), "keep me\n");
    EXPECT_EQ(ws.read("a.txt"), "mine\n");
    // The real snapshot must survive as well, since a refused undo cleans nothing up.
    EXPECT_TRUE(fs::exists(log / "pre-1"));
  }
}

// Files that were put back but whose log could not be written stay in the log: they are left,
// with the error, not reported undone.
TEST_F(ChangeLog, UndoAllReportsLeftWhatItCouldNotRecord) {
  ws.put("a.txt", "a");
  ASSERT_TRUE(write("a.txt", "A").is_ok());
  ASSERT_TRUE(write("b.txt", "B").is_ok());
  ASSERT_TRUE(write("c.txt", "C").is_ok());
  ws.put("c.txt", "user");  // stays in the log, which is then too long to write
  Json result;
  {
    // Writes past 64 bytes fail, as a full disk would fail them: the one-byte file goes back,
    // the log does not.
    SmallFileLimit limit(64);
    result = undo_all_changes(log, ws.folder(), false);
  }
  EXPECT_EQ(result["undone"], Json::array());
  const std::string too_large = "File too large";
  // Newest first again. c.txt is held back by its later edit, while b.txt and a.txt fail at the
  // step after the file itself: saving the log without them.
  EXPECT_EQ(result["left"],
            Json::array({{{"changed_since", true},
                          {"error", "changed since the agent's change: undoing it would lose that"},
                          {"path", "c.txt"}},
                         {{"changed_since", false}, {"error", too_large}, {"path", "b.txt"}},
                         {{"changed_since", false}, {"error", too_large}, {"path", "a.txt"}}}));
  EXPECT_EQ(ws.read("a.txt"), "a");
  // All three entries can still be read, so the failed save didn't damage the log already there.
  EXPECT_EQ(read_change_log(log).size(), 3u);
}

TEST_F(ChangeLog, SnapshotNamesStayUniqueAfterAnUndo) {
  ws.put("a", "1");
  ws.put("b", "2");
  ws.put("c", "3");
  ASSERT_TRUE(write("a", "x").is_ok());  // pre-1
  ASSERT_TRUE(write("b", "x").is_ok());  // pre-2
  ASSERT_TRUE(undo_change(log, ws.folder(), "a", false));
  ASSERT_TRUE(write("c", "x").is_ok());  // two entries now: pre-2 is taken, so pre-3
  auto entries = read_change_log(log);
  ASSERT_EQ(entries.size(), 2u);
  // One entry was left after the undo, so a number taken from the count alone (1 + 1) would be
  // pre-2 again and overwrite the snapshot of b.
  EXPECT_EQ(entries[1].before, "pre-3");
  EXPECT_EQ(larkspur::test::read_file(log / "pre-2"), "2");
}

TEST_F(ChangeLog, AnUnreadableLogCountsAsEmpty) {
  fs::create_directories(log);
  // Broken JSON, a repeated key, an entry without "at", and text after the array: each makes the
  // whole log read as empty.
  for (std::string bad :
       {std::string("{not json"), std::string(R"([{"path": "a", "at": 1, "at": 2}])"),
        std::string(R"([{"path": "a"}])"), std::string("[] trailing")}) {
    SCOPED_TRACE(bad);
    larkspur::test::write_file(log / "log.json", bad);
    EXPECT_TRUE(read_change_log(log).empty());
  }
  // "path" and "at" are enough for an entry. An unknown key is ignored, a missing "link" reads as
  // false and a missing "before" as no snapshot.
  larkspur::test::write_file(log / "log.json", R"([{"path": "a", "at": 3, "extra": 1}])");
  auto one = read_change_log(log);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FALSE(one[0].link);
  EXPECT_FALSE(one[0].before);
  ASSERT_TRUE(write("n.txt", "x").is_ok());
  EXPECT_EQ(read_change_log(log).size(), 2u);
}

TEST_F(ChangeLog, AWriteWhosePriorStateCannotBeKeptIsNotMade) {
  // A FIFO has no content to snapshot, so the write must stop before it touches the pipe.
  ASSERT_EQ(::mkfifo((ws.folder() / "pipe").c_str(), 0600), 0);
  auto out = write("pipe", "x");
  EXPECT_EQ(out.message,
            "pipe: couldn't keep it for undo, so it wasn't changed: not a regular file");
  EXPECT_TRUE(fs::is_fifo(ws.folder() / "pipe"));
}

TEST(LineDiff, MatchesLinesAndPrefersRemovalsOnTies) {
  using V = std::vector<std::string>;
  // A newline at the end doesn't start another line, so "b" with and without it match.
  EXPECT_EQ(line_diff("a\nb\n", "a\nb", 10).first, (V{" a", " b"}));
  // Either "a" or "b" could be the line in common. On such a tie the removal comes first, so "a"
  // goes, "b" is kept and "a" is added after it.
  EXPECT_EQ(line_diff("a\nb\n", "b\na\n", 10).first, (V{"-a", " b", "+a"}));
  EXPECT_EQ(line_diff("x\r\n", "", 10).first, (V{"-x"}));
  std::string big;
  for (int i = 0; i < 2001; ++i)
    big += "l\n";
  // The limit cuts the lines taken from each text, not the length of the result: 2000 of the 2001
  // old lines are removals, and the one new line makes 2001.
  auto [lines, truncated] = line_diff(big, "n\n", 2000);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(lines.size(), 2001u);
  EXPECT_EQ(lines.back(), "+n");
}

}  // namespace
}  // namespace larkspur::tools
