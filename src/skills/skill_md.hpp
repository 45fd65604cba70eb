#pragma once
// SKILL.md: a front matter block between two "---" fences, written in a small subset of YAML,
// then a free body. This module is the one reader of that format: the grammar, the keys the
// program reads, and every fault with its code and "line {n}: ..." text. It reads no file and
// keeps no state, so any thread may call it.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspur::skills {

// A value of the front matter: a text, null, a list of texts, or a map of one level whose values
// are texts or null.
struct FrontMatterValue {
  enum class Kind { text, null, list, map };
  Kind kind = Kind::null;
  std::string text;
  std::vector<std::string> list;
  std::vector<std::pair<std::string, std::optional<std::string>>> map;

  bool operator==(const FrontMatterValue&) const = default;
};

struct FrontMatter {
  std::vector<std::pair<std::string, FrontMatterValue>> entries;  // file order, keys unique
  std::string body;
};

// The validated record the other modules use.
struct SkillFrontmatter {
  std::string name;           // trimmed; equal to the folder's name in lower case
  std::string description;    // trimmed; 1 to 1024 characters
  std::string argument_hint;  // trimmed, at most 100 characters
  std::string body;
  std::map<std::string, std::string> interpreters;  // extension -> interpreter, byte order
  bool model_invocable = true;
  bool user_invocable = true;

  bool operator==(const SkillFrontmatter&) const = default;
};

// A skill's fault: a snake_case code, and a message only for "invalid_frontmatter".
struct SkillMdError {
  std::string code;
  std::string message;

  bool operator==(const SkillMdError&) const = default;
};

// The 13 interpreter names a skill may declare, case-sensitive.
bool is_interpreter_name(std::string_view name);

// The fences, the front matter's grammar and its values. Faults: no_frontmatter, or
// invalid_frontmatter with "line {n}: ...".
std::expected<FrontMatter, SkillMdError> parse_skill_frontmatter(std::string_view text);

// One scalar: a double-quoted, single-quoted or plain text, or null (nullopt). `line` only goes
// into fault texts.
std::expected<std::optional<std::string>, SkillMdError> parse_yaml_value(std::string_view text,
                                                                         int line);

// The front matter validated against the keys the program reads, for a skill in the folder named
// `folder_name`. The body is not examined.
std::expected<SkillFrontmatter, SkillMdError> parse_skill_md(std::string_view folder_name,
                                                             std::string_view text);

}  // namespace larkspur::skills
