#pragma once
// Permission rules ("kind: pattern"), the two pattern languages they use, and the classes of
// call kinds that decide which policy judges a call.

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspur::policy {

struct Rule {
  std::string kind;     // one of kRuleKinds, exactly
  std::string pattern;  // trimmed, 1 to kMaxPatternChars characters

  // "{kind}: {pattern}", the form messages and suggestions use.
  std::string canonical_text() const;
  friend bool operator==(const Rule&, const Rule&) = default;
};

inline constexpr std::size_t kMaxPatternChars = 500;

// In the order the error text lists them.
inline constexpr std::array<std::string_view, 13> kRuleKinds = {
    "fs.write",        "fs.edit",   "fs.delete", "fs.save",    "fs.extract",
    "cmd.run",         "cmd.check", "cmd.start", "git.commit", "browser.install",
    "runtime.install", "secrets",   "skill.run"};

bool is_rule_kind(std::string_view kind);

enum class KindClass { path, command, policy, other };

KindClass kind_class(std::string_view kind);

// Fails with "a rule is `kind: pattern`, like `cmd.run: pnpm test*`", "a rule's kind is one of
// ..." or "a rule needs a pattern (at most 500 characters)".
std::expected<Rule, std::string> parse_rule(std::string_view text);

// True when the rule lets a call of this kind with this subject run without a card.
bool rule_matches(const Rule& rule, std::string_view kind, std::string_view subject);

// A star takes any run of characters within one segment, two stars any run across segments,
// "?" one character but "/". Paths that climb out ("..") or are absolute never match.
bool match_path_pattern(std::string_view pattern, std::string_view path);

// A star takes any run of characters except the shell's metacharacters, so a command that
// chains, pipes, redirects or substitutes where the star stands never matches.
bool match_command_pattern(std::string_view pattern, std::string_view command_line);

// Line feed, carriage return, $, &, (, ), ;, <, >, | and backquote.
bool is_shell_metachar(char32_t c);

// The wildcard matcher under both languages, linear in pattern length times text length: a
// simulation of the set of reachable pattern positions, never backtracking. `star_takes` says
// which characters a lone star may take; `any_one` is the character that stands for one
// character `star_takes` accepts, if any.
bool glob_match(std::u32string_view pattern, std::u32string_view text,
                const std::function<bool(char32_t)>& star_takes, std::optional<char32_t> any_one);

// The word quoted for a POSIX shell; plain words ([A-Za-z0-9] and "-_./=:,+@%") unchanged.
std::string shell_quote(std::string_view word);

}  // namespace larkspur::policy
