/*
 * Exercises the tools that change files, on real folders, links and processes. A path goes through
 * check_write_path first, which gives the full path to use and the name to show; the new bytes
 * then go to a temporary file beside the target, which takes the target's name in one step.
 * Because the disk can change between the check and that step, some tests swap a folder or plant a
 * name in that gap. Others pin down size limits, file modes, refusal texts and the removal of
 * leftover temporary files.
 */
#include "tools/writes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ended_processes.hpp"
#include "tools/changes.hpp"
#include "tools/file_access.hpp"
#include "workspace_fixture.hpp"

namespace larkspur::tools {
namespace {

using test::Workspace;

TEST(CheckWritePath, ResolvesParentLinksInsideAndRefusesTheRest) {
  Workspace ws;
  ws.put("real/x", "");
  ws.put("plain", "");
  ws.put(".git/config", "");
  ws.link("alias", ws.folder() / "real");
  ws.link("away", ws.outside());
  ws.link("intogit", ws.folder() / ".git");
  // Points at a name that is never created, so the link itself exists but can't be followed.
  ws.link("broken", ws.folder() / "nowhere");
  fs::create_directories(ws.folder() / ".aws");
  ws.link("keys", ws.folder() / ".aws");

  // Links in the parent folders are resolved in full, while display keeps the caller's spelling
  // for messages.
  auto via = check_write_path(ws.folder(), "alias/new.txt");
  ASSERT_TRUE(via);
  EXPECT_EQ(via->full, ws.folder() / "real/new.txt");
  EXPECT_EQ(via->display, "alias/new.txt");
  // Neither a nor a/b exists: missing folders don't fail the check, so a write can make them
  // later.
  auto missing = check_write_path(ws.folder(), "a/b/c.txt");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->full, ws.folder() / "a/b/c.txt");

  struct Case {
    std::string text;
    CallOutcome::Kind kind;
    std::string message;
  };
  // A message about a bad step on the way names the path up to that step, "away" for "away/x",
  // while a refusal of a secret file names the whole path. Secret files are refused even when
  // their folders don't exist yet, as with deep/er/.env.
  const Case cases[] = {
      {"", CallOutcome::Kind::refused, "the folder itself can't be written or deleted"},
      {"./.", CallOutcome::Kind::refused, "the folder itself can't be written or deleted"},
      {"deep/er/.env", CallOutcome::Kind::refused,
       "deep/er/.env: a secret file is never changed by Larkspur (change it yourself)"},
      // anything in a credential folder, also when a link on the way leads there
      {".ssh/authorized_keys", CallOutcome::Kind::refused,
       ".ssh/authorized_keys: a secret file is never changed by Larkspur (change it yourself)"},
      {"keys/config", CallOutcome::Kind::refused,
       "keys/config: a secret file is never changed by Larkspur (change it yourself)"},
      {"away/x", CallOutcome::Kind::refused, "away: outside the folder (a link leads out of it)"},
      {"intogit/hooks/x", CallOutcome::Kind::refused,
       "intogit: outside the folder (a link leads out of it)"},
      {"broken/x", CallOutcome::Kind::failed, "broken: a broken link"},
      {"plain/x", CallOutcome::Kind::failed, "plain is a file, not a folder"},
      {"real/x/y", CallOutcome::Kind::failed, "real/x is a file, not a folder"},
      {"../x", CallOutcome::Kind::refused, "../x: outside the folder ('..' is not allowed)"},
      {"/etc/passwd", CallOutcome::Kind::refused,
       "/etc/passwd: outside the folder (paths are relative to it)"},
      {"~/.bashrc", CallOutcome::Kind::refused,
       "~/.bashrc: outside the folder (paths are relative to it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = check_write_path(ws.folder(), c.text);
    // Stops the test if a path is wrongly accepted, as there would be no error to read below.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(FsWrite, WritesWholeFilesAndCountsLines) {
  Workspace ws;
  // "written" counts bytes and "lines" counts lines: "x\ny\n" is 4 bytes in 2 lines. The folders a
  // and a/b are made on the way.
  auto two = fs_write(ws.folder(), {{"path", "a/b/c.txt"}, {"content", "x\ny\n"}}, std::nullopt);
  ASSERT_TRUE(two.is_ok()) << two.message;
  EXPECT_EQ(two.value,
            (Json{{"created", true}, {"lines", 2}, {"path", "a/b/c.txt"}, {"written", 4}}));
  EXPECT_EQ(ws.read("a/b/c.txt"), "x\ny\n");
  // A call without content empties the file. "created" is false because the file was there
  // already.
  auto empty = fs_write(ws.folder(), {{"path", "a/b/c.txt"}}, std::nullopt);
  EXPECT_EQ(empty.value,
            (Json{{"created", false}, {"lines", 0}, {"path", "a/b/c.txt"}, {"written", 0}}));
  // A last line without a line feed still counts as a line.
  EXPECT_EQ(fs_write(ws.folder(), {{"path", "x"}, {"content", "no newline"}}, std::nullopt)
                .value["lines"],
            1);

  // The mode of a replaced file stays; a new file gets the usual mode, not the temporary 0600.
  ::chmod((ws.folder() / "a/b/c.txt").c_str(), 0640);
  // The replacement is a new file under the old name, so it keeps 0640 only if the mode is carried
  // over on purpose.
  fs_write(ws.folder(), {{"path", "a/b/c.txt"}, {"content", "z"}}, std::nullopt);
  struct stat st {};
  ::stat((ws.folder() / "a/b/c.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ::stat((ws.folder() / "x").c_str(), &st);
  // The expected mode is asked for rather than written as a number, because it depends on the
  // umask the tests run under.
  EXPECT_EQ(st.st_mode & 0777, default_file_mode());
  // No temporary file is left behind.
  std::size_t names = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(ws.folder() / "a/b"))
    ++names;
  // Only c.txt may remain in the folder after three writes to it.
  EXPECT_EQ(names, 1u);
}

TEST(FsWrite, RefusesLinksFoldersAndFilesTooLargeToKeep) {
  Workspace ws;
  auto outside = ws.put_outside("o.txt", "keep");
  ws.link("l.txt", outside);
  ws.put("d/x", "");
  // One byte over 20 MiB (20 * 1024 * 1024 = 20,971,520). The file of exactly that size, below,
  // can still be replaced.
  ws.put("big", std::string(20'971'521, 'a'));
  ws.put("edge", std::string(20'971'520, 'a'));
  EXPECT_EQ(fs_write(ws.folder(), {{"path", "l.txt"}, {"content", "x"}}, std::nullopt).message,
            "l.txt is a link: write the file it points to instead");
  EXPECT_EQ(fs_write(ws.folder(), {{"path", "d"}}, std::nullopt).message, "d is a folder");
  // The limit is on the old file, which has to be copied for undo. The new content is empty here
  // and makes no difference.
  EXPECT_EQ(fs_write(ws.folder(), {{"path", "big"}}, std::nullopt).message,
            "big is too large to replace with a copy kept for undo");
  EXPECT_TRUE(fs_write(ws.folder(), {{"path", "edge"}, {"content", "x"}}, std::nullopt).is_ok());
  // The target of the refused link must be untouched as well.
  EXPECT_EQ(larkspur::test::read_file(outside), "keep");
}

// The folder checked by check_write_path turns into a link out of the workspace before the write:
// the write fails and nothing outside changes.
TEST(WriteAtomically, NeverWritesThroughAFolderSwappedForALink) {
  Workspace ws;
  ws.put("sub/a.txt", "old");
  auto outside = ws.put_outside("sub/a.txt", "outside");
  // The full path is worked out while sub is still a real folder; the swap below makes the same
  // text lead out of the workspace.
  auto target = check_write_path(ws.folder(), "sub/a.txt");
  ASSERT_TRUE(target);
  fs::remove_all(ws.folder() / "sub");
  ws.link("sub", ws.outside() / "sub");
  // The result is an error number, with 0 for success. The test accepts any error, as long as the
  // write doesn't go through the link.
  EXPECT_NE(write_atomically(target->full, "new"), 0);
  EXPECT_EQ(larkspur::test::read_file(outside), "outside");
  // The file itself swapped for a link is replaced, not written through.
  fs::remove(ws.folder() / "sub");
  ws.put("sub/b.txt", "");
  ws.link("sub/a.txt", outside);
  // A link in the last part is treated differently from one in a folder: the new file takes over
  // the name, so the link goes and its target keeps its bytes.
  EXPECT_EQ(write_atomically(ws.folder() / "sub/a.txt", "new"), 0);
  EXPECT_EQ(larkspur::test::read_file(outside), "outside");
  EXPECT_FALSE(fs::is_symlink(ws.folder() / "sub/a.txt"));
  EXPECT_EQ(ws.read("sub/a.txt"), "new");
}

TEST(CreateTempAt, PassesOverANameThatIsTakenEvenByAPlantedLink) {
  Workspace ws;
  // If the temporary file were opened through the planted link, "new" would land in this file.
  auto outside = ws.put_outside("victim", "keep");
  ws.link(".a.txt.larkspur-planted.tmp", outside);
  int dir = ::open(ws.folder().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  int calls = 0;
  // Stands in for the default namer, to force a clash: the first call gives the planted name,
  // later calls a free one.
  TempNamer namer = [&](std::string_view) {
    return ++calls == 1 ? std::string(".a.txt.larkspur-planted.tmp")
                        : std::string(".a.txt.fresh.tmp");
  };
  // The callback writes the content to the open temporary file and returns 0 or an error number;
  // replace_at then moves that file to a.txt within the folder open as dir.
  int err = replace_at(
      dir, "a.txt", [](int fd) { return ::write(fd, "new", 3) == 3 ? 0 : errno; }, std::nullopt,
      namer);
  ::close(dir);
  EXPECT_EQ(err, 0);
  // Two calls mean that the taken name was passed over and a second one asked for; the write
  // didn't fail and didn't use the existing entry.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(larkspur::test::read_file(outside), "keep");
  EXPECT_EQ(ws.read("a.txt"), "new");
  // The default names are fresh per write, so the old per-process name is never reused either.
  EXPECT_NE(unique_temp_name("a.txt"), unique_temp_name("a.txt"));
}

// A write of a file removes the temporary files of it that writers killed mid-write left beside
// it, reaped or not, as the state files' writers do; they used to stay for good.
TEST(WriteAtomically, RemovesTheTemporariesKilledWritersLeft) {
  Workspace ws;
  // The id of a process that has ended and been collected, so no process should answer to it.
  const pid_t gone = larkspur::test::reaped_pid();
  // A zombie has ended but keeps its process id until it is reaped, so a plain test for whether
  // the id exists would take it for a running writer. The object has to live until the write
  // below.
  larkspur::test::Zombie zombie;
  ASSERT_GT(gone, 0);
  ASSERT_GT(zombie.pid, 0);
  const std::string dead = std::to_string(gone), mine = std::to_string(::getpid());
  // The process id in the name tells whose file it is. A write's name has two more numbers after
  // the id, a download's name has one.
  const std::vector<std::string> removed = {
      ".a.txt.larkspur-" + dead + "-1767225600000000000-0.tmp",
      ".a.txt.larkspur-" + std::to_string(zombie.pid) + "-1767225600000000000-7.tmp",
      ".a.txt.larkspur-download-" + dead + "-1767225600000000000",
  };
  // Removing too much is the greater danger: a file goes only if its name has the full expected
  // form, belongs to this target and carries the id of an ended process.
  const std::vector<std::string> kept = {
      ".a.txt.larkspur-" + mine + "-1-0.tmp",  // this process may be writing it now
      ".a.txt.larkspur-1-1-0.tmp",             // a writer that still runs
      ".b.txt.larkspur-" + dead + "-1-0.tmp",  // another file's
      ".a.txt.larkspur-" + dead + "-1.tmp",    // not a name the tools make
      ".a.txt.larkspur-" + dead + "-1-0.tmp.x",
  };
  for (const auto& name : removed)
    ws.put(name, "partial");
  for (const auto& name : kept)
    ws.put(name, "partial");
  // The sweep comes with an ordinary write of a.txt; no separate cleanup call is made.
  ASSERT_EQ(write_atomically(ws.folder() / "a.txt", "new"), 0);
  for (const auto& name : removed)
    EXPECT_FALSE(fs::exists(ws.folder() / name)) << name;
  for (const auto& name : kept)
    EXPECT_TRUE(fs::exists(ws.folder() / name)) << name;

  // A new file put in place by a save or a download does the same.
  ws.put(".new.bin.larkspur-download-" + dead + "-5", "partial");
  ASSERT_TRUE(save_file_task(ws.folder(), "new.bin", "abc", std::nullopt).is_ok());
  EXPECT_FALSE(fs::exists(ws.folder() / (".new.bin.larkspur-download-" + dead + "-5")));
}

TEST(FsEdit, ReplacesOneOrAllOccurrences) {
  Workspace ws;
  ws.put("t.txt", "one two one");
  ws.put("aaaa", "aaaa");
  // With two matches and no replace_all the tool doesn't pick one: the edit fails and gives the
  // count, so the caller can quote more of the surrounding text.
  auto twice =
      fs_edit(ws.folder(), {{"path", "t.txt"}, {"old", "one"}, {"new", "1"}}, std::nullopt);
  EXPECT_EQ(twice.message,
            "t.txt: the text to replace is there 2 times: give more of it around, so it is there "
            "once, or replace all");
  // The string "true" is not the boolean true, so it doesn't switch on replacing all and the two
  // matches fail as before.
  EXPECT_EQ(fs_edit(ws.folder(),
                    {{"path", "t.txt"}, {"old", "one"}, {"new", "1"}, {"replace_all", "true"}},
                    std::nullopt)
                .kind,
            CallOutcome::Kind::failed);
  auto all =
      fs_edit(ws.folder(), {{"path", "t.txt"}, {"old", "one"}, {"new", "1"}, {"replace_all", true}},
              std::nullopt);
  EXPECT_EQ(all.value, (Json{{"path", "t.txt"}, {"replaced", 2}}));
  EXPECT_EQ(ws.read("t.txt"), "1 two 1");
  EXPECT_EQ(fs_edit(ws.folder(), {{"path", "t.txt"}, {"old", "two"}, {"new", "2"}}, std::nullopt)
                .value["replaced"],
            1);
  // Matches are taken from left to right without overlap: "aaaa" holds "aa" at 0 and 2, giving
  // "bb". Counting the one at 1 as well would give 3.
  auto no_overlap =
      fs_edit(ws.folder(), {{"path", "aaaa"}, {"old", "aa"}, {"new", "b"}, {"replace_all", true}},
              std::nullopt);
  EXPECT_EQ(no_overlap.value["replaced"], 2);
  EXPECT_EQ(ws.read("aaaa"), "bb");
}

TEST(FsEdit, RefusesWhatItCannotEditSafely) {
  Workspace ws;
  ws.put("t.txt", "text");
  ws.put("bin", std::string("a\0b", 3));
  // The zero byte comes after 8000 other bytes, beyond what the binary check looks at, so this
  // file counts as text. In "bin" it is the second byte and is found.
  ws.put("late", std::string(8000, 'a') + std::string("\0b", 2));
  ws.put("latin1", "caf\xE9");
  // One byte over 2 MiB (2 * 1024 * 1024 = 2,097,152).
  ws.put("big", std::string(2'097'153, 'a'));
  ws.link("l", ws.folder() / "t.txt");
  // Opening a pipe for reading normally waits for a writer. None ever comes here, so a plain open
  // would hang the test instead of giving the message.
  ASSERT_EQ(::mkfifo((ws.folder() / "pipe").c_str(), 0600), 0);
  struct Case {
    Json args;
    std::string message;
  };
  const Case cases[] = {
      {{{"path", "l"}, {"old", "t"}}, "l is a link: edit the file it points to instead"},
      {{{"path", "none"}, {"old", "t"}}, "no such file: none (write it whole instead)"},
      {{{"path", "big"}, {"old", "a"}}, "big is over 2 MB: not edited"},
      {{{"path", "bin"}, {"old", "a"}}, "bin is a binary file"},
      {{{"path", "latin1"}, {"old", "c"}}, "latin1 is not UTF-8 text: not edited"},
      {{{"path", "t.txt"}}, "an edit needs the text to replace (old)"},
      {{{"path", "t.txt"}, {"old", "zz"}},
       "t.txt: the text to replace isn't in the file (read it again: it may have changed)"},
      {{{"path", "pipe"}, {"old", "x"}}, "pipe: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(fs_edit(ws.folder(), c.args, std::nullopt).message, c.message);
  }
  // The late zero byte is no obstacle to the edit itself.
  EXPECT_TRUE(
      fs_edit(ws.folder(), {{"path", "late"}, {"old", "b"}, {"new", "c"}}, std::nullopt).is_ok());
}

TEST(FsDelete, DeletesFilesLinksAndFoldersWithinLimits) {
  Workspace ws;
  ws.put("f.txt", "x");
  auto outside = ws.put_outside("d/keep", "k");
  // Deleting this must remove the link and leave the folder it leads to alone.
  ws.link("ldir", ws.outside() / "d");
  // Has a folder in it but no file. Only files count, so it can be deleted without "recursive" and
  // reports 0.
  fs::create_directories(ws.folder() / "empty/inner");
  ws.put("full/a", "1");
  ws.put("full/sub/b", "2");
  ws.put("withsecret/a/b/.env", "s");
  ws.put("withgit/.git/HEAD", "s");

  EXPECT_EQ(fs_delete(ws.folder(), {{"path", "f.txt"}}, std::nullopt).value,
            (Json{{"deleted", "file"}, {"files", 1}, {"path", "f.txt"}}));
  EXPECT_EQ(fs_delete(ws.folder(), {{"path", "ldir"}}, std::nullopt).value,
            (Json{{"deleted", "link"}, {"files", 1}, {"path", "ldir"}}));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(fs_delete(ws.folder(), {{"path", "empty"}}, std::nullopt).value["files"], 0);
  // The count covers the whole tree: full/a and full/sub/b.
  EXPECT_EQ(fs_delete(ws.folder(), {{"path", "full"}}, std::nullopt).message,
            "full is a folder with 2 files: delete it with all in it, or each file");
  EXPECT_EQ(fs_delete(ws.folder(), {{"path", "full"}, {"recursive", true}}, std::nullopt).value,
            (Json{{"deleted", "folder"}, {"files", 2}, {"path", "full"}}));
  EXPECT_FALSE(fs::exists(ws.folder() / "full"));
  // "recursive" doesn't override this: a secret file three levels down blocks the delete, and the
  // message names both its folder and the file.
  EXPECT_EQ(
      fs_delete(ws.folder(), {{"path", "withsecret"}, {"recursive", true}}, std::nullopt).message,
      "withsecret/a/b holds a secret file (withsecret/a/b/.env): delete that one yourself first");
  // A .git folder at any such place blocks the delete of the folder that holds it, so a
  // repository's history isn't lost with one call.
  EXPECT_EQ(
      fs_delete(ws.folder(), {{"path", "withgit"}, {"recursive", true}}, std::nullopt).message,
      "withgit holds a git repository (withgit/.git): not deleted whole");
  EXPECT_EQ(fs_delete(ws.folder(), {{"path", "gone"}}, std::nullopt).message,
            "no such file or folder: gone");
}

TEST(FsDelete, StopsCountingPastTheFileLimit) {
  Workspace ws;
  for (int i = 0; i < 2100; ++i)
    ws.put("many/f" + std::to_string(i), "");
  // There are 2100 files, but the count ends at 2001, the first number over the limit. The figure
  // in the message therefore means "too many" and isn't the true total.
  EXPECT_EQ(fs_delete(ws.folder(), {{"path", "many"}}, std::nullopt).message,
            "many is a folder with 2001 files: delete it with all in it, or each file");
  EXPECT_EQ(fs_delete(ws.folder(), {{"path", "many"}, {"recursive", true}}, std::nullopt).message,
            "many is too large to delete with copies kept for undo (2001 files)");
  // The limit is checked before anything is removed, so a refused delete leaves the folder whole.
  EXPECT_TRUE(fs::exists(ws.folder() / "many/f0"));
}

TEST(SaveFileTask, NeverReplacesAnything) {
  Workspace ws;
  ws.put("taken.bin", "old");
  EXPECT_EQ(save_file_task(ws.folder(), "taken.bin", "new", std::nullopt).message,
            "taken.bin exists: pick another path");
  // The missing folder dl is made on the way, as with fs_write.
  auto saved = save_file_task(ws.folder(), "dl/new.bin", "abc", std::nullopt);
  EXPECT_EQ(saved.value, (Json{{"bytes", 3}, {"created", true}, {"path", "dl/new.bin"}}));
  struct stat st {};
  ::stat((ws.folder() / "dl/new.bin").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Never more than the umask allows (it used to be forced to 0644).
  const mode_t old_mask = ::umask(077);
  // A umask of 077 takes all rights from group and others, so a new file may have 0600 at most.
  auto strict = save_file_task(ws.folder(), "dl/private.bin", "abc", std::nullopt);
  ::umask(old_mask);
  // Checked only after the old umask is back: it belongs to the whole process, and leaving the
  // test early would pass the strict one on to later tests.
  ASSERT_TRUE(strict.is_ok()) << strict.message;
  ::stat((ws.folder() / "dl/private.bin").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A name that appears between the check and the final step is not replaced.
  int dir = ::open(ws.folder().c_str(), O_RDONLY | O_DIRECTORY);
  // Plays the finished download, waiting under its temporary name for the final step.
  ws.put(".tmp-x", "fresh");
  ws.put("late.bin", "someone else's");
  // Called directly, without the check for an existing file that save_file_task makes first, so
  // the final step alone has to notice the taken name. A returned value is the failure.
  auto appeared = place_new_file_at(dir, ".tmp-x", "late.bin", "late.bin");
  ::close(dir);
  ASSERT_TRUE(appeared);
  EXPECT_EQ(appeared->message, "late.bin appeared while it downloaded: pick another path");
  EXPECT_EQ(ws.read("late.bin"), "someone else's");
}

}  // namespace
}  // namespace larkspur::tools
