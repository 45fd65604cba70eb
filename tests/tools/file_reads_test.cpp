#include "tools/file_reads.hpp"

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "tools/file_access.hpp"
#include "tools/tool_runner.hpp"
#include "tools/tool_text.hpp"
#include "tools/workspace_paths.hpp"
#include "workspace_fixture.hpp"

namespace larkspur::tools {
namespace {

using test::Workspace;

std::vector<std::string> paths_of(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(r["path"].get<std::string>());
  return out;
}

using Strings = std::vector<std::string>;

TEST(FsList, ListsSortedByBytesWithoutGitAndShowsLinksUnopened) {
  Workspace ws;
  ws.put("a.txt", "hello");
  ws.put("B.txt", "");
  ws.put(".git/HEAD", "x");
  ws.put(".GIT/x", "x");
  ws.put("node_modules/pkg/index.js", "");
  ws.put("src/main.c", "int");
  ws.link("lnk", ws.folder() / "src");

  auto top = fs_list(ws.folder(), Json::object());
  ASSERT_TRUE(top.is_ok()) << top.message;
  EXPECT_EQ(paths_of(top.value["entries"]),
            (Strings{"B.txt", "a.txt", "lnk", "node_modules", "src"}));
  EXPECT_EQ(top.value["path"], "");
  EXPECT_EQ(top.value["truncated"], false);
  EXPECT_EQ(top.value["entries"][1], (Json{{"path", "a.txt"}, {"size", 5}, {"type", "file"}}));
  EXPECT_EQ(top.value["entries"][2], (Json{{"path", "lnk"}, {"type", "symlink"}}));
  EXPECT_FALSE(top.value["entries"][3].contains("skipped"));

  auto deep = fs_list(ws.folder(), {{"depth", 2}});
  ASSERT_TRUE(deep.is_ok());
  EXPECT_EQ(paths_of(deep.value["entries"]),
            (Strings{"B.txt", "a.txt", "lnk", "node_modules", "src", "src/main.c"}));
  EXPECT_EQ(deep.value["entries"][3]["skipped"], true);

  auto sub = fs_list(ws.folder(), {{"path", "lnk"}});
  ASSERT_TRUE(sub.is_ok());
  EXPECT_EQ(sub.value["path"], "lnk");
  EXPECT_EQ(paths_of(sub.value["entries"]), (Strings{"src/main.c"}));

  auto file = fs_list(ws.folder(), {{"path", "a.txt"}});
  EXPECT_EQ(file.message, "not a folder: a.txt");
}

TEST(FsList, StopsAtTheEntryLimitAndTheBudget) {
  Workspace ws;
  for (int i = 0; i < 10; ++i)
    ws.put("f" + std::to_string(i), "");
  auto three = fs_list(ws.folder(), {{"max_entries", 3}});
  EXPECT_EQ(three.value["entries"].size(), 3u);
  EXPECT_EQ(three.value["truncated"], true);
  auto all = fs_list(ws.folder(), {{"max_entries", 10}});
  EXPECT_EQ(all.value["truncated"], false);
  // Long names fill the budget before 1000 entries.
  Workspace big;
  for (int i = 0; i < 400; ++i)
    big.put(std::string(60, 'n') + std::to_string(1000 + i), "");
  auto cut = fs_list(big.folder(), {{"max_entries", 1000}});
  EXPECT_EQ(cut.value["truncated"], true);
  EXPECT_LT(cut.value["entries"].size(), 400u);
  EXPECT_LE(json_text_len(cut.value), kMaxResultChars);
}

TEST(FsRead, ReadsLinesWithNotesForWhatIsLeft) {
  Workspace ws;
  std::string ten;
  for (int i = 1; i <= 10; ++i)
    ten += "line" + std::to_string(i) + "\n";
  ws.put("ten.txt", ten);
  ws.put("empty.txt", "");

  auto first = fs_read(ws.folder(), {{"path", "ten.txt"}, {"max_lines", 4}});
  ASSERT_TRUE(first.is_ok()) << first.message;
  EXPECT_EQ(first.value["content"],
            "line1\nline2\nline3\nline4\n[… cut: 6 more lines; read on from line 5]\n");
  EXPECT_EQ(first.value["next_line"], 5);
  EXPECT_EQ(first.value["total_lines"], 10);
  EXPECT_EQ(first.value["truncated"], true);

  auto mid = fs_read(ws.folder(), {{"path", "ten.txt"}, {"start_line", 5}, {"max_lines", 4}});
  EXPECT_EQ(mid.value["next_line"], 9);
  EXPECT_EQ(mid.value["lines"], 4);

  auto past = fs_read(ws.folder(), {{"path", "ten.txt"}, {"start_line", 12}});
  EXPECT_EQ(past.value["content"], "");
  EXPECT_EQ(past.value["truncated"], false);
  EXPECT_FALSE(past.value.contains("next_line"));

  struct Clamp {
    Json max_lines;
    int lines;
  };
  for (const auto& c : {Clamp{0, 1}, Clamp{-3, 1}, Clamp{2.5, 10}, Clamp{"4", 10}}) {
    SCOPED_TRACE(c.max_lines.dump());
    EXPECT_EQ(
        fs_read(ws.folder(), {{"path", "ten.txt"}, {"max_lines", c.max_lines}}).value["lines"],
        c.lines);
  }

  auto empty = fs_read(ws.folder(), {{"path", "empty.txt"}});
  EXPECT_EQ(empty.value, (Json{{"content", ""},
                               {"lines", 0},
                               {"path", "empty.txt"},
                               {"start_line", 1},
                               {"total_lines", 0},
                               {"truncated", false}}));
}

TEST(FsRead, StaysWithinItsBudget) {
  Workspace ws;
  std::string wide;
  for (int i = 0; i < 2000; ++i)
    wide += std::string(100, 'w') + "\t\"\n";
  ws.put("wide.txt", wide);
  auto out = fs_read(ws.folder(), {{"path", "wide.txt"}, {"max_lines", 2000}});
  ASSERT_TRUE(out.is_ok());
  EXPECT_EQ(out.value["truncated"], true);
  EXPECT_LT(out.value["lines"].get<int>(), 2000);
  EXPECT_EQ(out.value["next_line"], out.value["lines"].get<int>() + 1);
  EXPECT_LE(json_text_len(out.value), kMaxResultChars);
}

TEST(FsRead, CutsLongLinesAndRefusesWhatItMustNotRead) {
  Workspace ws;
  ws.put("long.txt", std::string(2500, 'x') + "\n");
  ws.put("big.txt", std::string(3'000'000, 'a'));
  ws.put("bin.dat", std::string("ab\0cd", 5));
  ws.put("sub/.env", "TOKEN=1");
  ws.put("key.pem", "k");

  auto cut = fs_read(ws.folder(), {{"path", "long.txt"}});
  EXPECT_EQ(cut.value["content"], std::string(2000, 'x') + "… [cut: 500 more characters]\n");

  struct Case {
    std::string path;
    CallOutcome::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"", CallOutcome::Kind::failed, ".: a folder (list it instead)"},
      {"sub", CallOutcome::Kind::failed, "sub: a folder (list it instead)"},
      {"big.txt", CallOutcome::Kind::failed,
       "big.txt is 2.9 MB: files over 2 MB are not read (search it instead)"},
      {"bin.dat", CallOutcome::Kind::failed, "bin.dat is a binary file"},
      {"sub/.env", CallOutcome::Kind::refused,
       "sub/.env: a secret file (its contents never leave this computer)"},
      {"key.pem", CallOutcome::Kind::refused,
       "key.pem: a secret file (its contents never leave this computer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto out = fs_read(ws.folder(), {{"path", c.path}});
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.message, c.message);
  }
}

// Links out of the folder, links to secrets under harmless names, FIFOs and devices: nothing is
// read, and nothing blocks.
TEST(FsRead, NeverLeavesTheFolderNorBlocks) {
  Workspace ws;
  ws.put_outside("private.txt", "outside");
  ws.put(".env", "TOKEN=1");
  ws.link("notes.txt", ws.folder() / ".env");
  ws.link("escape.txt", ws.outside() / "private.txt");
  ws.link("dir/up", ws.outside());
  ASSERT_EQ(::mkfifo((ws.folder() / "pipe").c_str(), 0600), 0);
  ws.link("zero", "/dev/zero");

  EXPECT_EQ(fs_read(ws.folder(), {{"path", "notes.txt"}}).message,
            "notes.txt: a secret file (its contents never leave this computer)");
  EXPECT_EQ(fs_read(ws.folder(), {{"path", "escape.txt"}}).message,
            "escape.txt: outside the folder (a link leads out of it)");
  EXPECT_EQ(fs_read(ws.folder(), {{"path", "dir/up/private.txt"}}).message,
            "dir/up/private.txt: outside the folder (a link leads out of it)");
  EXPECT_EQ(fs_read(ws.folder(), {{"path", "pipe"}}).message, "pipe: not a regular file");
  EXPECT_EQ(fs_read(ws.folder(), {{"path", "zero"}}).message,
            "zero: outside the folder (a link leads out of it)");
  // Making a device needs the right to; where the tests have it, a device is refused too.
  if (::mknod((ws.folder() / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    EXPECT_EQ(fs_read(ws.folder(), {{"path", "null"}}).message, "null: not a regular file");
  }
  EXPECT_EQ(fs_search(ws.folder(), {{"pattern", "x"}, {"path", "pipe"}}).value["files_searched"],
            0);
}

TEST(FsRead, AFileSwappedForALinkAfterTheCheckIsNotRead) {
  Workspace ws;
  ws.put("sub/a.txt", "inside");
  ws.put_outside("sub/a.txt", "outside");
  auto resolved = resolve_in_folder(ws.folder(), "sub/a.txt");
  ASSERT_TRUE(resolved);
  // Between the check and the open, the file, then its folder, become links out.
  fs::remove(ws.folder() / "sub/a.txt");
  ws.link("sub/a.txt", ws.outside() / "sub/a.txt");
  struct stat st {};
  EXPECT_FALSE(open_regular_nofollow(resolved->canonical, st));
  fs::remove_all(ws.folder() / "sub");
  ws.link("sub", ws.outside() / "sub");
  EXPECT_FALSE(open_regular_nofollow(resolved->canonical, st));
}

// The search opens what it lists by its path beneath the searched folder: a link anywhere on the
// way, a way out or a path that names the folder itself must answer as the walk expects.
TEST(FileAccess, OpensBeneathAFolderWithoutFollowingLinks) {
  Workspace ws;
  ws.put("a/b/c.txt", "inside");
  ws.put_outside("a/b/c.txt", "outside");
  ws.link("to_a", ws.folder() / "a");
  ws.link("a/to_c", ws.folder() / "a/b/c.txt");
  ws.link("out", ws.outside() / "a");
  auto top = open_dir_nofollow(ws.folder(), false);
  ASSERT_TRUE(top);
  struct Case {
    std::string rel;
    int err;  // 0: opens; -1: does not (the error depends on the kernel's way of opening)
  };
  const Case cases[] = {
      {"a/b/c.txt", 0},
      {"", 0},
      {"a/b", 0},
      {"a/to_c", ELOOP},
      {"to_a/b/c.txt", -1},
      {"out/b/c.txt", -1},
      {"../outside/a/b/c.txt", EXDEV},
      {"a/x", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto opened = open_beneath(top->get(), c.rel, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (c.err < 0)
      EXPECT_FALSE(opened);
    else
      EXPECT_EQ(opened ? 0 : opened.error(), c.err);
  }
  struct stat sb {};
  auto file = open_listed_regular_beneath(top->get(), "a/b/c.txt", sb);
  ASSERT_TRUE(file);
  std::string bytes;
  EXPECT_EQ(read_fd_into(file->get(), bytes, 100), 0);
  EXPECT_EQ(bytes, "inside");
  EXPECT_EQ(open_listed_regular_beneath(top->get(), "a/b", sb).error().err, 0);  // not a file
}

Json search(const Workspace& ws, Json args) {
  auto out = fs_search(ws.folder(), std::move(args));
  EXPECT_TRUE(out.is_ok()) << out.message;
  return out.value;
}

TEST(FsSearch, FindsLiteralTextAndRegularExpressionsLineByLine) {
  Workspace ws;
  ws.put("a.txt", "x a+b y\n  aab  \nfoo\r\nbar foo\n");
  ws.put("b.txt", "first\nlast");

  auto literal = search(ws, {{"pattern", "a+b"}});
  EXPECT_EQ(literal["matches"],
            Json::array({{{"line", 1}, {"path", "a.txt"}, {"text", "x a+b y"}}}));
  auto regex = search(ws, {{"pattern", "a+b"}, {"regex", true}});
  EXPECT_EQ(regex["matches"], Json::array({{{"line", 2}, {"path", "a.txt"}, {"text", "aab"}}}));

  struct Case {
    std::string pattern;
    std::vector<int> lines;  // in a.txt and then b.txt, in order
  };
  const Case cases[] = {
      {"^foo$", {3}},  // the CR before the line feed is not part of the line
      {"o$", {3, 4}},     {"^", {1, 2, 3, 4, 1, 2}},
      {"y\\s+a", {}},  // never across lines
      {"t$", {1, 2}},     {"(?i)FIRST", {1}},
      {"(?-m)^bar", {4}},  // flags of its own: still one line at a time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto out = search(ws, {{"pattern", c.pattern}, {"regex", true}});
    std::vector<int> lines;
    for (const auto& m : out["matches"])
      lines.push_back(m["line"].get<int>());
    EXPECT_EQ(lines, c.lines);
  }
  // A file without carriage returns takes the whole-text scan; lines must agree.
  ws.put("c.txt", "k1\nzz\nk2 k3\n\nk4");
  auto scan = search(ws, {{"pattern", "k\\d"}, {"regex", true}, {"glob", "c.txt"}});
  std::vector<int> lines;
  for (const auto& m : scan["matches"])
    lines.push_back(m["line"].get<int>());
  EXPECT_EQ(lines, (std::vector<int>{1, 3, 5}));
  auto own_flags = search(ws, {{"pattern", "(?-m)^k2"}, {"regex", true}, {"glob", "c.txt"}});
  ASSERT_EQ(own_flags["matches"].size(), 1u);
  EXPECT_EQ(own_flags["matches"][0]["line"], 3);
  EXPECT_EQ(search(ws, {{"pattern", "\\n"}, {"regex", true}})["matches"].size(), 0u);
  // Case-folded texts outside ASCII are still found (the pre-filter stands aside for them).
  ws.put("u.txt", "CAF\xC3\x89 au lait\n");
  EXPECT_EQ(
      search(ws, {{"pattern", "(?i)caf\xC3\xA9 au"}, {"regex", true}, {"glob", "u.txt"}})["matches"]
          .size(),
      1u);
  EXPECT_EQ(
      search(ws, {{"pattern", "(?i)LAIT"}, {"regex", true}, {"glob", "u.txt"}})["matches"].size(),
      1u);
}

// Files in the folders where tools keep credentials are secret whatever their names; they used
// to be read and searched while `cat` of them got a secret card. A Fully free chat reads from
// "/", where the home folder's own credential folders are paths like these.
TEST(FsRead, FilesInCredentialFoldersAreSecret) {
  Workspace ws;
  ws.put(".aws/credentials", "aws_secret_access_key = needle\n");
  ws.put("home/u/.ssh/config", "Host needle\n");
  ws.put(".config/gh/hosts.yml", "oauth_token: needle\n");
  ws.put(".git-credentials", "https://needle@host\n");
  ws.put("notes/plain.txt", "needle\n");
  ws.link("notes/creds", ws.folder() / ".aws" / "credentials");
  for (const std::string path : {".aws/credentials", "home/u/.ssh/config", ".config/gh/hosts.yml",
                                 ".git-credentials", "notes/creds"}) {
    SCOPED_TRACE(path);
    auto out = fs_read(ws.folder(), {{"path", path}});
    EXPECT_EQ(out.kind, CallOutcome::Kind::refused);
    EXPECT_EQ(out.message, path + ": a secret file (its contents never leave this computer)");
    EXPECT_EQ(search(ws, {{"pattern", "needle"}, {"path", path}})["matches"].size(), 0u);
  }
  EXPECT_EQ(paths_of(search(ws, {{"pattern", "needle"}})["matches"]), (Strings{"notes/plain.txt"}));
  EXPECT_EQ(paths_of(search(ws, {{"pattern", "needle"}, {"path", ".aws"}})["matches"]), Strings{});
}

// The whole-text scan is a fast path: it must find exactly the lines that matching each line by
// itself finds. "\\A" and "\\z" used to mean the file's start and end, and a "$" at the end
// of a file without a final line break was missed.
TEST(FsSearch, FindsWhatMatchingEachLineFinds) {
  Workspace ws;
  const std::vector<std::string> texts = {
      "foo\nbar foo\nfoo", "a\nb\n", "x\n\nfoo\n\n", "word a-word\nwordy\n", "caf\xC3\xA9\nlait\n",
      "ab\nb\nab\nc",      "",       "\n\n",
  };
  for (std::size_t i = 0; i < texts.size(); ++i)
    ws.put("f" + std::to_string(i) + ".txt", texts[i]);
  const std::vector<std::string> patterns = {
      "\\Afoo", "foo\\z",    "\\A",        "\\z",        "^",      "$",        "^$",    "o$",
      "x*",     "(?s)a.*b",  "(?-m)^foo$", "\\bword\\b", "\\Bord", "a\\nb",    "[^a]+", "(?U)a.+",
      "^\\s*$", "\\Ab|c\\z", "(?i)FOO",    "\\pL$",      "(a|^)b", "b(\\z|x)",
  };
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(pattern);
    RE2 reference(pattern);
    ASSERT_TRUE(reference.ok());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::size_t no = 0;
      for (auto line : collect_lines(texts[i])) {
        ++no;
        if (RE2::PartialMatch(line, reference))
          expected.push_back("f" + std::to_string(i) + ".txt:" + std::to_string(no));
      }
    }
    auto out = search(ws, {{"pattern", pattern}, {"regex", true}, {"max_matches", 200}});
    std::vector<std::string> got;
    for (const auto& m : out["matches"])
      got.push_back(m["path"].get<std::string>() + ":" + std::to_string(m["line"].get<int>()));
    EXPECT_EQ(got, expected);
  }
}

TEST(FsSearch, FiltersByGlob) {
  Workspace ws;
  for (auto p : {"src/lib.rs", "src/bin/x.rs", "a.txt", "b.txt", "c.txt"})
    ws.put(p, "hit\n");
  struct Case {
    std::string glob;
    Strings paths;
  };
  const Case cases[] = {
      {"*.rs", {"src/bin/x.rs", "src/lib.rs"}},        {"src/*.rs", {"src/lib.rs"}},
      {"src/**/*.rs", {"src/bin/x.rs", "src/lib.rs"}}, {"{a,b}.txt", {"a.txt", "b.txt"}},
      {"?.txt", {"a.txt", "b.txt", "c.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glob);
    EXPECT_EQ(paths_of(search(ws, {{"pattern", "hit"}, {"glob", c.glob}})["matches"]), c.paths);
  }
  EXPECT_EQ(fs_search(ws.folder(), {{"pattern", "hit"}, {"glob", "{a,b.txt"}}).message,
            "search: glob {a,b.txt: a '{' without its '}'");
  EXPECT_EQ(fs_search(ws.folder(), {{"pattern", ""}}).message, "search: a pattern");
  auto bad = fs_search(ws.folder(), {{"pattern", "a("}, {"regex", true}});
  EXPECT_EQ(bad.kind, CallOutcome::Kind::failed);
  EXPECT_TRUE(bad.message.starts_with("search: not a valid regular expression: ")) << bad.message;
}

TEST(FsSearch, SkipsSecretsBinariesLargeFilesDependenciesAndLinks) {
  Workspace ws;
  ws.put("ok.txt", "needle\n");
  ws.put(".env", "needle\n");
  ws.put("conf/id_rsa", "needle\n");
  ws.put("bin.dat", std::string("needle\0", 7));
  ws.put("huge.txt", "needle\n" + std::string(1'048'576, 'x'));
  ws.put("node_modules/x.js", "needle\n");
  ws.put("target/x.rs", "needle\n");
  ws.put(".git/config", "needle\n");
  ws.put_outside("o.txt", "needle\n");
  ws.link("harmless.txt", ws.folder() / ".env");
  ws.link("out", ws.outside());
  ASSERT_EQ(::mkfifo((ws.folder() / "pipe").c_str(), 0600), 0);

  auto all = search(ws, {{"pattern", "needle"}});
  EXPECT_EQ(paths_of(all["matches"]), (Strings{"ok.txt"}));
  EXPECT_EQ(all["files_searched"], 2);  // ok.txt and the binary file
  // Asked directly, a secret behind another name is still not searched.
  EXPECT_EQ(search(ws, {{"pattern", "needle"}, {"path", "harmless.txt"}})["matches"].size(), 0u);
  EXPECT_EQ(fs_search(ws.folder(), {{"pattern", "needle"}, {"path", "out"}}).message,
            "out: outside the folder (a link leads out of it)");
}

TEST(FsSearch, StopsAtMatchesBudgetAndFileLimit) {
  Workspace ws;
  std::string many, wide;
  for (int i = 0; i < 300; ++i) {
    many += "hit\n";
    wide += "wide " + std::string(280, 'x') + "\n";
  }
  ws.put("many.txt", many);
  ws.put("wide.txt", wide);
  auto fifty = search(ws, {{"pattern", "hit"}});
  EXPECT_EQ(fifty["matches"].size(), 50u);
  EXPECT_EQ(fifty["truncated"], true);
  EXPECT_FALSE(fifty.contains("note"));
  auto budget = search(ws, {{"pattern", "wide"}, {"max_matches", 200}});
  EXPECT_EQ(budget["truncated"], true);
  EXPECT_LT(budget["matches"].size(), 200u);
  EXPECT_LE(json_text_len(budget), kMaxResultChars);
  auto exact = search(ws, {{"pattern", "hit"}, {"max_matches", 1}, {"glob", "none"}});
  EXPECT_EQ(exact["truncated"], false);

  Workspace files;
  for (int i = 0; i < 5001; ++i)
    files.put("d/f" + std::to_string(10000 + i), "nothing\n");
  auto limited = search(files, {{"pattern", "needle"}});
  EXPECT_EQ(limited["files_searched"], 5000);
  EXPECT_EQ(limited["truncated"], true);
  EXPECT_EQ(limited["note"], "stopped after 5000 files: search a folder inside");
}

// The plain search: every file in the walk's order (sorted paths, folder by folder), every line
// matched by itself, stopped as the tool stops.
struct PlainSearch {
  Json matches;
  bool truncated = false;
  std::size_t files_searched = 0;
};

PlainSearch plain_search(const Workspace& ws, const std::string& pattern, bool regex, int max) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(ws.folder()))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), ws.folder()));
  std::sort(files.begin(), files.end());
  RE2 line_re(regex ? pattern : RE2::QuoteMeta(pattern));
  BudgetedList list(kSearchBudget);
  PlainSearch out;
  for (const auto& rel : files) {
    ++out.files_searched;
    std::size_t no = 0;
    const std::string text = ws.read(rel.string());
    for (auto line : collect_lines(text)) {
      ++no;
      if (!RE2::PartialMatch(line, line_re)) continue;
      if (list.size() >= static_cast<std::size_t>(max)) list.stop();
      if (list.stopped() || !list.push_within_budget(Json{
                                {"line", no}, {"path", rel.string()}, {"text", trim_white(line)}}))
        break;
    }
    if (list.stopped()) break;
  }
  out.truncated = list.stopped();
  out.matches = list.take();
  return out;
}

void expect_plain_answers(const Workspace& ws,
                          const std::vector<std::pair<std::string, bool>>& patterns) {
  for (const auto& [pattern, regex] : patterns) {
    for (int max : {1, 7, 50, 200}) {
      SCOPED_TRACE(pattern + " " + std::to_string(max));
      const PlainSearch plain = plain_search(ws, pattern, regex, max);
      auto got = search(ws, {{"pattern", pattern}, {"regex", regex}, {"max_matches", max}});
      EXPECT_EQ(got["matches"], plain.matches);
      EXPECT_EQ(got["truncated"], plain.truncated);
      EXPECT_EQ(got["files_searched"], plain.files_searched);
    }
  }
}

const std::vector<std::string> kSearchWords = {"alpha",      "Needle42",   "needle7",
                                               "beta gamma", "",           "foo = bar;",
                                               "FOO_BAR",    "  spaced  ", "x\ty"};

std::string random_text(std::mt19937& rng, int most_lines) {
  std::uniform_int_distribution<std::size_t> word(0, kSearchWords.size() - 1);
  std::string text;
  for (int n = std::uniform_int_distribution<int>(0, most_lines)(rng); n > 0; --n)
    text += kSearchWords[word(rng)] + " " + kSearchWords[word(rng)] + "\n";
  return text;
}

// Files are read on several threads: the answer must be the one of reading them one by one in
// order (the same files in the same order, the same caps and "truncated"), whatever the
// expression's pre-filter skips.
TEST(FsSearch, AnswersAsReadingEveryFileInOrder) {
  Workspace ws;
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> dirs(0, 5);
  for (int f = 0; f < 400; ++f) {
    const std::string d = std::to_string(dirs(rng));
    const std::string e = std::to_string(dirs(rng));
    ws.put("d" + d + "/e" + e + "/f" + std::to_string(f) + ".txt", random_text(rng, 40));
  }
  expect_plain_answers(ws, {{"needle", false},
                            {"Needle\\d+", true},
                            {"(?i)needle[0-9]", true},
                            {"foo.*bar", true},
                            {"gamma$", true},
                            {"alpha beta", false},
                            {"zz+top", true}});
}

// The walk itself runs on several threads and files are handed over a run at a time: a folder
// of many runs, files on either side of a subfolder in one folder (the names interleave), long
// chains of folders and empty ones must still come out in the walk's order.
TEST(FsSearch, AnswersInTheWalksOrderAcrossFoldersAndRuns) {
  Workspace ws;
  std::mt19937 rng(5);
  std::function<void(const std::string&, int)> make = [&](const std::string& prefix, int depth) {
    const int entries = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < entries; ++i) {
      const std::string name = prefix + (i < 10 ? "n0" : "n") + std::to_string(i);
      if (depth < 4 && std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
        make(name + "/", depth + 1);
      } else {
        const std::string text = random_text(rng, 12);
        ws.put(name + ".txt", text);
      }
    }
  };
  make("", 0);
  for (int i = 0; i < 70; ++i)
    ws.put("n05/wide/f" + std::to_string(100 + i) + ".txt", random_text(rng, 6));
  ws.put("n05/deep/a/b/c/d/e/f/g/h.txt", "needle7 at the bottom\n");
  fs::create_directories(ws.folder() / "n05/empty/inside");
  expect_plain_answers(ws, {{"needle", false},
                            {"Needle\\d+", true},
                            {"(?i)needle[0-9]", true},
                            {"gamma$", true},
                            {"zz+top", true}});
}

// The pre-filter looks for the expression's texts many bytes at a time: a text at any offset
// (across the blocks it compares at once), in capitals, written with KELVIN SIGN, at a file's very
// end, or among more first bytes than it compares at once must still be found.
TEST(FsSearch, ThePreFilterFindsItsTextsAnywhere) {
  Workspace ws;
  const std::vector<std::string> words = {"Needle7", "NEEDLE7", "zeta",
                                          "Omega",   "rho",     "\u212Aappa"};
  for (int at = 0; at < 40; ++at)
    for (std::size_t w = 0; w < words.size(); ++w) {
      const std::string name = "w" + std::to_string(w) + "-" + std::to_string(100 + at);
      ws.put(name + ".txt", std::string(static_cast<std::size_t>(at), '.') + words[w] + " x\n");
      ws.put(name + "-end.txt", std::string(static_cast<std::size_t>(at), '-') + words[w]);
    }
  expect_plain_answers(ws, {{"Needle\\d", true},
                            {"(?i)needle7", true},
                            {"zeta$", true},
                            // Twenty first bytes: more than are compared at once.
                            {"(alpha|beta|gamma|delta|epsilon|zeta|kappa|omega|sigma|rho) x", true},
                            {"(?i)(alpha|beta|gamma|delta|epsilon|kappa|omega|sigma|rho)$", true},
                            // Seven first letters, compared in either case at once.
                            {"(?i)(alpha|beta|gamma|delta|epsilon|zeta|omega)", true},
                            {"(?i)(kappa|zeta|omega) x", true}});
}

// More files than a search reads, over many folders: exactly the first 5000 of the walk are
// read, however far ahead the threads listed.
TEST(FsSearch, ReadsTheFirstFiveThousandFilesOfTheWalkAcrossFolders) {
  Workspace ws;
  for (int d = 0; d < 60; ++d)
    for (int f = 0; f < 90; ++f)
      ws.put("d" + std::to_string(10 + d) + "/f" + std::to_string(10 + f) + ".txt", "x\n");
  // The 5000th file of the walk and the 5001st.
  ws.put("d65/f59.txt", "needle\n");
  ws.put("d65/f60.txt", "needle\n");
  auto limited = search(ws, {{"pattern", "needle"}});
  EXPECT_EQ(paths_of(limited["matches"]), (Strings{"d65/f59.txt"}));
  EXPECT_EQ(limited["files_searched"], 5000);
  EXPECT_EQ(limited["truncated"], true);
  EXPECT_EQ(limited["note"], "stopped after 5000 files: search a folder inside");
}

// The pre-filter looks for the expression's texts in the file folded as the engine folds them:
// a letter outside ASCII that the engine takes for an ASCII one (KELVIN SIGN for "k", LONG S for
// "s") used to hide its line, so "(?i)kelvin" found nothing in "temp 5 \u212Aelvin". Letters that
// fold to other letters, or to none, and texts of many scripts must answer as each line matched by
// itself does, case-sensitive or not, literal or not, with few texts or more than 64.
TEST(FsSearch, ThePreFilterAnswersAsTheExpressionOverAnyText) {
  Workspace ws;
  const std::vector<std::string> lines = {
      "temp 5 \u212Aelvin",
      "temp 6 Kelvin",
      "temp 7 kelvin",
      "\u017Fymbol table",
      "Symbol table",
      "symbol table",
      "stra\u00DFe",
      "STRA\u1E9EE",
      "STRASSE",
      "\u0130stanbul",
      "\u0131stanbul",
      "Istanbul",
      "caf\u00E9 au lait",
      "CAF\u00C9 AU LAIT",
      "\U0001F600 smile",
      "\U0001F600 SMILE",
      "\u6F22\u5B57 kanji",
      "\u03A3\u039F\u03A6\u038A\u0391",
      "\u03C3\u03BF\u03C6\u03AF\u03B1",
      "\u212B ngstrom",
      "\u00C5 ngstrom",
      "\u01C5ungla",
      "\uFB01le name",
      "\u0420\u0423\u0421\u0421\u041A\u0418\u0419 \u044F\u0437\u044B\u043A",
  };
  // Each line in a file of its own, and all of them in one, between lines of ASCII text.
  std::string all;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ws.put("one/l" + std::to_string(100 + i) + ".txt", "plain\n" + lines[i] + "\nplain\n");
    all += "plain text\n" + lines[i] + "\n";
  }
  ws.put("all.txt", all);
  // The letters outside ASCII that the engine folds into ASCII ones, whatever its tables say,
  // each in a word of its own.
  RE2 ascii_letter("(?i)[a-z]");
  std::vector<std::pair<std::string, bool>> patterns;
  for (char32_t r = 0x80; r <= 0x10FFFF; ++r) {
    if (r >= 0xD800 && r < 0xE000) continue;
    std::string letter;
    if (r < 0x800) {
      letter = {static_cast<char>(0xC0 | r >> 6), static_cast<char>(0x80 | (r & 0x3F))};
    } else if (r < 0x10000) {
      letter = {static_cast<char>(0xE0 | r >> 12), static_cast<char>(0x80 | (r >> 6 & 0x3F)),
                static_cast<char>(0x80 | (r & 0x3F))};
    } else {
      letter = {static_cast<char>(0xF0 | r >> 18), static_cast<char>(0x80 | (r >> 12 & 0x3F)),
                static_cast<char>(0x80 | (r >> 6 & 0x3F)), static_cast<char>(0x80 | (r & 0x3F))};
    }
    if (!RE2::FullMatch(letter, ascii_letter)) continue;
    const std::string word = "qx" + letter + "word";
    ws.put("folds/" + std::to_string(static_cast<std::uint32_t>(r)) + ".txt", "a " + word + "\n");
    patterns.push_back({word, true});
    for (char c = 'a'; c <= 'z'; ++c)
      if (RE2::FullMatch(letter, "(?i)" + std::string(1, c)))
        patterns.push_back({"(?i)QX" + std::string(1, c) + "WORD", true});
  }
  EXPECT_GE(patterns.size(), 4u);  // at least KELVIN SIGN and LONG S, each both ways

  std::string many = "(?i)(kelvin";
  for (int i = 100; i < 170; ++i)
    many += "|w" + std::to_string(i) + "x";
  many += ")";
  const std::vector<std::string> regexes = {
      "(?i)kelvin",
      "kelvin",
      "\\x{212A}elvin",
      "(?i)symbol",
      "(?i)SYMBOL TABLE",
      "symbol",
      "(?i)stra\u00DFe",
      "(?i)STRASSE",
      "(?i)stra\\x{1E9E}e",
      "(?i)istanbul",
      "\u0130stanbul",
      "(?i)\u0131stanbul",
      "(?i)CAF\u00C9 au",
      "caf\u00E9",
      "(?i)\u03C3\u03BF\u03C6\u03AF\u03B1",
      "(?i)\U0001F600 smile",
      "\u6F22\u5B57",
      "(?i)\u00E5 ngstrom",
      "(?i)\u01C6ungla",
      "(?i)\uFB01LE",
      "(?i)\u0440\u0443\u0441\u0441\u043A\u0438\u0439",
      "(?i)k[aeiou]lvin",
      "(?i)(kelvin|symbol)",
      many,
  };
  const std::vector<std::string> literals = {"\u212Aelvin", "kelvin", "\u017Fymbol", "STRA\u1E9EE",
                                             "\U0001F600 smile"};
  for (const auto& p : regexes)
    patterns.push_back({p, true});
  for (const auto& p : literals)
    patterns.push_back({p, false});
  expect_plain_answers(ws, patterns);
}

// Lowers this process's soft limit on open files (a desktop session's is 1,024) for a scope.
class OpenFilesLimit {
 public:
  explicit OpenFilesLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~OpenFilesLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  OpenFilesLimit(const OpenFilesLimit&) = delete;
  OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;

 private:
  rlimit saved_{};
};

// Every descriptor the limit leaves free but `spare`, as other parts of the program would hold
// them, until released.
class HeldDescriptors {
 public:
  explicit HeldDescriptors(std::size_t spare) {
    os::UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (int fd; (fd = ::fcntl(null.get(), F_DUPFD_CLOEXEC, 0)) >= 0;)
      fds_.emplace_back(fd);
    EXPECT_EQ(errno, EMFILE);
    fds_.push_back(std::move(null));
    for (; spare > 0 && !fds_.empty(); --spare)
      fds_.pop_back();
  }
  void release() { fds_.clear(); }

 private:
  std::vector<os::UniqueFd> fds_;
};

// Trees of far more folders than a process may hold open at once.
void sibling_folders(const Workspace& ws, int folders) {
  for (int d = 0; d < folders; ++d)
    ws.put("s" + std::to_string(10000 + d) + "/f.txt", "x " + std::to_string(d) + "\n");
  ws.put("s" + std::to_string(10000 + folders - 1) + "/g.txt", "needle7 at the end\n");
}

void folder_chain(const Workspace& ws, int depth) {
  std::string path;
  for (int d = 0; d < depth; ++d) {
    path += "d/";
    ws.put(path + "f.txt", "x " + std::to_string(d) + "\n");
  }
  ws.put(path + "z/g.txt", "needle7 at the bottom\n");
}

// Groups of folders of a few files each, with chains and files beside the folders.
void folder_mix(const Workspace& ws, int groups, int per_group) {
  for (int g = 0; g < groups; ++g) {
    const std::string group = "g" + std::to_string(100 + g) + "/";
    ws.put(group + "index.txt", "needle7 group " + std::to_string(g) + "\n");
    for (int d = 0; d < per_group; ++d) {
      const std::string sub = group + "p" + std::to_string(100 + d) + "/";
      ws.put(sub + "a.txt", "alpha\n");
      ws.put(sub + "b.txt", "beta gamma\n");
      if (d % 10 == 0) ws.put(sub + "x/y/z.txt", "needle7 deep\n");
    }
  }
}

// The walk used to keep every listed folder open until its turn: with more folders than the
// limit on open files allows, folders and files were left out without a word (3,000 sibling
// folders gave 1 file searched) and `truncated` stayed false. Every file must be searched, under
// a low limit and under a desktop session's 1,024.
TEST(FsSearch, FindsEveryFileWhenFoldersOutnumberTheOpenFilesLimit) {
  struct Case {
    std::string tree;
    std::function<void(const Workspace&)> make;
    std::vector<rlim_t> limits;
  };
  const Case cases[] = {
      {"3,000 sibling folders", [](const Workspace& ws) { sibling_folders(ws, 3000); }, {64, 1024}},
      {"a chain 300 folders deep", [](const Workspace& ws) { folder_chain(ws, 300); }, {64}},
      {"1,960 folders in 40 groups",
       [](const Workspace& ws) { folder_mix(ws, 40, 40); },
       {128, 1024}},
  };
  const std::vector<std::pair<std::string, bool>> patterns = {{"needle7", false},
                                                              {"ne+dle\\d", true}};
  for (const auto& c : cases) {
    Workspace ws;
    c.make(ws);
    std::vector<PlainSearch> plain;
    for (const auto& [pattern, regex] : patterns)
      plain.push_back(plain_search(ws, pattern, regex, 200));
    for (rlim_t soft : c.limits) {
      SCOPED_TRACE(c.tree + " under " + std::to_string(soft));
      OpenFilesLimit limit(soft);
      // The program's other opens (a state file, a connection) still find descriptors meanwhile.
      std::atomic<int> others_refused = 0;
      std::jthread others([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
          os::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
          if (!fd && is_descriptor_shortage(errno)) ++others_refused;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
      for (std::size_t i = 0; i < patterns.size(); ++i) {
        auto got = search(
            ws,
            {{"pattern", patterns[i].first}, {"regex", patterns[i].second}, {"max_matches", 200}});
        EXPECT_EQ(got["files_searched"], plain[i].files_searched);
        EXPECT_EQ(got["matches"], plain[i].matches);
        EXPECT_EQ(got["truncated"], plain[i].truncated);
      }
      others.request_stop();
      others.join();
      EXPECT_EQ(others_refused, 0);
    }
  }
}

// Folders with 200-byte names, so deep that their paths pass the PATH_MAX bytes a path may
// have, a file in the deepest; made and removed a folder at a time (a path can't name them).
class DeepChain {
 public:
  DeepChain(const fs::path& base, int depth, std::string_view text) : depth_(depth) {
    const std::string name(200, 'd');
    os::UniqueFd at(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int d = 0; d < depth; ++d) {
      EXPECT_EQ(::mkdirat(at.get(), name.c_str(), 0700), 0);
      at = os::UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      rel_ += name + "/";
    }
    os::UniqueFd file(::openat(at.get(), "g.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(os::write_all(file.get(), text.data(), text.size()), 0);
    rel_ += "g.txt";
    base_ = base;
  }
  ~DeepChain() {
    const std::string name(200, 'd');
    for (int left = depth_; left > 0; --left) {
      os::UniqueFd at(::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      for (int d = 0; d + 1 < left; ++d)
        at = os::UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (left == depth_) {
        os::UniqueFd last(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ::unlinkat(last.get(), "g.txt", 0);
      }
      ::unlinkat(at.get(), name.c_str(), AT_REMOVEDIR);
    }
  }
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;

  const std::string& file() const { return rel_; }  // its path beneath the base

 private:
  fs::path base_;
  int depth_;
  std::string rel_;
};

// The walk used to hold every folder on the way open; it opens folders by their paths now, a
// piece at a time where a path is longer than the system takes, and still reaches every depth.
TEST(FsSearch, SearchesFoldersDeeperThanAPathMayName) {
  Workspace ws;
  ws.put("a.txt", "needle7 on top\n");
  DeepChain chain(ws.folder(), 24, "needle7 at the bottom\n");
  ASSERT_GT(chain.file().size(), static_cast<std::size_t>(PATH_MAX));
  auto got = search(ws, {{"pattern", "needle7"}});
  EXPECT_EQ(paths_of(got["matches"]), (Strings{"a.txt", chain.file()}));
  EXPECT_EQ(got["files_searched"], 2);
}

// Other parts of the program hold descriptors too. When none is free the search waits for them
// instead of taking a file it could not open for one it cannot read: it used to fail at once,
// or leave files out. When they never come back it says so instead of answering without them.
TEST(FsSearch, WaitsForDescriptorsAndFailsWhenNoneComeBack) {
  Workspace ws;
  folder_mix(ws, 10, 20);
  const PlainSearch plain = plain_search(ws, "needle7", false, 200);
  const Json args = {{"pattern", "needle7"}, {"max_matches", 200}};
  OpenFilesLimit limit(64);
  {
    SCOPED_TRACE("given back while the search waits");
    HeldDescriptors held(0);
    std::jthread giver([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      held.release();
    });
    auto got = search(ws, args);
    EXPECT_EQ(got["files_searched"], plain.files_searched);
    EXPECT_EQ(got["matches"], plain.matches);
  }
  {
    SCOPED_TRACE("too few for every thread at once");
    HeldDescriptors held(3);
    auto got = search(ws, args);
    EXPECT_EQ(got["files_searched"], plain.files_searched);
    EXPECT_EQ(got["matches"], plain.matches);
  }
  const WalkOptions short_wait{.descriptor_wait = std::chrono::milliseconds(500)};
  {
    SCOPED_TRACE("none for the folder itself");
    HeldDescriptors held(0);
    auto got = fs_search(ws.folder(), args, short_wait);
    EXPECT_EQ(got.kind, CallOutcome::Kind::failed);
    EXPECT_EQ(got.message, ".: " + os::errno_text(EMFILE));
  }
  {
    // Two: the folder searched and one more, while a folder deeper than a path may name is
    // opened with two at once.
    SCOPED_TRACE("never enough for a folder inside");
    Workspace deep;
    deep.put("a.txt", "needle7\n");
    DeepChain chain(deep.folder(), 24, "needle7\n");
    HeldDescriptors held(2);
    auto got = fs_search(deep.folder(), args, short_wait);
    held.release();
    EXPECT_EQ(got.kind, CallOutcome::Kind::failed);
    EXPECT_TRUE(got.message.starts_with("search: " + std::string(200, 'd')) &&
                got.message.ends_with(": " + os::errno_text(EMFILE)))
        << got.message;
  }
}

// A listing's folder that could not be read for lack of descriptors was left out as an unreadable
// one, so the answer looked whole without its entries.
TEST(FsList, WaitsForDescriptorsAndFailsWhenNoneComeBack) {
  Workspace ws;
  ws.put("a/b/c.txt", "");
  ws.put("d.txt", "");
  const Json args = {{"depth", 3}};
  const auto whole = fs_list(ws.folder(), args);
  ASSERT_TRUE(whole.is_ok()) << whole.message;
  ASSERT_EQ(paths_of(whole.value["entries"]), (Strings{"a", "a/b", "a/b/c.txt", "d.txt"}));
  OpenFilesLimit limit(64);
  {
    SCOPED_TRACE("given back while the listing waits");
    HeldDescriptors held(0);
    std::jthread giver([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      held.release();
    });
    auto got = fs_list(ws.folder(), args);
    ASSERT_TRUE(got.is_ok()) << got.message;
    EXPECT_EQ(got.value, whole.value);
  }
  const WalkOptions short_wait{.descriptor_wait = std::chrono::milliseconds(300)};
  {
    SCOPED_TRACE("none for the folder itself");
    HeldDescriptors held(0);
    auto got = fs_list(ws.folder(), args, short_wait);
    EXPECT_EQ(got.kind, CallOutcome::Kind::failed);
    EXPECT_EQ(got.message, ".: " + os::errno_text(EMFILE));
  }
  {
    // Two: the folder listed and one more, so the folder inside opens but can't be read.
    SCOPED_TRACE("never enough for a folder inside");
    HeldDescriptors held(2);
    auto got = fs_list(ws.folder(), args, short_wait);
    held.release();
    EXPECT_EQ(got.kind, CallOutcome::Kind::failed);
    EXPECT_EQ(got.message, "list: a: " + os::errno_text(EMFILE));
  }
}

TEST(ListFolderTask, GivesTheListingOrItsText) {
  Workspace ws;
  ws.put("a/b", "");
  auto tree = list_folder_task(ws.folder(), "a");
  ASSERT_TRUE(tree);
  EXPECT_EQ(paths_of((*tree)["entries"]), (Strings{"a/b"}));
  EXPECT_EQ(list_folder_task(ws.folder(), "../x").error(),
            "../x: outside the folder ('..' is not allowed)");
}

}  // namespace
}  // namespace larkspur::tools
