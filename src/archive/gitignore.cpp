/*
 * Reads .gitignore text into patterns and tells whether a path is ignored, brought back by a "!"
 * rule, or not mentioned. parse cleans each line and compile turns it into tokens, which matches
 * runs against a path by tracking all the pattern positions that are possible at once.
 * GitignoreStack holds one matcher for each folder that has rules, outermost first, and asks the
 * deepest first. Push and pop must therefore follow the walk into and out of folders.
 */
#include "archive/gitignore.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace larkspur::archive {
namespace {

using Token = GitignoreMatcher::Token;
using Kind = Token::Kind;

// Takes an unsigned char because the is... functions are undefined for negative values other than
// EOF.
bool in_class(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

// Must name the same classes as in_class: one missing here makes parse_set reject the whole
// pattern, and one missing there would match nothing.
bool is_known_class(std::string_view name) {
  for (std::string_view n : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print",
                             "punct", "space", "upper", "xdigit"})
    if (n == name) return true;
  return false;
}

// "[...]" starting at p[i] == '['; none when it never closes (git then matches nothing).
std::optional<Token> parse_set(std::string_view p, std::size_t& i) {
  Token t;
  t.kind = Kind::set;
  // One flag per byte value, so matching a set is a single lookup.
  t.set.assign(256, false);
  std::size_t j = i + 1;
  bool negated = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negated = true;
    ++j;
  }
  // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a". The loop's step
  // clears this even after a continue.
  bool first = true;
  int prev = -1;  // the last single character, a range's start
  for (;; first = false) {
    if (j >= p.size()) return std::nullopt;
    unsigned char c = static_cast<unsigned char>(p[j]);
    if (c == ']' && !first) break;
    // An escaped byte is a plain member, "]" and "-" included, and may still begin a range.
    if (c == '\\') {
      if (++j >= p.size()) return std::nullopt;
      c = static_cast<unsigned char>(p[j]);
      t.set[c] = true;
      prev = c;
      ++j;
      continue;
    }
    // A "-" makes a range only between two ends: "[a-]" holds "a" and "-". After a range prev is
    // cleared, so "[a-c-e]" holds a, b, c, "-" and "e".
    if (c == '-' && prev >= 0 && j + 1 < p.size() && p[j + 1] != ']') {
      unsigned char hi = static_cast<unsigned char>(p[j + 1]);
      std::size_t step = 2;
      if (hi == '\\') {
        if (j + 2 >= p.size()) return std::nullopt;
        hi = static_cast<unsigned char>(p[j + 2]);
        step = 3;
      }
      // v is wider than a byte, so a range that ends at 255 still stops.
      for (unsigned v = static_cast<unsigned>(prev); v <= hi; ++v)
        t.set[v] = true;
      prev = -1;
      j += step;
      continue;
    }
    if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      std::size_t end = p.find(":]", j + 2);
      if (end == std::string_view::npos) return std::nullopt;
      std::string_view name = p.substr(j + 2, end - j - 2);
      // An unknown class drops the whole pattern instead of matching nothing within the set.
      if (!is_known_class(name)) return std::nullopt;
      for (unsigned v = 0; v < 256; ++v)
        if (in_class(name, static_cast<unsigned char>(v))) t.set[v] = true;
      prev = -1;
      j = end + 2;
      continue;
    }
    t.set[c] = true;
    prev = c;
    ++j;
  }
  if (negated)
    for (unsigned v = 0; v < 256; ++v)
      t.set[v] = !t.set[v];
  // Comes after the negation, which would switch "/" on: "[!a]" must not match across folders.
  t.set['/'] = false;
  // i moves past the "]" only on success; after a failure compile gives up the pattern, so its
  // value no longer matters.
  i = j + 1;
  return t;
}

std::optional<std::vector<Token>> compile(std::string_view p) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '*') {
      std::size_t run = i;
      while (run < p.size() && p[run] == '*')
        ++run;
      bool starts_segment = i == 0 || p[i - 1] == '/';
      if (run - i >= 2 && starts_segment && (run == p.size() || p[run] == '/')) {
        if (run == p.size()) {
          out.push_back({Kind::anything, 0, {}});
          i = run;
        } else {
          out.push_back({Kind::any_folders, 0, {}});
          i = run + 1;  // the "/" belongs to "**/"
        }
      } else {
        out.push_back({Kind::star, 0, {}});
        i = run;
      }
      continue;
    }
    if (c == '?') {
      out.push_back({Kind::any_char, 0, {}});
      ++i;
      continue;
    }
    if (c == '[') {
      auto set = parse_set(p, i);
      if (!set) return std::nullopt;
      out.push_back(std::move(*set));
      continue;
    }
    if (c == '\\') {
      // A backslash at the end has nothing to escape, so the pattern is invalid.
      if (i + 1 >= p.size()) return std::nullopt;
      out.push_back({Kind::literal, p[i + 1], {}});
      i += 2;
      continue;
    }
    out.push_back({Kind::literal, c, {}});
    ++i;
  }
  return out;
}

// Drops trailing spaces that no backslash escapes.
std::string_view trim_trailing_spaces(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') {
    std::size_t backslashes = 0;
    for (std::size_t k = end - 1; k > 0 && s[k - 1] == '\\'; --k)
      ++backslashes;
    if (backslashes % 2 == 1) break;
    --end;
  }
  return s.substr(0, end);
}

}  // namespace

GitignoreMatcher GitignoreMatcher::parse(std::string_view text) {
  GitignoreMatcher m;
  // A UTF-8 byte order mark would otherwise become part of the first pattern.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Tested on the raw line, so "\#x" is a pattern, whose backslash compile later removes.
    if (line.empty() || line.front() == '#') continue;
    line = trim_trailing_spaces(line);
    Pattern p;
    if (line.starts_with('!')) {
      p.negated = true;
      line.remove_prefix(1);
    }
    // The final slash goes before the search for others, so "build/" still matches at any depth,
    // while "/build" and "a/b" are tied to the .gitignore's folder.
    if (line.ends_with('/')) {
      p.folders_only = true;
      line.remove_suffix(1);
    }
    if (line.find('/') != std::string_view::npos) {
      p.anchored = true;
      if (line.starts_with('/')) line.remove_prefix(1);
    }
    // Lines such as "/" or "!" have nothing left to match.
    if (line.empty()) continue;
    auto tokens = compile(line);
    // A malformed pattern is dropped alone; the rest of the file still applies.
    if (!tokens) continue;
    p.tokens = std::move(*tokens);
    m.patterns_.push_back(std::move(p));
  }
  return m;
}

bool GitignoreMatcher::matches(const std::vector<Token>& tokens, std::string_view text) {
  // Every position of the pattern that the text read so far can stand at; "**/" also has a state
  // inside its run of folders, which can't be left without passing a "/".
  const std::size_t n = tokens.size();
  // Slot n means that the whole pattern is used up. The work grows with text length times tokens,
  // with no backtracking, even for patterns with many stars.
  std::vector<char> at(n + 1, 0), inside(n + 1, 0), next_at(n + 1), next_inside(n + 1);
  auto close = [&](std::vector<char>& states) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!states[i]) continue;
      Kind k = tokens[i].kind;
      if (k == Kind::star || k == Kind::any_folders || k == Kind::anything) states[i + 1] = 1;
    }
  };
  at[0] = 1;
  close(at);
  for (unsigned char c : text) {
    std::fill(next_at.begin(), next_at.end(), 0);
    std::fill(next_inside.begin(), next_inside.end(), 0);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      const Token& t = tokens[i];
      if (at[i]) {
        switch (t.kind) {
          case Kind::literal:
            if (static_cast<unsigned char>(t.ch) == c) next_at[i + 1] = 1;
            break;
          case Kind::any_char:
            if (c != '/') next_at[i + 1] = 1;
            break;
          case Kind::set:
            if (t.set[c]) next_at[i + 1] = 1;
            break;
          case Kind::star:
            if (c != '/') next_at[i] = 1;
            break;
          case Kind::anything:
            next_at[i] = 1;
            break;
          case Kind::any_folders:
            next_inside[i] = 1;
            if (c == '/') next_at[i + 1] = 1;
            break;
        }
      }
      if (inside[i]) {
        next_inside[i] = 1;
        if (c == '/') next_at[i + 1] = 1;
      }
    }
    // Must run before the swap, so that the next character sees the positions reached by empty
    // matches.
    close(next_at);
    at.swap(next_at);
    inside.swap(next_inside);
    for (std::size_t i = 0; i <= n && !any; ++i)
      any = at[i] || inside[i];
    // No position is left, so no further text can make it match.
    if (!any) return false;
  }
  return at[n] != 0;
}

GitignoreMatcher::Verdict GitignoreMatcher::match(std::string_view path, bool is_folder) const {
  std::string_view name =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  // Goes backwards because the last rule that matches decides: "*.log" followed by "!keep.log"
  // brings keep.log back.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->folders_only && !is_folder) continue;
    // Unanchored patterns see only the last component, so "*.log" matches "logs/a.log"; anchored
    // ones see the whole path.
    if (matches(it->tokens, it->anchored ? path : name))
      return it->negated ? Verdict::whitelist : Verdict::ignore;
  }
  return Verdict::none;
}

void GitignoreStack::push(std::string folder, GitignoreMatcher matcher) {
  layers_.emplace_back(std::move(folder), std::move(matcher));
}

// Needs a layer to remove, so it is called only after a matching push.
void GitignoreStack::pop() {
  layers_.pop_back();
}

GitignoreMatcher::Verdict GitignoreStack::match(std::string_view path, bool is_folder) const {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    std::string_view rel = path;
    if (!it->first.empty()) {
      // The "/" test keeps rules of "src" away from "src2/a", which also starts with "src". For
      // "src/a/b" the rules see "a/b".
      if (!path.starts_with(it->first) || path.size() <= it->first.size() ||
          path[it->first.size()] != '/')
        continue;
      rel = path.substr(it->first.size() + 1);
    }
    auto verdict = it->second.match(rel, is_folder);
    // A "!" match ends the search too, so a deeper folder can bring back what an outer one
    // ignores.
    if (verdict != GitignoreMatcher::Verdict::none) return verdict;
  }
  return GitignoreMatcher::Verdict::none;
}

}  // namespace larkspur::archive
