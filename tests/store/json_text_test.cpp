#include "store/json_text.hpp"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/utf8.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::store {
namespace {

using Json = nlohmann::json;
using namespace std::string_literals;

// The plain way: a value written out by the JSON library.
std::string dumped(std::string_view text) {
  return Json(std::string(text)).dump();
}

std::string written(std::string_view text) {
  std::string out = "x";  // appended to what is there
  append_json_string(text, out);
  return out.substr(1);
}

// Random bytes of every kind: control characters and NULs, quotes and backslashes, ASCII, valid
// and broken multi-byte sequences, in runs long enough for the many-bytes-at-once paths.
std::string random_bytes(std::mt19937& rng) {
  static const std::string pieces[] = {"a",
                                       "plain ascii text ",
                                       "\"",
                                       "\\",
                                       "\0"s,
                                       "\n",
                                       "\t",
                                       "\x01",
                                       "\x1f",
                                       "\x7f",
                                       "/",
                                       "\xc3\xa9",
                                       "\xe2\x82\xac",
                                       "\xf0\x9f\x98\x80",
                                       "\xed\x9f\xbf",
                                       "\xef\xbf\xbf",
                                       "\xf4\x8f\xbf\xbf",
                                       "\xc3",
                                       "\xa9",
                                       "\xed\xa0\x80",
                                       "\xc0\xaf",
                                       "\xf4\x90\x80\x80",
                                       "\xe0\x9f\xbf",
                                       "\xff",
                                       std::string(40, 'z'),
                                       std::string(70, '\0')};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> count(0, 60);
  std::string s;
  for (int n = count(rng); n > 0; --n)
    s += pieces[pick(rng)];
  return s;
}

TEST(AppendJsonString, WritesWhatTheJsonLibraryWrites) {
  const std::string cases[] = {"",
                               "plain",
                               "\"quoted\" and \\back\\slashed\\",
                               "\b\f\n\r\t\x0b\x1f\x7f/",
                               std::string(1000, '\0'),
                               "\0a\0b\0"s,
                               "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                               std::string(17, '"') + std::string(9, 'x') + "\\"};
  for (const auto& text : cases)
    EXPECT_EQ(written(text), dumped(text));
  // Runs of NULs of every length around the sixteen and eight taken at once, between other bytes.
  for (std::size_t run = 0; run <= 40; ++run)
    for (const auto& [before, after] :
         {std::pair{""s, ""s}, std::pair{"a"s, "\x01"s}, std::pair{"\n"s, "\xc3\xa9"s}})
      ASSERT_EQ(written(before + std::string(run, '\0') + after),
                dumped(before + std::string(run, '\0') + after))
          << run;
  // One byte to escape, or a run of NULs, at every place of a text long enough for the blocks of
  // many bytes looked at together, around their edges and those of the short tail.
  for (const std::string& stop : {"\""s, "\\"s, "\n"s, "\x1f"s, "\0"s, std::string(16, '\0'),
                                  std::string(23, '\0'), "\0a\0"s})
    for (const std::size_t size : {79u, 80u, 95u, 144u, 200u})
      for (std::size_t at = 0; at + stop.size() <= size; ++at) {
        std::string text(size, 'x');
        text.replace(at, stop.size(), stop);
        text[size - 1] = at % 3 == 0 ? '\t' : text[size - 1];
        ASSERT_EQ(written(text), dumped(text)) << size << " " << at << " " << stop.size();
        ASSERT_EQ(written("caf\xc3\xa9" + text), dumped("caf\xc3\xa9" + text)) << size << " " << at;
      }
  std::mt19937 rng(17);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = lossy_utf8(random_bytes(rng));
    ASSERT_EQ(written(text), dumped(text));
  }
}

std::string scripted(std::string_view text) {
  std::string out = "x";
  append_script_string(text, out);
  return out.substr(1);
}

TEST(AppendScriptString, IsTheJsonTextButForNulsWhichAScriptReadsBackTheSame) {
  EXPECT_EQ(scripted("\0a"s), R"("\0a")");
  EXPECT_EQ(scripted("\0"
                     "1"s),
            R"("\x001")");
  EXPECT_EQ(scripted(std::string(1000, '\0')).size(), 2002u);
  std::mt19937 rng(5);
  // Without a NUL, the JSON text itself.
  for (int i = 0; i < 5000; ++i) {
    std::string text = lossy_utf8(random_bytes(rng));
    std::erase(text, '\0');
    ASSERT_EQ(scripted(text), written(text));
  }
#ifndef LARKSPUR_TEST_NODE
  GTEST_SKIP() << "no script engine (node) to read the literals back";
#else
  // With NULs: runs of every length before a digit or not, at every place of texts long enough
  // for the blocks of many bytes looked at together, and random bytes with digits among them.
  std::vector<std::string> texts;
  for (std::size_t run = 1; run <= 40; ++run)
    for (const char* after : {"", "0", "9", "a", "\x01"})
      texts.push_back(std::string(run, '\0') + after);
  for (const std::string& stop : {"\0"s,
                                  "\0"
                                  "7"s,
                                  std::string(16, '\0') + "3", std::string(8, '\0') + "8"})
    for (const std::size_t size : {79u, 80u, 95u, 144u})
      for (std::size_t at = 0; at + stop.size() <= size; ++at) {
        std::string text(size, at % 2 == 0 ? '5' : 'x');
        text.replace(at, stop.size(), stop);
        texts.push_back(text);
      }
  for (int i = 0; i < 3000; ++i)
    texts.push_back(lossy_utf8(random_bytes(rng)) + std::to_string(i) + "\0"s + std::to_string(i));
  const test::TempDir dir;
  std::string js = "const cases = [\n";
  for (const auto& t : texts)
    js += "[" + scripted(t) + "," + written(t) + "],\n";
  js += "];\nconsole.log(cases.findIndex(([script, json]) => script !== json));\n";
  test::write_file(dir / "cases.js", js);
  int status = -1;
  const std::string line = test::command_output(
      std::string(LARKSPUR_TEST_NODE) + " " + (dir / "cases.js").string(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(line, "-1\n") << "the first text read back otherwise";
#endif
}

TEST(IsValidUtf8Fast, AnswersAsTheStepByStepCheck) {
  std::mt19937 rng(18);
  for (int i = 0; i < 20000; ++i) {
    std::string text = random_bytes(rng);
    ASSERT_EQ(is_valid_utf8_fast(text), is_valid_utf8(text))
        << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
    text = lossy_utf8(text);
    ASSERT_TRUE(is_valid_utf8_fast(text));
  }
}

}  // namespace
}  // namespace larkspur::store
