/*
 * Pins down how the text of a SKILL.md is read, in two layers. `parse_skill_frontmatter` finds the
 * fences and parses a small subset of YAML into typed values plus the body; `parse_skill_md` then
 * checks the keys the program uses and compares the name with the folder's. Long tables give the
 * input for each rule, and the refusals are compared down to the exact message.
 */
#include "skills/skill_md.hpp"

#include <gtest/gtest.h>

namespace larkspur::skills {
namespace {

// A file whose front matter is `lines`, in a folder named like its name.
std::string md(std::string_view lines, std::string_view body = "") {
  return "---\n" + std::string(lines) + "---\n" + std::string(body);
}

const std::string kBase = "name: pdf-tools\ndescription: Reads PDFs\n";

// One refused file. `text` is the whole file, fences included, and `what` is only the label
// printed on failure.
struct Fault {
  const char* what;
  std::string text;
  std::string code;
  std::string message;  // empty for every code but invalid_frontmatter
};

TEST(SkillMd, FaultsCarryTheirCodeAndExactText) {
  // 1 + 61 = 62 characters, one more than the longest name accepted.
  const std::string long_name = "a" + std::string(61, 'b');
  const std::vector<Fault> cases = {
      // Fences.
      {"empty file", "", "no_frontmatter", ""},
      {"blank first line", "\n---\nname: x\n---\n", "no_frontmatter", ""},
      {"four dashes", "----\nname: x\n---\n", "no_frontmatter", ""},
      {"dashes then text", "---x\n" + kBase + "---\n", "no_frontmatter", ""},
      {"no closing fence", "---\n" + kBase, "no_frontmatter", ""},
      {"closing fence on line 202", "---\n" + std::string(200, '\n') + "---\n", "no_frontmatter",
       ""},
      // The grammar.
      {"tab after spaces", md(kBase + "  \tx: y\n"), "invalid_frontmatter",
       "line 4: a tab in the indentation"},
      {"tab at line start", md("\tname: x\n"), "invalid_frontmatter",
       "line 2: a tab in the indentation"},
      {"tab in a continuation", md("description: a\n  b\n\tc\n"), "invalid_frontmatter",
       "line 4: a tab in the indentation"},
      {"indented first line", md(" name: x\n"), "invalid_frontmatter",
       "line 2: unexpected indentation"},
      {"no space after colon", md("name:x\n"), "invalid_frontmatter", "line 2: not `key: value`"},
      {"space before colon", md("name : x\n"), "invalid_frontmatter", "line 2: not `key: value`"},
      {"key begins with a digit", md("1name: x\n"), "invalid_frontmatter",
       "line 2: not `key: value`"},
      {"duplicate key", md("name: a\nname: b\n"), "invalid_frontmatter",
       "line 3: duplicate key name"},
      {"quoted value with a continuation", md("description: 'a'\n  more\n"), "invalid_frontmatter",
       "line 2: lines after a quoted value"},
      {"flow list with a continuation", md("tags: [a]\n  b\n"), "invalid_frontmatter",
       "line 2: lines after a flow list"},
      {"unclosed flow list", md("tags: [a, b\n"), "invalid_frontmatter",
       "line 2: a flow list must close on its line"},
      {"comment cut inside a quoted item", md("tags: [\"a #b\"]\n"), "invalid_frontmatter",
       "line 2: a flow list must close on its line"},
      {"nested flow list", md("tags: [a, [b]]\n"), "invalid_frontmatter",
       "line 2: nested flow collections"},
      {"two commas", md("tags: [a,,b]\n"), "invalid_frontmatter", "line 2: empty list item"},
      {"comma before the bracket", md("tags: [a,]\n"), "invalid_frontmatter",
       "line 2: empty list item"},
      {"lone dash item", md("tags:\n  - a\n  -\n"), "invalid_frontmatter",
       "line 2: empty list item"},
      {"uneven list", md("tags:\n  - a\n   - b\n"), "invalid_frontmatter", "line 2: uneven list"},
      {"map deeper than one level", md("meta:\n  a: b\n    c: d\n"), "invalid_frontmatter",
       "line 2: nesting deeper than one level"},
      {"map value opening a block", md("meta:\n  a: |\n"), "invalid_frontmatter",
       "line 2: nesting deeper than one level"},
      {"dashes mixed with a key", md("meta:\n  - a\n  b: c\n"), "invalid_frontmatter",
       "line 2: not `key: value` under meta"},
      {"duplicate nested key", md("meta:\n  a: 1\n  a: 2\n"), "invalid_frontmatter",
       "line 2: duplicate key meta.a"},
      {"unclosed double quote", md("name: \"abc\n"), "invalid_frontmatter",
       "line 2: unclosed quote"},
      {"unclosed single quote", md("name: 'abc\n"), "invalid_frontmatter",
       "line 2: unclosed quote"},
      {"backslash x", md("name: \"a\\xb\"\n"), "invalid_frontmatter", "line 2: bad escape"},
      {"short unicode escape", md("name: \"\\u12\"\n"), "invalid_frontmatter",
       "line 2: bad escape"},
      {"lone high surrogate", md("name: \"\\ud83d\"\n"), "invalid_frontmatter",
       "line 2: a lone surrogate"},
      {"lone low surrogate", md("name: \"\\ude00x\"\n"), "invalid_frontmatter",
       "line 2: a lone surrogate"},
      {"hash right after a quote", md("name: \"a\"#b\n"), "invalid_frontmatter",
       "line 2: text after a quoted value"},
      {"word after a quote", md("name: 'a' b\n"), "invalid_frontmatter",
       "line 2: text after a quoted value"},
      {"brace", md("name: {a: b}\n"), "invalid_frontmatter", "line 2: unsupported YAML ({)"},
      {"anchor", md("name: &a x\n"), "invalid_frontmatter", "line 2: unsupported YAML (&)"},
      // The keys the program reads.
      {"name as a flow list", md("name: [a]\ndescription: d\n"), "invalid_frontmatter",
       "name must be text"},
      {"hint as a flow list", md(kBase + "argument-hint: [file]\n"), "invalid_frontmatter",
       "argument-hint must be text"},
      {"flag in capitals", md(kBase + "disable-model-invocation: True\n"), "invalid_frontmatter",
       "disable-model-invocation must be true or false"},
      {"flag as a list", md(kBase + "user-invocable:\n  - yes\n"), "invalid_frontmatter",
       "user-invocable must be true or false"},
      {"metadata as text", md(kBase + "metadata: x\n"), "invalid_frontmatter",
       "metadata must be a map"},
      {"interpreter python3", md(kBase + "metadata:\n  larkspur-interpreters: .py=python3\n"),
       "invalid_frontmatter", "larkspur-interpreters: .py=python3"},
      {"interpreter in capitals", md(kBase + "metadata:\n  larkspur-interpreters: .py=Python\n"),
       "invalid_frontmatter", "larkspur-interpreters: .py=Python"},
      {"extension without a dot", md(kBase + "metadata:\n  larkspur-interpreters: py=python\n"),
       "invalid_frontmatter", "larkspur-interpreters: py=python"},
      {"extension of nine letters",
       md(kBase + "metadata:\n  larkspur-interpreters: .abcdefghi=sh\n"), "invalid_frontmatter",
       "larkspur-interpreters: .abcdefghi=sh"},
      {"token without =", md(kBase + "metadata:\n  larkspur-interpreters: .py\n"),
       "invalid_frontmatter", "larkspur-interpreters: .py"},
      {"extension twice", md(kBase + "metadata:\n  larkspur-interpreters: .py=python .PY=uv\n"),
       "invalid_frontmatter", "larkspur-interpreters: .PY=uv"},
      {"no name", md("description: d\n"), "missing_field", ""},
      {"name ~", md("name: ~\ndescription: d\n"), "missing_field", ""},
      {"name null", md("name: null\ndescription: d\n"), "missing_field", ""},
      {"name of spaces", md("name: '   '\ndescription: d\n"), "missing_field", ""},
      {"one letter", md("name: a\ndescription: d\n"), "bad_name", ""},
      {"two dashes", md("name: pdf--tools\ndescription: d\n"), "bad_name", ""},
      {"leading dash", md("name: -pdf\ndescription: d\n"), "bad_name", ""},
      {"trailing dash", md("name: pdf-\ndescription: d\n"), "bad_name", ""},
      {"capital letter", md("name: Pdf\ndescription: d\n"), "bad_name", ""},
      {"62 letters", md("name: " + long_name + "\ndescription: d\n"), "bad_name", ""},
      {"other folder name", md("name: other\ndescription: d\n"), "name_mismatch", ""},
      {"1025 characters",
       md("name: pdf-tools\ndescription: " +
          [] {
            std::string s;
            // 1025 characters of two bytes each, one over the limit of 1024 characters.
            for (int i = 0; i < 1025; ++i)
              s += "\xc3\xa9";
            return s;
          }() +
          "\n"),
       "description_too_long", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the mismatch case needs a folder that differs from the name. In the others the folder
    // follows the name in the text, so that `name_mismatch` can't hide the expected code: `Pdf`
    // sits in a folder `Pdf` and still fails as `bad_name`.
    std::string folder = c.code == "name_mismatch" ? "pdf-tools" : "";
    if (folder.empty()) {
      // The folder carries the name when there is one to carry.
      auto fm = parse_skill_frontmatter(c.text);
      // Stays in use when the text doesn't parse or its name isn't a text, as with `name: ~`.
      folder = "pdf-tools";
      if (fm)
        for (const auto& [k, v] : fm->entries)
          if (k == "name" && v.kind == FrontMatterValue::Kind::text) folder = v.text;
    }
    auto r = parse_skill_md(folder, c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    // Also checks that the codes which speak for themselves leave the message empty.
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(SkillMd, ReadsTheRecord) {
  // The folder `PDF-Tools` matches the name `pdf-tools`, so capitals don't count in that
  // comparison. They do count in keys: `Name` is another key than `name`, and is neither a
  // duplicate nor read.
  auto r = parse_skill_md(
      "PDF-Tools", md("# a comment\nname:   pdf-tools  \ndescription: Reads \"PDFs\" # note\n"
                      "argument-hint: \"[file]\"\nuser-invocable: false\n"
                      "disable-model-invocation:\nName: ignored\nmetadata:\n"
                      "  other: x\n  larkspur-interpreters: .py=python .PS1=pwsh\n",
                      "\n\nBody\n---\nmore\n"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->name, "pdf-tools");
  // Quotes inside a plain value are kept as they are, while the space and `# note` after them are
  // cut.
  EXPECT_EQ(r->description, "Reads \"PDFs\"");
  EXPECT_EQ(r->argument_hint, "[file]");
  EXPECT_FALSE(r->user_invocable);
  // The key is present but empty, which counts as not set, so the skill stays open to the model.
  // The record holds the opposite of what the key says.
  EXPECT_TRUE(r->model_invocable);
  // Empty lines before the body are dropped. The `---` further down is ordinary text, since only
  // the first closing fence counts.
  EXPECT_EQ(r->body, "Body\n---\nmore\n");
  // Extensions are stored in lower case, so `.PS1` becomes `.ps1`. That is also why `.py` and
  // `.PY` together are refused as a repeat.
  EXPECT_EQ(r->interpreters,
            (std::map<std::string, std::string>{{".ps1", "pwsh"}, {".py", "python"}}));
}

TEST(SkillMd, LimitsAndDefaults) {
  const std::string n61 = "a" + std::string(60, 'b');
  EXPECT_TRUE(parse_skill_md(n61, md("name: " + n61 + "\ndescription: d\n")));
  // Two characters are the shortest name accepted; a single letter is refused.
  EXPECT_TRUE(parse_skill_md("A1", md("name: a1\ndescription: d\n")));
  // 1024 characters of three bytes each, 3072 bytes in all, so the limit can't be one on bytes.
  std::string d1024;
  for (int i = 0; i < 1024; ++i)
    d1024 += "\xe2\x82\xac";
  EXPECT_TRUE(parse_skill_md("pdf-tools", md("name: pdf-tools\ndescription: " + d1024 + "\n")));
  // A long hint is shortened from 150 to 100 characters, not refused. `metadata:` with nothing
  // under it counts as absent, whereas a text there is an error.
  auto hint = parse_skill_md(
      "pdf-tools", md(kBase + "argument-hint: " + std::string(150, 'h') + "\nmetadata:\n"));
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->argument_hint, std::string(100, 'h'));
  EXPECT_TRUE(hint->interpreters.empty());
  EXPECT_TRUE(hint->model_invocable);
  EXPECT_TRUE(hint->user_invocable);
  // A closing fence on line 201 still counts.
  EXPECT_TRUE(parse_skill_md("pdf-tools", "---\n" + kBase + std::string(197, '\n') + "---\n"));
}

// One accepted value: `lines` holds a single key `v`, and `want` is what it must parse to.
struct ValueCase {
  const char* what;
  std::string lines;
  FrontMatterValue want;
};

// Leaves the other fields at their defaults, because the comparison covers the whole value.
FrontMatterValue text(std::string s) {
  FrontMatterValue v;
  v.kind = FrontMatterValue::Kind::text;
  v.text = std::move(s);
  return v;
}
FrontMatterValue list(std::vector<std::string> items) {
  FrontMatterValue v;
  v.kind = FrontMatterValue::Kind::list;
  v.list = std::move(items);
  return v;
}

TEST(SkillMd, ValuesOfTheSubset) {
  FrontMatterValue map;
  map.kind = FrontMatterValue::Kind::map;
  // A key with a dot is one key, not a path, and a key with nothing after it holds no value, which
  // differs from an empty text.
  map.map = {{"a.b", "1"}, {"c", std::nullopt}};
  // The first line of a block sets the indentation to remove, so with four spaces removed `b`
  // keeps two. Folding then joins lines with a space, which gives `a   b` with three, and the
  // empty line becomes a line end. `-` drops the last line end, so an empty `|` gives one line end
  // and `|-` gives nothing. `true` stays a text here; turning it into a flag is left to
  // `parse_skill_md`.
  const std::vector<ValueCase> cases = {
      {"folded plain text", "v: one\n  two\n\n  three\n", text("one two three")},
      {"a hash inside a word stays", "v: a#b\n", text("a#b")},
      {"comment after a space goes", "v: a #b\n", text("a")},
      {"true stays a text", "v: true\n", text("true")},
      {"Null in capitals is a text", "v: Null\n", text("Null")},
      {"doubled single quotes", "v: 'it''s'\n", text("it's")},
      {"empty quotes", "v: \"\"\n", text("")},
      {"unicode escape", "v: \"\\u00e9\"\n", text("\xc3\xa9")},
      {"surrogate pair", "v: \"\\ud83d\\ude00\"\n", text("\xf0\x9f\x98\x80")},
      {"escapes", "v: \"a\\n\\t\\\\\\/\\\"\"\n", text("a\n\t\\/\"")},
      {"quote then comment", "v: 'a'   # note\n", text("a")},
      {"literal block", "v: |\n    a\n      b\n\n    c\n", text("a\n  b\n\nc\n")},
      {"literal strip", "v: |-\n    a\n      b\n\n    c\n", text("a\n  b\n\nc")},
      {"folded block", "v: >\n    a\n      b\n\n    c\n", text("a   b\nc\n")},
      {"folded keep", "v: >+\n  a\n  b\n", text("a b\n")},
      {"empty block", "v: |\n", text("\n")},
      {"empty block strip", "v: |-\n", text("")},
      {"block indicator with a comment", "v: | # note\n  x\n", text("x\n")},
      {"indicator with a digit is text", "v: |2\n", text("|2")},
      {"flow list with a quoted comma", "v: [\"a, b\", 'c', d]\n", list({"a, b", "c", "d"})},
      {"empty flow list", "v: [ ]\n", list({})},
      {"block list", "v:\n  - a\n  - 'b c'\n", list({"a", "b c"})},
      {"comment opens a block", "v: # note\n  - a\n", list({"a"})},
      {"map with a dotted key and null", "v:\n  a.b: 1\n  c:\n", map},
      {"nothing under a key", "v:\n", FrontMatterValue{}},
      {"a lone tab line is blank", "v: a\n\t\n", text("a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fm = parse_skill_frontmatter(md(c.lines));
    ASSERT_TRUE(fm.has_value()) << fm.error().message;
    // Must hold before the first entry is read, and shows that continuation lines didn't turn into
    // keys of their own.
    ASSERT_EQ(fm->entries.size(), 1u);
    EXPECT_EQ(fm->entries[0].first, "v");
    EXPECT_EQ(fm->entries[0].second, c.want);
  }
}

TEST(SkillMd, BodyKeepsItsEndsAndSpaceLines) {
  // A line of spaces isn't empty, so it is kept and ends the skipping. Front matter without any
  // key parses here, as required fields are checked only by `parse_skill_md`.
  auto with_spaces = parse_skill_frontmatter("---\n---\n   \nbody\n");
  ASSERT_TRUE(with_spaces);
  EXPECT_EQ(with_spaces->body, "   \nbody\n");
  // Two empty lines go, and no line end is added to a last line that lacks one.
  auto unterminated = parse_skill_frontmatter("---\n---\n\n\nlast");
  ASSERT_TRUE(unterminated);
  EXPECT_EQ(unterminated->body, "last");
}

}  // namespace
}  // namespace larkspur::skills
