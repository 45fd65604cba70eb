#include "hub/event_scan.hpp"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace larkspur::hub {
namespace {

using Json = nlohmann::json;
using namespace std::string_literals;

// The plain way: a whole parse, then the members looked up.
struct Head {
  bool is_object = false;
  std::optional<std::string> type;
  std::optional<std::string> turn_id;
  bool has_proto_key = false;
  std::size_t depth = 0;
};

std::optional<std::string> value_of(const std::optional<ScannedString>& s) {
  if (!s) return std::nullopt;
  return s->value();
}

// The containers and member names as the parser meets them, every one of a name given twice
// included (the parsed value keeps only the last).
struct ContainerCount : nlohmann::json_sax<Json> {
  Head& head;
  std::size_t open = 0;
  explicit ContainerCount(Head& h) : head(h) {}
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    if (name == "__proto__") head.has_proto_key = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
  bool enter() {
    head.depth = std::max(head.depth, ++open);
    return true;
  }
  bool leave() {
    --open;
    return true;
  }
};

std::optional<Head> parsed_head(std::string_view text) {
  // The library reads a NUL byte where a token may begin as the end of the text; JSON has no
  // place for one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  Head head;
  head.is_object = v.is_object();
  if (v.is_object()) {
    if (auto t = v.find("type"); t != v.end() && t->is_string()) head.type = t->get<std::string>();
    if (auto t = v.find("turn_id"); t != v.end() && t->is_string())
      head.turn_id = t->get<std::string>();
  }
  ContainerCount count(head);
  Json::sax_parse(text, &count);
  return head;
}

void expect_same(std::string_view text) {
  const auto want = parsed_head(text);
  const auto got = scan_event_head(text);
  ASSERT_EQ(got.has_value(), want.has_value())
      << "text: " << Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
  if (!want) return;
  EXPECT_EQ(got->is_object, want->is_object) << text;
  EXPECT_EQ(value_of(got->type), want->type) << text;
  EXPECT_EQ(value_of(got->turn_id), want->turn_id) << text;
  EXPECT_EQ(got->has_proto_key, want->has_proto_key) << text;
  EXPECT_EQ(got->depth, want->depth) << text.substr(0, 200);
}

TEST(ScanEventHead, AnswersAsAWholeParseOnTheEdgeCases) {
  const std::string cases[] = {
      // Turn events as the Hub sends them.
      R"({"type":"turn_start","turn_id":"t-1","route":"chat"})",
      R"({"type":"token","session_id":"s","text":"a piece of the reply"})",
      R"({"type":"message_done","content":"","file_refs":[],"stopped":false})",
      R"({"turn_id":"before","type":"turn_start"})",
      // The last member of a name counts; one that is not a string hides an earlier one.
      R"({"type":"token","type":"error"})",
      R"({"type":"error","type":7})",
      R"({"turn_id":"a","turn_id":{"x":1},"type":"turn_start"})",
      R"({"type":["error"],"turn_id":null})",
      // Names and values with escapes, members only at the top.
      R"({"t\u0079pe":"m\u0065ssage_done"})",
      R"({"type":"a\"b\\c\/d\b\f\n\r\t"})",
      R"({"inner":{"type":"error"},"list":[{"turn_id":"x"}]})",
      R"({"type":"\ud83d\ude00 \u00e9\u0000"})",
      "{\"type\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}",
      // Surrogates must pair.
      R"({"type":"\ud800"})",
      R"({"type":"\udc00"})",
      R"({"type":"\ud800\u0041"})",
      R"({"type":"\ud800\udbff"})",
      R"({"type":"\ud800x"})",
      R"({"type":"\uDBFF\uDFFF"})",
      R"({"type":"\u12"})",
      R"({"type":"\u12g4"})",
      R"({"type":"\x"})",
      R"({"type":"\)",
      // Bytes in strings: control characters, bad UTF-8.
      "{\"type\":\"a\tb\"}",
      "{\"type\":\"a\x7f\"}",
      "{\"type\":\"a\0b\"}"s,
      "{\"type\":\"\xc0\xaf\"}",
      "{\"type\":\"\xed\xa0\x80\"}",
      "{\"type\":\"\xf4\x90\x80\x80\"}",
      "{\"type\":\"\xe2\x82\"}",
      "{\"type\":\"\x80\"}",
      "{\"type\":\"\xf0\x9f\x98\"}",
      // Numbers: grammar and range.
      "0",
      "-0",
      "01",
      "-",
      "1.",
      ".5",
      "1.5e",
      "1e+",
      "1E-2",
      "-12.5e+3",
      "1e308",
      "1e309",
      "-1e400",
      "1e-400",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775809",
      std::string(308, '9'),
      std::string(309, '9'),
      std::string(400, '1') + ".5",
      "0." + std::string(400, '0') + "1e330",
      "+1",
      "0x10",
      "1 2",
      "[1,]",
      "[,1]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":}",
      "{\"a\":1 \"b\":2}",
      // Literals and structure.
      "true",
      "false",
      "null",
      "nul",
      "truex",
      "[true,false,null]",
      "[]",
      "{}",
      "[[[]]]",
      "[[[]]",
      "]",
      "}",
      "{\"a\":[1,{\"b\":[]}]}",
      "[{}]",
      "[1}",
      "{\"a\":1]",
      // White space, the byte order mark, nothing.
      "",
      " ",
      " \t\r\n{} \t\r\n",
      "\f{}",
      "\xef\xbb\xbf{}",
      "\xef\xbb{}",
      " \xef\xbb\xbf{}",
      "\xef\xbb\xbf",
      "{}x",
      "{}\0"s,
      "plain words",
      "\"a string\"",
      "42",
  };
  for (const auto& text : cases)
    expect_same(text);
}

// Flat objects are read by a pass of their own, which leaves everything unusual to the whole
// scan: its edges, each on both sides.
TEST(ScanEventHead, AnswersAsAWholeParseOnFlatObjects) {
  const std::string cases[] = {
      R"({})",
      R"({"":""})",
      R"({"type":""})",
      R"({"type":"token","turn_id":"t","type":"error"})",
      R"({"type":"token","type":null})",
      R"({"type":true,"turn_id":false,"x":null})",
      R"({"type":-0.5e+3,"turn_id":"t"})",
      R"({"type":1e400})",
      R"({"type":01})",
      R"({"type":"a\nb","turn_id":"\u0074"})",
      R"({"t\u0079pe":"error"})",
      R"({"type":"a"})"
      " ",
      R"({"type":"a"},)",
      R"({"type":"a"}})",
      R"({"type":"a"})"
      "\0"s,
      R"({"type":"a",})",
      R"({"type":"a" ,"b":1})",
      R"({"type" :"a"})",
      R"({"type":"a","b"})",
      R"({"type":"a","b":})",
      R"({"type":"a","b":tru})",
      R"({"type":"a","b":nulll})",
      R"({"type":"a","b":-})",
      R"({"type":"a")",
      R"({"type":"a)",
      R"({"type)",
      R"({"type":"a","inner":{"type":"error"}})",
      R"({"type":"a","list":["error"]})",
      "{\"type\":\"caf\xc3\xa9\"}",
      "{\"type\":\"caf\xc3\"}",
      "{\"type\":\"tab\there\"}",
      "{\"type\":\"a\",\"text\":\"" + std::string(100, 'x') + "\"}",
      "{\"text\":\"" + std::string(100, 'x') + "\",\"type\":\"" + std::string(15, 'y') + "\"}",
  };
  for (const auto& text : cases)
    expect_same(text);
}

TEST(ScanEventHead, TakesAnyDepth) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  expect_same(deep);
  expect_same("{\"type\":\"error\",\"x\":" + deep + "}");
  expect_same(deep.substr(0, deep.size() - 1));
}

// What the follower needs to tell before it hands a text to the page: the page's engine refuses a
// script whose literal names "__proto__" twice or nests a few thousand deep, and reads one
// "__proto__" key as the object's prototype instead of a member. A NUL byte after the value once
// passed as the end of the text, and the page's engine refused the script it went into.
TEST(ScanEventHead, TellsWhatThePagesEngineWouldReadOtherwise) {
  struct Case {
    std::string text;
    bool json;
    bool proto = false;
    std::size_t depth = 0;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      // Valid, read as written.
      {R"({"type":"token","text":"a"})", true, false, 1},
      {"42", true, false, 0},
      {"[]", true, false, 1},
      {"{}", true, false, 1},
      {R"({"a":{"b":[1]}})", true, false, 3},
      {"[[],[[{}]]]", true, false, 4},
      {R"({"a":"__proto__","b":["__proto__"]})", true, false, 2},
      {R"({"__proto_":1,"__proto__x":2,"_proto__":3})", true, false, 1},
      {"{\"type\":\"token\"} \t\r\n", true, false, 1},
      // Malformed: anything but white space after the value, a NUL byte above all.
      {"{\"type\":\"token\"}\0junk"s, false},
      {"{\"type\":\"token\"}\0"s, false},
      {"{\"type\":\"token\"} \0"s, false},
      {"\0{}"s, false},
      {"[1,\0]"s, false},
      {R"({"type":"token"} x)", false},
      {R"({"type":"token"}{})", false},
      // Hostile: valid JSON the page's engine would refuse or read otherwise as a script.
      {R"({"__proto__":1,"__proto__":2})", true, true, 1},
      {R"({"type":"token","__proto__":{"polluted":true}})", true, true, 2},
      {R"({"a":[{"b":{"__proto__":null}}]})", true, true, 4},
      {R"({"\u005f_proto__":1})", true, true, 1},
      {R"({"__pr\u006fto__":1,"type":"token"})", true, true, 1},
      {deep, true, false, 100000},
      {"{\"type\":\"error\",\"x\":" + deep + "}", true, false, 100001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto head = scan_event_head(c.text);
    ASSERT_EQ(head.has_value(), c.json);
    if (!head) continue;
    EXPECT_EQ(head->has_proto_key, c.proto);
    EXPECT_EQ(head->depth, c.depth);
    expect_same(c.text);
  }
}

// Strings are read sixteen and eight bytes at a time, then byte by byte near the end of the
// text: each special byte at each place in a long string, with more or less text after it.
TEST(ScanEventHead, FindsSpecialBytesAtEveryPlaceInALongString) {
  const std::string_view specials[] = {"\"",
                                       "\\n",
                                       "\\u00e9",
                                       "\\x",
                                       "\x01",
                                       "\x1f",
                                       "\x7f",
                                       "\xc3\xa9",
                                       "\xc3",
                                       "\xed\xa0\x80",
                                       "\xf0\x9f\x98\x80",
                                       "\\ud83d\\ude00"};
  const std::string_view tails[] = {"\"}", "\",\"turn_id\":\"0123456789abcdef0123456789\"}"};
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (auto special : specials) {
        for (auto tail : tails) {
          std::string value(length, 'a');
          value.insert(at, special);
          expect_same("{\"type\":\"" + value + std::string(tail));
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Pieces that JSON texts are made of, the broken ones included.
constexpr std::string_view kPieces[] = {"{",
                                        "}",
                                        "[",
                                        "]",
                                        ",",
                                        ":",
                                        "\"",
                                        "\\",
                                        " ",
                                        "\n",
                                        "\t",
                                        "\r",
                                        "\"type\"",
                                        "\"turn_id\"",
                                        "\"token\"",
                                        "\"error\"",
                                        "\"turn_start\"",
                                        "\"message_done\"",
                                        "\"__proto__\"",
                                        "\"\\u005f_proto__\"",
                                        "\"t-1\"",
                                        "0",
                                        "-",
                                        "1",
                                        "9",
                                        ".",
                                        "e",
                                        "E",
                                        "+",
                                        "1e400",
                                        "1e-400",
                                        "true",
                                        "false",
                                        "null",
                                        "tru",
                                        "\\u",
                                        "d83d",
                                        "de00",
                                        "\\ud800",
                                        "\\udc00",
                                        "00e9",
                                        "\\n",
                                        "\\\"",
                                        "\xc3\xa9",
                                        "\xc3",
                                        "\xa9",
                                        "\xed\xa0\x80",
                                        "\xf0\x9f\x98\x80",
                                        "\x01",
                                        "\x7f",
                                        "x",
                                        "\xef\xbb\xbf",
                                        std::string_view("\0", 1)};

std::string random_text(std::mt19937& rng) {
  std::uniform_int_distribution<int> pieces(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(1, 24);
  std::string s;
  const int n = length(rng);
  for (int i = 0; i < n; ++i) {
    s += kPieces[pieces(rng)];
  }
  return s;
}

// Mostly well-formed events, with one byte changed, added or taken away now and then.
std::string random_event(std::mt19937& rng) {
  static const std::string values[] = {
      "\"token\"", "\"turn_start\"",   "\"error\"",    "1",     "null",
      "[1,2]",     "{\"type\":\"x\"}", "\"t\\u0031\"", "-0.5e3"};
  static const std::string names[] = {"type",       "turn_id",   "text",           "t\\u0079pe",
                                      "session_id", "__proto__", "__pr\\u006fto__"};
  std::uniform_int_distribution<int> pick(0, 8), name(0, 6), members(0, 4);
  std::string s = "{";
  const int n = members(rng);
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += "\"" + names[name(rng)] + "\":" + values[pick(rng)];
  }
  s += "}";
  std::uniform_int_distribution<int> change(0, 5);
  std::uniform_int_distribution<std::size_t> at(0, s.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  switch (change(rng)) {
    case 0:
      s[at(rng)] = static_cast<char>(byte(rng));
      break;
    case 1:
      s.insert(at(rng), 1, static_cast<char>(byte(rng)));
      break;
    case 2:
      s.erase(at(rng), 1);
      break;
    default:
      break;
  }
  return s;
}

// Flat objects of every kind of value, long and short, now and then with one byte changed.
std::string random_flat_object(std::mt19937& rng) {
  static const std::string values[] = {"\"token\"",
                                       "\"\"",
                                       "\"" + std::string(40, 'a') + "\"",
                                       "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"",
                                       "\"a\\\"b\"",
                                       "\"\\u00e9\"",
                                       "0",
                                       "-12",
                                       "3.25e-2",
                                       "1e999",
                                       "true",
                                       "false",
                                       "null",
                                       "[]",
                                       "{}"};
  static const std::string names[] = {"type", "turn_id", "text",     "session_id",
                                      "",     "types",   "__proto__"};
  std::uniform_int_distribution<std::size_t> value(0, std::size(values) - 1);
  std::uniform_int_distribution<std::size_t> name(0, std::size(names) - 1);
  std::uniform_int_distribution<int> members(0, 6);
  std::string s = "{";
  for (int i = members(rng); i > 0; --i) {
    if (s.size() > 1) s += ',';
    s += "\"" + names[name(rng)] + "\":" + values[value(rng)];
  }
  s += "}";
  std::uniform_int_distribution<int> change(0, 3);
  std::uniform_int_distribution<std::size_t> at(0, s.size() - 1);
  static const char bytes[] = {'"', ',', ':', '}', '{', ' ', '\\', 'x', '1', '\x80', '\x01'};
  std::uniform_int_distribution<std::size_t> byte(0, std::size(bytes) - 1);
  if (change(rng) == 0) s[at(rng)] = bytes[byte(rng)];
  return s;
}

TEST(ScanEventHead, AnswersAsAWholeParseOnRandomTexts) {
  std::mt19937 rng(17);
  for (int i = 0; i < 60000; ++i) {
    expect_same(random_text(rng));
    expect_same(random_event(rng));
    expect_same(random_flat_object(rng));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace larkspur::hub
