/*
 * Parses permission rules and decides whether a rule covers a given call. A rule text is split
 * into a kind and a pattern; later rule_matches compares the kinds and picks the path or the
 * command matcher by the kind's class. Both matchers prepare their texts and then share
 * glob_match, differing in which characters a star may take. Kinds of the remaining classes never
 * match here, even when rule and call name the same kind. No state is kept between calls.
 */
#include "policy/rules.hpp"

#include <algorithm>

#include "policy/unicode_text.hpp"

namespace larkspur::policy {
namespace {

constexpr std::string_view kNoColon = "a rule is `kind: pattern`, like `cmd.run: pnpm test*`";
constexpr std::string_view kNoPattern = "a rule needs a pattern (at most 500 characters)";

std::string unknown_kind_text() {
  std::string out = "a rule's kind is one of ";
  for (std::size_t i = 0; i < kRuleKinds.size(); ++i) {
    if (i) out += ", ";
    out += kRuleKinds[i];
  }
  return out;
}

std::string_view drop_leading_dot_slash(std::string_view s) {
  while (s.starts_with("./"))
    s.remove_prefix(2);
  return s;
}

}  // namespace

// Spacing around the colon becomes uniform: a rule parsed from "cmd.run:ls" is written as
// "cmd.run: ls".
std::string Rule::canonical_text() const {
  return kind + ": " + pattern;
}

bool is_rule_kind(std::string_view kind) {
  return std::find(kRuleKinds.begin(), kRuleKinds.end(), kind) != kRuleKinds.end();
}

// The class selects the matcher in rule_matches, so moving a kind to another table changes what
// its existing rules allow.
KindClass kind_class(std::string_view kind) {
  static constexpr std::array<std::string_view, 6> kPath = {"fs.write", "fs.edit",    "fs.delete",
                                                            "fs.save",  "fs.extract", "secrets"};
  static constexpr std::array<std::string_view, 7> kCommand = {
      "cmd.run",         "cmd.check",       "cmd.start", "git.commit",
      "browser.install", "runtime.install", "skill.run"};
  static constexpr std::array<std::string_view, 17> kPolicy = {"fs.list",
                                                               "fs.read",
                                                               "fs.search",
                                                               "env.set",
                                                               "git.status",
                                                               "git.diff",
                                                               "git.push",
                                                               "cmd.stop",
                                                               "cmd.list",
                                                               "cmd.output",
                                                               "skill.read",
                                                               "browser.fetch",
                                                               "browser.screenshot",
                                                               "workspace.pack",
                                                               "workspace.export",
                                                               "workspace.import",
                                                               "workspace.switch"};
  auto in = [&](const auto& table) {
    return std::find(table.begin(), table.end(), kind) != table.end();
  };
  if (in(kPath)) return KindClass::path;
  if (in(kCommand)) return KindClass::command;
  if (in(kPolicy)) return KindClass::policy;
  return KindClass::other;
}

std::expected<Rule, std::string> parse_rule(std::string_view text) {
  // Only the first colon separates, so "cmd.run: npm run a:b" keeps "npm run a:b" as its pattern.
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string(kNoColon));
  std::string_view kind = trim_unicode(text.substr(0, colon));
  std::string_view pattern = trim_unicode(text.substr(colon + 1));
  // The kind is tested before the pattern, so a text wrong in both is told about its kind.
  if (!is_rule_kind(kind)) return std::unexpected(unknown_kind_text());
  if (pattern.empty() || char_count(pattern) > kMaxPatternChars)
    return std::unexpected(std::string(kNoPattern));
  return Rule{std::string(kind), std::string(pattern)};
}

// Tracks every pattern position that the text read so far can reach, instead of backtracking, so
// the time is at most pattern length times text length. For "a*" and "abc", "a" leads to positions
// 1 and 2; "b" and "c" keep the star at 1, which reaches 2 again, and 2 is the end: a match.
bool glob_match(std::u32string_view pattern, std::u32string_view text,
                const std::function<bool(char32_t)>& star_takes, std::optional<char32_t> any_one) {
  const std::size_t n = pattern.size();
  auto is_star = [&](std::size_t p) { return p < n && pattern[p] == U'*'; };
  // One flag per position 0..n: the linear memory bound.
  std::vector<char> set(n + 1, 0), next(n + 1, 0);
  // A star may take nothing, so a reached star also reaches the position behind it. Going upwards
  // carries this through a run of stars in one pass. The write to p + 2 stays in range because p +
  // 1 is itself a star.
  auto close = [&](std::vector<char>& s) {
    for (std::size_t p = 0; p < n; ++p) {
      if (!s[p] || !is_star(p)) continue;
      s[p + 1] = 1;
      if (is_star(p + 1)) s[p + 2] = 1;
    }
  };
  set[0] = 1;
  close(set);
  for (char32_t c : text) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t p = 0; p < n; ++p) {
      if (!set[p]) continue;
      char32_t k = pattern[p];
      if (k != U'*') {
        // The one-character wildcard has the same limits as a star, so in a path "?" doesn't match
        // a slash.
        bool step = (any_one && k == *any_one) ? star_takes(c) : c == k;
        if (step) next[p + 1] = 1, any = true;
      } else if (is_star(p + 1)) {
        next[p] = 1, any = true;  // first star of a pair: takes anything
      } else if (p > 0 && is_star(p - 1)) {
        // last star of a run: its pair partner already took the character
      } else if (star_takes(c)) {
        next[p] = 1, any = true;
      }
    }
    // With no position left, no further text can bring a match.
    if (!any) return false;
    close(next);
    set.swap(next);
  }
  // The whole text must be used up at the pattern's end; a match of its beginning alone doesn't
  // count.
  return set[n] != 0;
}

// The characters a star won't take in a command: "npm test*" covers "npm test --all" but not "npm
// test; ls". One written out in the pattern still matches itself.
bool is_shell_metachar(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
    case U'$':
    case U'&':
    case U'(':
    case U')':
    case U';':
    case U'<':
    case U'>':
    case U'|':
    case U'`':
      return true;
    default:
      return false;
  }
}

bool match_path_pattern(std::string_view pattern, std::string_view path) {
  path = drop_leading_dot_slash(path);
  if (path.empty() || path.starts_with('/')) return false;
  for (std::size_t start = 0;;) {
    auto slash = path.find('/', start);
    if (path.substr(start, slash - start) == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Trimming has to come first, or a leading space would hide the "./".
  pattern = drop_leading_dot_slash(trim_unicode(pattern));
  return glob_match(
      decode_chars(pattern), decode_chars(path), [](char32_t c) { return c != U'/'; }, U'?');
}

bool match_command_pattern(std::string_view pattern, std::string_view command_line) {
  std::string p(trim_unicode(pattern));
  // Shrinks each run of stars to one, because in glob_match a double star takes any character,
  // shell metacharacters included.
  for (std::size_t at; (at = p.find("**")) != std::string::npos;)
    p.erase(at, 1);
  // No one-character wildcard is passed, so "?" in a command pattern stands for itself.
  return glob_match(
      decode_chars(p), decode_chars(trim_unicode(command_line)),
      [](char32_t c) { return !is_shell_metachar(c); }, std::nullopt);
}

bool rule_matches(const Rule& rule, std::string_view kind, std::string_view subject) {
  // Handled before the class switch because its pattern is a list: "conf/a conf/b" covers either
  // path, and one fitting entry is enough.
  if (kind == "secrets") {
    if (rule.kind != "secrets") return false;
    for (const auto& one : split_unicode_space(rule.pattern))
      if (match_path_pattern(one, subject)) return true;
    return false;
  }
  if (rule.kind != kind) return false;
  switch (kind_class(kind)) {
    case KindClass::path:
      return match_path_pattern(rule.pattern, subject);
    case KindClass::command: {
      if (match_command_pattern(rule.pattern, subject)) return true;
      // A rule for a skill script "with any arguments" also covers the run without any.
      std::string_view trimmed = trim_unicode(rule.pattern);
      // The pattern "build *" demands a space, so it misses a bare "build"; cutting the last two
      // characters leaves "build", which matches it.
      if (kind == "skill.run" && trimmed.ends_with(" *"))
        return match_command_pattern(trimmed.substr(0, trimmed.size() - 2), subject);
      return false;
    }
    case KindClass::policy:
    case KindClass::other:
      return false;
  }
  return false;
}

std::string shell_quote(std::string_view word) {
  static constexpr std::string_view kPlain = "-_./=:,+@%";
  // An empty word must be quoted, or it would vanish from the command line.
  bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kPlain.find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

}  // namespace larkspur::policy
