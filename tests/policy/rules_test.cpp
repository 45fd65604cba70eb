/*
 * Pins down how permission rules are parsed from `kind: pattern` text, how patterns match command
 * lines and paths, and how a word is quoted for a shell. parse_rule gives either a rule or an
 * error text, and a parsed rule then goes to rule_matches, where the kind decides how its pattern
 * is read. Most tests run a table of inputs through one function, with a trace or a streamed
 * message naming the row that failed. The tests share nothing but the constant error texts, so
 * they can run in any order.
 */
#include "policy/rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace larkspur::policy {
namespace {

// The refusal tests compare these texts whole with what parse_rule returns, so rewording a message
// there means changing it here too.
constexpr std::string_view kNoColon = "a rule is `kind: pattern`, like `cmd.run: pnpm test*`";
constexpr std::string_view kNoPattern = "a rule needs a pattern (at most 500 characters)";
constexpr std::string_view kBadKind =
    "a rule's kind is one of fs.write, fs.edit, fs.delete, fs.save, fs.extract, cmd.run, "
    "cmd.check, cmd.start, git.commit, browser.install, runtime.install, secrets, skill.run";

TEST(Rules, ParsesKindAndTrimmedPattern) {
  struct Case {
    std::string text, kind, pattern;
  };
  const std::vector<Case> cases = {
      {"cmd.run:pnpm test*", "cmd.run", "pnpm test*"},
      {"  fs.edit :  notes/*.md  ", "fs.edit", "notes/*.md"},
      {"fs.write: a:b", "fs.write", "a:b"},  // later colons belong to the pattern
      {"\u00a0secrets:\u3000.env x\u2003", "secrets", ".env x"},  // Unicode white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_rule(c.text);
    // A failed parse must stop the test here, because the next lines reach into r and there is no
    // rule in it then.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->pattern, c.pattern);
  }
  // The canonical text has one space after the colon even when the input had none, which gives two
  // spellings of one rule the same string.
  EXPECT_EQ(parse_rule("cmd.run:pnpm test*")->canonical_text(), "cmd.run: pnpm test*");
}

TEST(Rules, RefusesWithTheirTexts) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // An empty text has no colon, so it gets the colon message and not the one about the pattern.
  // `cmd.run: ` does have a known kind, but its pattern is empty once trimmed. Kinds are matched
  // with their case, which is why `CMD.RUN` is refused.
  const std::vector<Case> cases = {
      {"cmd.run: ", kNoPattern}, {"cmd.run:", kNoPattern},
      {"pnpm test", kNoColon},   {"", kNoColon},
      {"CMD.RUN: x", kBadKind},  {"git.push: origin", kBadKind},
      {"nope:", kBadKind},  // the kind is judged before the pattern
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_rule(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Rules, PatternLengthCountsCharactersNotBytes) {
  std::string five_hundred_wide;
  for (int i = 0; i < 500; ++i)
    five_hundred_wide += "\u00e9";  // two bytes each
  // 500 of these letters take 1000 bytes, so a limit measured in bytes would refuse this rule.
  EXPECT_TRUE(parse_rule("fs.write: " + five_hundred_wide));
  EXPECT_TRUE(parse_rule("fs.write: " + std::string(500, 'a')));
  // One character over the limit gets the same text as an empty pattern.
  EXPECT_EQ(parse_rule("fs.write: " + std::string(501, 'a')).error(), kNoPattern);
}

TEST(Rules, CommandStarNeverCrossesShellSyntax) {
  const std::string pattern = "npm *";
  // The star may cover spaces, quotes and options. White space around the command is dropped
  // first; otherwise the two spaces before `npm i` would not fit a pattern that starts with `n`.
  for (const char* ok : {"npm install", "npm run 'a b'", "npm run \"x\" --flag", "  npm i  "})
    EXPECT_TRUE(match_command_pattern(pattern, ok)) << ok;
  // Chaining, piping, substitution, redirection and new lines where the star stands.
  for (const char* bad :
       {"npm install; rm x", "npm i && x", "npm i || x", "npm i | tee log", "npm $(x)", "npm `x`",
        "npm ${HOME}", "npm i > out", "npm i 2>&1", "npm i < in", "npm i &", "npm i\nrm -rf ~",
        "npm i\r\nrm x", "npm (x)", "npm i >>out"})
    EXPECT_FALSE(match_command_pattern(pattern, bad)) << bad;
  // Runs of stars are one star in a command pattern: still no crossing.
  EXPECT_FALSE(match_command_pattern("npm ***", "npm i; rm x"));
  EXPECT_FALSE(match_command_pattern("npm **", "npm i && rm x"));
  EXPECT_TRUE(match_command_pattern("npm **", "npm i x"));
}

TEST(Rules, CommandPatterns) {
  struct Case {
    std::string pattern, command;
    bool match;
  };
  // A star may stand for nothing, so `pnpm test*` matches `pnpm test` and `cargo *test` matches
  // `cargo test`. Without a star the pattern must equal the whole trimmed command. The `echo
  // $HOME` row shows that the ban on shell syntax is about what a star covers, not about
  // characters the pattern spells out itself.
  const std::vector<Case> cases = {
      {"pnpm test*", "pnpm test", true},
      {"pnpm test*", "pnpm test --watch", true},
      {"ls", "  ls  ", true},
      {"ls", "ls -la", false},
      {"a?c", "abc", false},  // "?" is an ordinary character here
      {"a?c", "a?c", true},
      {"echo $HOME", "echo $HOME", true},  // literal metacharacters in the pattern match
      {"cargo *test", "cargo test", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + c.command);
    EXPECT_EQ(match_command_pattern(c.pattern, c.command), c.match);
  }
}

TEST(Rules, PathPatterns) {
  struct Case {
    std::string pattern, path;
    bool match;
  };
  const std::vector<Case> cases = {
      {"src/*", "src/a.ts", true},
      {"src/*", "./src/a.ts", true},
      {"src/*", "src/a/b.ts", false},
      {"src/**", "src/a.ts", true},
      {"src/**", "src/a/b.ts", true},
      {"*.md", "README.md", true},
      {"*.md", "notes/x.md", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"src/**/x", "src/x", false},
      {"src/**/x", "src/a/x", true},
      {"./src/*", "src/a", true},
      {"SRC/*", "src/a", false},
      {"**", "a/b/c", true},
      // Paths that leave the folder or are absolute never match, whatever the pattern.
      {"**", "../x", false},
      {"**", "src/../../x", false},
      {"**", "/etc/hosts", false},
      {"**", "", false},
      {"**", "./", false},
      {"**", "././a", true},
      {"*", "..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + c.path);
    EXPECT_EQ(match_path_pattern(c.pattern, c.path), c.match);
  }
}

TEST(Rules, RuleMatchesByKind) {
  // The result is dereferenced unchecked, so each text passed in has to be a valid rule.
  auto rule = [](std::string_view text) { return *parse_rule(text); };
  Rule secrets = rule("secrets: .env config/*.pem");
  EXPECT_TRUE(rule_matches(secrets, "secrets", ".env"));
  EXPECT_TRUE(rule_matches(secrets, "secrets", "config/key.pem"));
  EXPECT_FALSE(rule_matches(secrets, "secrets", "config/a/key.pem"));
  EXPECT_FALSE(rule_matches(secrets, "fs.write", ".env"));
  // The kinds have to agree whatever the pattern: even `**` gives an fs.write rule no say over
  // secrets.
  EXPECT_FALSE(rule_matches(rule("fs.write: **"), "secrets", ".env"));

  EXPECT_TRUE(rule_matches(rule("fs.write: src/**"), "fs.write", "src/a.ts"));
  EXPECT_FALSE(rule_matches(rule("fs.write: src/**"), "fs.edit", "src/a.ts"));
  EXPECT_TRUE(rule_matches(rule("cmd.run: npm *"), "cmd.run", "npm i"));
  EXPECT_FALSE(rule_matches(rule("cmd.run: npm *"), "cmd.start", "npm i"));

  // A skill rule for "any arguments" also allows the run without arguments; other kinds don't.
  EXPECT_TRUE(rule_matches(rule("skill.run: home:pdf/fill.py *"), "skill.run", "home:pdf/fill.py"));
  EXPECT_TRUE(
      rule_matches(rule("skill.run: home:pdf/fill.py *"), "skill.run", "home:pdf/fill.py a.pdf"));
  // The space before the star belongs to the pattern, so `npm` alone is one character short of it.
  EXPECT_FALSE(rule_matches(rule("cmd.run: npm *"), "cmd.run", "npm"));
}

TEST(Rules, KindClasses) {
  // Comparing the two answers with NE works as an exclusive or: a kind in neither class fails. A
  // kind added to kRuleKinds therefore needs the path or the command class as well.
  for (auto kind : kRuleKinds)
    EXPECT_NE(kind_class(kind) == KindClass::path, kind_class(kind) == KindClass::command) << kind;
  // These kinds are known but cannot be named in a rule. Case counts here too, so `FS.READ` falls
  // in with made-up names.
  EXPECT_EQ(kind_class("fs.read"), KindClass::policy);
  EXPECT_EQ(kind_class("git.push"), KindClass::policy);
  EXPECT_EQ(kind_class("secrets"), KindClass::path);
  EXPECT_EQ(kind_class("skill.run"), KindClass::command);
  EXPECT_EQ(kind_class("FS.READ"), KindClass::other);
  EXPECT_EQ(kind_class("made.up"), KindClass::other);
}

TEST(Rules, GlobMatchStaysLinearOnHostilePatterns) {
  // Backtracking matchers take exponential time on these; this one is bounded by 500 x text.
  std::string pattern;
  // 250 pairs make 500 characters, the longest pattern parse_rule accepts.
  for (int i = 0; i < 250; ++i)
    pattern += "a*";
  std::string text(4000, 'a');
  // The text has no `b`, so a backtracking matcher would try every split between the stars before
  // giving up. No time is measured: a slow matcher shows up as a test that does not finish.
  EXPECT_FALSE(match_command_pattern(pattern + "b", text));
  EXPECT_TRUE(match_command_pattern(pattern, text));
}

TEST(Rules, ShellQuote) {
  EXPECT_EQ(shell_quote("a/b.c"), "a/b.c");
  EXPECT_EQ(shell_quote("-_./=:,+@%Az09"), "-_./=:,+@%Az09");
  // An empty word needs its quotes, or it would vanish from the command line.
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("a b"), "'a b'");
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote is added and the quoting is opened again: `'it'\''s'`.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("caf\u00e9"), "'caf\u00e9'");
  EXPECT_EQ(shell_quote("$(x)"), "'$(x)'");
}

}  // namespace
}  // namespace larkspur::policy
