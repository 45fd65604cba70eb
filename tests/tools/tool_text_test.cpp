/*
 * Checks the text helpers on literal inputs, with no workspace: measuring JSON as written, cutting
 * text, splitting lines, repairing UTF-8 and trimming. Lengths count characters rather than bytes,
 * so the cases mix one-byte and multibyte text.
 */
#include "tools/tool_text.hpp"

#include <gtest/gtest.h>

namespace larkspur::tools {
namespace {

TEST(JsonTextLen, CountsCharactersAsWrittenWithSpaces) {
  struct Case {
    Json value;
    std::size_t len;
  };
  // The count includes a space after each colon and comma. {"a": [1, true, null]} is 6 characters
  // up to the bracket, 15 for the array and 1 for the closing brace: 22.
  const Case cases[] = {
      {Json(nullptr), 4},
      {Json(true), 4},
      {Json(false), 5},
      {Json(-12), 3},
      {Json(2.5), 3},
      {Json::array(), 2},
      {Json::object(), 2},
      {Json{{"a", Json::array({1, true, nullptr})}}, 22},
      {Json("\xC3\xA9\n"), 5},         // é is one character, a line feed two
      {Json(std::string("\x01")), 8},  // other controls are \u0001
      {Json("\"\\\t"), 8},
      {Json{{"k", 1}, {"l", 2}}, 2 + 3 + 2 + 1 + 2 + 3 + 2 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(json_text_len(c.value), c.len);
  }
}

TEST(CutText, CutsWholeCharactersWithANote) {
  // The limit covers the kept text only; the note is added on top.
  EXPECT_EQ(cut_text("abcdef", 4), "abcd… [cut: 2 more characters]");
  EXPECT_EQ(cut_text("abcdef", 6), "abcdef");
  EXPECT_EQ(cut_text("\xC3\xA9\xC3\xA9\xC3\xA9", 1), "\xC3\xA9… [cut: 2 more characters]");
}

TEST(CollectLines, SplitsAfterLineFeeds) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(collect_lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(collect_lines("a\n\nb"), (V{"a", "", "b"}));
  // Empty text has no lines, while a lone line feed ends one empty line.
  EXPECT_EQ(collect_lines(""), V{});
  EXPECT_EQ(collect_lines("\n"), V{""});
}

TEST(LossyUtf8, ReplacesEachBadSubpartOnce) {
  EXPECT_EQ(lossy_utf8("ok"), "ok");
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one bad subpart; a lone continuation byte is one more.
  EXPECT_EQ(lossy_utf8("\xE2\x82"
                       "\x80\x80"),
            "\xE2\x82\x80\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xE2\x82"
                       "x"),
            "\xEF\xBF\xBDx");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // no surrogates
  std::string storage;
  std::string valid = std::string(40, 'x') + "\xC3\xA9";
  // Equal data pointers show that valid text is viewed in place and not copied into storage, so
  // the input must outlive the view.
  EXPECT_EQ(lossy_utf8_view(valid, storage).data(), valid.data());
}

TEST(TrimWhite, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white("  \t x y \xC2\xA0\xE3\x80\x80"), "x y");
  EXPECT_EQ(trim_white(" \n "), "");
  EXPECT_EQ(trim_white("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace larkspur::tools
