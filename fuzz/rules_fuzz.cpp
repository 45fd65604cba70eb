// Fuzzes the rule parser and both pattern languages. The input is a rule text, a NUL byte and a
// subject. Beyond not crashing, each run checks the properties the permission policy relies on:
//  - a parsed rule is canonical and parses back to itself;
//  - a command pattern without shell metacharacters never matches a command that has one, so a
//    star cannot swallow a chain, a pipe, a redirection, a substitution or a line feed;
//  - a path pattern never matches an absolute path or one that climbs out with "..";
//  - the linear matcher agrees with a plain dynamic-programming matcher of the same language.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "policy/rules.hpp"
#include "policy/secret_files.hpp"
#include "policy/unicode_text.hpp"

namespace {

using namespace larkspur::policy;

void check(bool ok) {
  if (!ok) std::abort();
}

// The reference: a star alone takes allowed characters, a run of two or more takes anything,
// the wildcard takes one allowed character; computed over all (pattern, text) suffix pairs.
bool reference_match(std::u32string_view p, std::u32string_view t, bool (*allowed)(char32_t),
                     bool has_any_one, char32_t any_one) {
  struct Token {
    enum { lit, star, any_star, one } kind;
    char32_t c;
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size();) {
    if (p[i] == U'*') {
      std::size_t run = 0;
      while (i < p.size() && p[i] == U'*')
        ++run, ++i;
      tokens.push_back({run == 1 ? Token::star : Token::any_star, 0});
    } else {
      tokens.push_back({has_any_one && p[i] == any_one ? Token::one : Token::lit, p[i]});
      ++i;
    }
  }
  const std::size_t n = tokens.size(), m = t.size();
  // ok[i][j]: tokens from i match text from j.
  std::vector<std::vector<char>> ok(n + 1, std::vector<char>(m + 1, 0));
  ok[n][m] = 1;
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m + 1; j-- > 0;) {
      const Token& k = tokens[i];
      bool r = false;
      switch (k.kind) {
        case Token::lit:
          r = j < m && t[j] == k.c && ok[i + 1][j + 1];
          break;
        case Token::one:
          r = j < m && allowed(t[j]) && ok[i + 1][j + 1];
          break;
        case Token::star:
          r = ok[i + 1][j] || (j < m && allowed(t[j]) && ok[i][j + 1]);
          break;
        case Token::any_star:
          r = ok[i + 1][j] || (j < m && ok[i][j + 1]);
          break;
      }
      ok[i][j] = r;
    }
  }
  return ok[0][0];
}

bool not_slash(char32_t c) {
  return c != U'/';
}
bool not_meta(char32_t c) {
  return !is_shell_metachar(c);
}

bool has_meta(std::string_view s) {
  for (char32_t c : decode_chars(s))
    if (is_shell_metachar(c)) return true;
  return false;
}

void check_rule(std::string_view text) {
  auto rule = parse_rule(text);
  if (!rule) return;
  check(is_rule_kind(rule->kind));
  std::size_t chars = char_count(rule->pattern);
  check(chars >= 1 && chars <= kMaxPatternChars);
  check(trim_unicode(rule->pattern) == rule->pattern);
  auto again = parse_rule(rule->canonical_text());
  check(again && *again == *rule);
}

void check_matchers(std::string_view pattern, std::string_view subject) {
  std::u32string p = decode_chars(pattern), t = decode_chars(subject);
  check(glob_match(p, t, not_slash, U'?') == reference_match(p, t, not_slash, true, U'?'));
  check(glob_match(p, t, not_meta, std::nullopt) == reference_match(p, t, not_meta, false, 0));

  if (match_command_pattern(pattern, subject) && !has_meta(pattern))
    check(!has_meta(trim_unicode(subject)));

  if (match_path_pattern(pattern, subject)) {
    std::string_view path = subject;
    while (path.starts_with("./"))
      path.remove_prefix(2);
    check(!path.empty() && !path.starts_with('/'));
    check(path != ".." && !path.starts_with("../") && !path.ends_with("/..") &&
          path.find("/../") == std::string_view::npos);
  }

  for (std::string_view kind : {"cmd.run", "fs.write", "secrets", "skill.run", "git.push"}) {
    Rule rule{std::string(kind), std::string(pattern)};
    (void)rule_matches(rule, kind, subject);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto nul = input.find('\0');
  std::string_view rule = input.substr(0, nul);
  std::string_view subject = nul == std::string_view::npos ? "" : input.substr(nul + 1);

  check_rule(rule);
  auto colon = rule.find(':');
  check_matchers(colon == std::string_view::npos ? rule : rule.substr(colon + 1), subject);
  (void)command_touches_secret_paths(subject);
  (void)is_secret_file_name(subject);
  (void)shell_quote(subject);
  return 0;
}
