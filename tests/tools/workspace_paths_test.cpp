/*
 * Covers the two stages a path argument goes through. normalize_path works on the text alone and
 * gives plain parts or a refusal; resolve_in_folder then follows links on disk and checks that the
 * result is still inside the folder. The remaining tests cover the helpers for containment,
 * relative paths and size-limited lists.
 */
#include "tools/workspace_paths.hpp"

#include <gtest/gtest.h>

#include "tools/tool_text.hpp"
#include "workspace_fixture.hpp"

namespace larkspur::tools {
namespace {

using test::Workspace;

TEST(NormalizePath, KeepsPlainPartsAndRefusesEscapes) {
  struct Case {
    std::string text;
    std::string result;  // display path, or the refusal
  };
  std::string long_ok(500, 'x');
  // 500 two-byte characters are 1000 bytes and still pass, so the limit counts characters, not
  // bytes.
  std::string long_multibyte;
  for (int i = 0; i < 500; ++i)
    long_multibyte += "\xC3\xA9";
  // Only a part that is exactly ".." is refused: "..foo" and "..." are ordinary names. In
  // "a\b/../.." the backslash is reported, not the "..", so that check comes first. The refusal
  // for 501 characters leaves out the path, unlike the others.
  const Case cases[] = {
      // valid
      {"", "."},
      {".", "."},
      {"src//lib/./x.ts/", "src/lib/x.ts"},
      {"..foo/...", "..foo/..."},
      {".gitattributes", ".gitattributes"},
      {long_ok, long_ok},
      {long_multibyte, long_multibyte},
      // hostile
      {"../x", "../x: outside the folder ('..' is not allowed)"},
      {"a/../b", "a/../b: outside the folder ('..' is not allowed)"},
      {"a/..", "a/..: outside the folder ('..' is not allowed)"},
      {".GIT/config", ".GIT/config: git's own files are not readable"},
      {"sub/.Git", "sub/.Git: git's own files are not readable"},
      {"C:/x", "C:/x: outside the folder (paths are relative to it)"},
      {"c:x", "c:x: outside the folder (paths are relative to it)"},
      {"/etc", "/etc: outside the folder (paths are relative to it)"},
      {"~/x", "~/x: outside the folder (paths are relative to it)"},
      {"~x", "~x: outside the folder (paths are relative to it)"},
      {"a\\b/../..", "a\\b/../..: a path relative to the folder, with forward slashes"},
      {std::string("a\0b", 3),
       std::string("a\0b", 3) + ": a path relative to the folder, with forward slashes"},
      {std::string(501, 'x'), "a path of at most 500 characters"},
  };
  for (const auto& c : cases) {
    // Cut to 40 bytes so that the 500-character cases don't flood the output of a failure.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto parts = normalize_path(c.text);
    if (parts) {
      EXPECT_EQ(display_path(*parts), c.result);
    } else {
      EXPECT_EQ(parts.error().kind, CallOutcome::Kind::refused);
      EXPECT_EQ(parts.error().message, c.result);
    }
  }
}

TEST(ResolveInFolder, FollowsLinksOnlyWithinTheFolder) {
  Workspace ws;
  ws.put("src/a.txt", "a");
  ws.put(".git/config", "x");
  ws.put_outside("secret.txt", "s");
  ws.link("inside", ws.folder() / "src");
  ws.link("out", ws.outside());
  ws.link("deep/out", ws.outside() / "secret.txt");  // a link in a deeper part
  ws.link("togit", ws.folder() / ".git");

  // Empty text means the folder itself and is shown as ".".
  auto self = resolve_in_folder(ws.folder(), "");
  ASSERT_TRUE(self);
  EXPECT_EQ(self->canonical, ws.folder());
  EXPECT_EQ(self->display, ".");

  auto in = resolve_in_folder(ws.folder(), "inside/a.txt");
  ASSERT_TRUE(in);
  // The two results serve different ends: canonical has the link replaced by its target src, while
  // display keeps the name the caller used.
  EXPECT_EQ(in->canonical, ws.folder() / "src/a.txt");
  EXPECT_EQ(in->display, "inside/a.txt");

  struct Case {
    std::string text;
    CallOutcome::Kind kind;
    std::string message;
  };
  // A link is judged by where it leads: togit stays inside the folder but is refused because it
  // reaches .git. A missing file is a failure rather than a refusal, and its message shows the
  // normalized path, src/nope for src/./nope.
  const Case cases[] = {
      {"out/secret.txt", CallOutcome::Kind::refused,
       "out/secret.txt: outside the folder (a link leads out of it)"},
      {"out", CallOutcome::Kind::refused, "out: outside the folder (a link leads out of it)"},
      {"deep/out", CallOutcome::Kind::refused,
       "deep/out: outside the folder (a link leads out of it)"},
      {"togit/config", CallOutcome::Kind::refused,
       "togit/config: git's own files are not readable"},
      {"src/./nope", CallOutcome::Kind::failed, "no such file or folder: src/nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = resolve_in_folder(ws.folder(), c.text);
    // Must stop the test here, since error() may be read only when there is no value.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(ResolveInFolder, ComparesComponentsNotTextPrefixes) {
  Workspace ws;
  // The name begins with the workspace's own name, "ws", so a plain text prefix test would take
  // this sibling for a part of the folder.
  fs::create_directories(ws.root() / "ws-other");
  ws.link("sib", ws.root() / "ws-other");
  auto r = resolve_in_folder(ws.folder(), "sib");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "sib: outside the folder (a link leads out of it)");
  EXPECT_TRUE(is_within("/a/b", "/a/b"));
  EXPECT_TRUE(is_within("/a/b", "/a/b/c"));
  EXPECT_FALSE(is_within("/a/b", "/a/bc"));
  EXPECT_FALSE(is_within("/a/b", "/a"));
}

TEST(RelativeSlashPath, EmptyForTheBaseAndForOutside) {
  // The base and a path outside it both give an empty string, so a caller can't tell them apart by
  // the result.
  EXPECT_EQ(relative_slash_path("/w", "/w/a/b.txt"), "a/b.txt");
  EXPECT_EQ(relative_slash_path("/w", "/w"), "");
  EXPECT_EQ(relative_slash_path("/w", "/x/a"), "");
  // A name that isn't valid UTF-8 comes out with the replacement character in place of the bad
  // byte.
  EXPECT_EQ(relative_slash_path("/w", "/w/\xFF"), "\xEF\xBF\xBD");
}

TEST(BudgetedList, StopsForGoodAtTheFirstValueThatDoesNotFit) {
  // The text takes 8 characters with its quotes and 2 more are charged per value, so a budget of
  // 10 is used up exactly and even null no longer fits.
  BudgetedList small(10);
  EXPECT_TRUE(small.push_within_budget(Json("abcdef")));  // 8 + 2
  EXPECT_EQ(small.budget_left(), 0u);
  EXPECT_FALSE(small.push_within_budget(Json(nullptr)));
  EXPECT_TRUE(small.stopped());

  BudgetedList list(100);
  // 118 letters need 122 of the 100. "ab" would need only 6, but is turned away too, because the
  // first value that doesn't fit closes the list.
  EXPECT_FALSE(list.push_within_budget(Json(std::string(118, 'x'))));
  EXPECT_FALSE(list.push_within_budget(Json("ab")));
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
}  // namespace larkspur::tools
