#pragma once
// .gitignore matching as git does it: one matcher per .gitignore file, rooted at its folder.
// Patterns follow git's rules: "#" comments, "!" negation, a trailing "/" for folders only, a "/"
// at the start or in the middle anchors the pattern to the file's folder (otherwise it matches a
// name at any depth), "*", "?" and "[...]" never match "/", "**/" matches any folders, a final
// "/**" everything inside, and "\" escapes. Matching is byte for byte and case-sensitive.
// Lines that can't be parsed are skipped.

#include <string>
#include <string_view>
#include <vector>

namespace larkspur::archive {

class GitignoreMatcher {
 public:
  enum class Verdict { none, ignore, whitelist };

  static GitignoreMatcher parse(std::string_view text);

  // `path` is relative to the matcher's folder, '/'-joined; the last matching pattern decides.
  Verdict match(std::string_view path, bool is_folder) const;

  bool empty() const { return patterns_.empty(); }

  struct Token {
    enum class Kind { literal, any_char, star, any_folders, anything, set };
    Kind kind = Kind::literal;
    char ch = 0;
    std::vector<bool> set;  // 256 flags for Kind::set
  };

 private:
  struct Pattern {
    std::vector<Token> tokens;
    bool negated = false;
    bool folders_only = false;
    bool anchored = false;  // matched against the whole path, else against the last name
  };

  static bool matches(const std::vector<Token>& tokens, std::string_view text);

  std::vector<Pattern> patterns_;
};

// The matchers of the folders on a walk's path, outermost first, each with its folder's path
// relative to the walk's top ("" for the top itself).
class GitignoreStack {
 public:
  void push(std::string folder, GitignoreMatcher matcher);
  void pop();
  // The innermost matcher with an answer other than none decides.
  GitignoreMatcher::Verdict match(std::string_view path, bool is_folder) const;

 private:
  std::vector<std::pair<std::string, GitignoreMatcher>> layers_;
};

}  // namespace larkspur::archive
