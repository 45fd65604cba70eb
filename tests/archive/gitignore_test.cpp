/*
 * Holds the ignore-file matcher to git's own answers on a real tree, then checks by hand how
 * nested ignore files override each other. The first test uses one set of ignore texts twice:
 * written to disk for git to read, and parsed in memory onto a stack for our verdict. Paths go to
 * both sides as text relative to the repository, and the two results are joined on that text. The
 * stack must be filled from the root folder inward, since later entries take precedence.
 */
#include "archive/gitignore.hpp"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "archive/corpus.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::archive {
namespace {

namespace fs = std::filesystem;
using Verdict = GitignoreMatcher::Verdict;
using test::command_output;

// Makes the parent folders first, so nested paths can be written in any order. The default is an
// empty file, which is enough where only the name counts.
void put(const fs::path& p, std::string_view bytes = "") {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

// git itself is the reference: every path whose folders are not ignored is asked of both.
TEST(Gitignore, AnswersAsGitDoes) {
  test::TempDir tmp;
  const fs::path repo = tmp / "repo";
  // Keys are paths relative to the repository, the same form the lookup in ours builds. The texts
  // hold edge cases on purpose: an escaped trailing space beside plain trailing spaces, a CRLF
  // line end, an unclosed bracket and a lone exclamation mark.
  const std::map<std::string, std::string> ignores = {
      {".gitignore",
       "# a comment\n"
       "*.log\n"
       "!keep.log\n"
       "/root-only.txt\n"
       "build/\n"
       "doc/*.txt\n"
       "doc/**/*.pdf\n"
       "**/tmp\n"
       "vendor/**\n"
       "\\#hash\n"
       "\\!bang\n"
       "trail\\ \n"
       "spaces   \n"
       "[abc].c\n"
       "[!x]y.c\n"
       "[a-c]?.md\n"
       "[[:digit:]]*.num\n"
       "foo/**/bar\n"
       "crlf.o\r\n"
       "x[\n"
       "!\n"
       "*.BIG\n"
       "star*\n"
       "q?.z\n"},
      {"sub/.gitignore", "local.txt\n/anchored.txt\n../up.txt\n!/keep.log\nnested/\n"},
      {"sub/deeper/.gitignore", "!local.txt\n*.c\n"},
  };
  const std::vector<std::string> files = {"a.log",
                                          "keep.log",
                                          "root-only.txt",
                                          "sub/root-only.txt",
                                          "build/x",
                                          "src/build/y",
                                          "doc/a.txt",
                                          "doc/deep/a.txt",
                                          "doc/x/y/z.pdf",
                                          "doc/z.pdf",
                                          "tmp/t",
                                          "deep/er/tmp",
                                          "vendor/v/w",
                                          "vendorx",
                                          "#hash",
                                          "!bang",
                                          "trail ",
                                          "trail",
                                          "spaces",
                                          "a.c",
                                          "d.c",
                                          "zy.c",
                                          "xy.c",
                                          "b1.md",
                                          "bb.md",
                                          "d1.md",
                                          "7.num",
                                          "x.num",
                                          "foo/bar",
                                          "foo/a/b/bar",
                                          "foo/barx",
                                          "crlf.o",
                                          "x[",
                                          "file.big",
                                          "file.BIG",
                                          "starry",
                                          "st",
                                          "qa.z",
                                          "qab.z",
                                          "sub/local.txt",
                                          "sub/anchored.txt",
                                          "sub/x/anchored.txt",
                                          "up.txt",
                                          "sub/keep.log",
                                          "sub/nested/n",
                                          "sub/deeper/local.txt",
                                          "sub/deeper/k.c",
                                          "sub/deeper/q.log",
                                          "notes/readme.md"};
  for (const auto& [rel, text] : ignores)
    put(repo / rel, text);
  for (const auto& rel : files)
    put(repo / rel);
  // Error output is folded in, so a warning from git fails the test here and not later as a
  // puzzling mismatch.
  ASSERT_EQ(command_output("git -C '" + repo.string() + "' init -q 2>&1"), "");

  // Every path below the repository, folders too, with whether it is a folder.
  std::vector<std::pair<std::string, bool>> paths;
  for (auto it = fs::recursive_directory_iterator(repo); it != fs::end(it); ++it) {
    std::string rel = fs::relative(it->path(), repo).string();
    // The test is for the whole name or the name with a slash, so .gitignore is still collected.
    // Turning off the pending recursion keeps the walk out of git's own folder.
    if (rel == ".git" || rel.starts_with(".git/")) {
      it.disable_recursion_pending();
      continue;
    }
    paths.emplace_back(rel, it->is_directory());
  }
  // Builds a fresh stack for one path: the root's ignore file, then that of each folder above it.
  // For sub/deeper/k.c the folders tried are the root, sub and sub/deeper. A whitelist verdict and
  // no match at all both come out as false.
  auto ours = [&](const std::string& rel, bool is_folder) {
    GitignoreStack stack;
    std::string folder;
    auto add = [&](const std::string& f) {
      auto it = ignores.find(f.empty() ? ".gitignore" : f + "/.gitignore");
      if (it != ignores.end()) stack.push(f, GitignoreMatcher::parse(it->second));
    };
    add("");
    // Stops at the last slash, so a folder's own ignore file is not consulted about the folder
    // itself.
    for (std::size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
      add(rel.substr(0, at));
    return stack.match(rel, is_folder) == Verdict::ignore;
  };
  // Paths inside an ignored folder are never asked: the walk does not go there.
  std::vector<std::pair<std::string, bool>> asked;
  for (const auto& [rel, dir] : paths) {
    bool under_ignored = false;
    // Tests the folders above the path, not the path. For sub/nested/n the second step finds
    // sub/nested ignored and drops the file, while sub/nested itself is still asked, so a wrong
    // verdict on it would show.
    for (std::size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
      under_ignored = under_ignored || ours(rel.substr(0, at), true);
    if (!under_ignored) asked.emplace_back(rel, dir);
  }
  std::string input;
  // The trailing slash marks a folder for git and is taken off again when the answer is read, so
  // that both sides use the same key.
  for (const auto& [rel, dir] : asked)
    input += rel + (dir ? "/" : "") + "\n";
  put(tmp / "paths", input);
  // With -v and -n git prints a line for matched and unmatched paths alike, and --no-index keeps
  // the index out of the decision. The list of paths lies beside the repository, not in it.
  std::string out =
      command_output("cd '" + repo.string() + "' && git check-ignore --no-index -v -n --stdin < '" +
                     (tmp / "paths").string() + "'");
  std::istringstream lines(out);
  std::map<std::string, bool> git;
  for (std::string line; std::getline(lines, line);) {
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string source = line.substr(0, tab);
    std::string path = line.substr(tab + 1);
    if (path.ends_with('/')) path.pop_back();
    // The part before the tab is file, line number and pattern, split by colons. Counting two
    // colons from the front leaves a pattern such as [[:digit:]]*.num whole. An unmatched path has
    // all three parts empty.
    std::string pattern = source.substr(source.find(':', source.find(':') + 1) + 1);
    // A pattern that starts with an exclamation mark re-includes the path. The escaped \!bang
    // starts with a backslash and so counts as ignoring.
    git[path] = !pattern.empty() && pattern[0] != '!';
  }
  // Also guards the last loop, where looking up a path git did not report would quietly insert
  // false.
  ASSERT_EQ(git.size(), asked.size());
  std::size_t ignored = 0;
  for (const auto& [path, yes] : git)
    ignored += yes;
  ASSERT_GT(ignored, 20u);  // both answers are well represented
  ASSERT_GT(asked.size() - ignored, 20u);
  for (const auto& [rel, dir] : asked) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(ours(rel, dir), git[rel]);
  }
}

// For a/keep.txt the inner file's exception wins over *.txt, while a/other.txt finds no match
// there and falls back to the outer file.
TEST(Gitignore, TheInnermostAnswerDecides) {
  GitignoreStack stack;
  stack.push("", GitignoreMatcher::parse("*.txt\n"));
  stack.push("a", GitignoreMatcher::parse("!keep.txt\n"));
  EXPECT_EQ(stack.match("x.txt", false), Verdict::ignore);
  EXPECT_EQ(stack.match("a/keep.txt", false), Verdict::whitelist);
  EXPECT_EQ(stack.match("a/other.txt", false), Verdict::ignore);
  EXPECT_EQ(stack.match("ab/keep.txt", false), Verdict::ignore)
      << "\"a\" is not a prefix of \"ab\"";
  // With the inner file gone, the same path falls under *.txt again.
  stack.pop();
  EXPECT_EQ(stack.match("a/keep.txt", false), Verdict::ignore);
}

}  // namespace
}  // namespace larkspur::archive
