// Fuzzes the SKILL.md reader. The input is a folder name, a NUL byte and the file's text (any
// bytes: the reader must not trust its caller's decoding). Beyond not crashing or hanging, each
// run checks what the rest of the program relies on:
//  - faults: invalid_frontmatter always says what is wrong, every other code says nothing;
//  - a front matter's keys are unique and a nested map's values are never lists;
//  - the body is the file's tail;
//  - an accepted record has a valid name equal to the folder's in lower case, a description of 1
//    to 1024 characters, a hint of at most 100, and only known interpreters on valid extensions;
//  - the same input gives the same answer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "policy/unicode_text.hpp"
#include "skills/skill_md.hpp"

namespace {

using namespace larkspur::skills;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_fault(const SkillMdError& e) {
  if (e.code == "invalid_frontmatter")
    check(!e.message.empty());
  else
    check(e.message.empty());
}

bool valid_name(std::string_view n) {
  if (n.size() < 2 || n.size() > 61 || n.front() < 'a' || n.front() > 'z' || n.back() == '-')
    return false;
  if (n.find("--") != std::string_view::npos) return false;
  for (char c : n)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string_view folder = nul == std::string_view::npos ? "skill" : input.substr(0, nul);
  std::string_view text = nul == std::string_view::npos ? input : input.substr(nul + 1);

  auto fm = parse_skill_frontmatter(text);
  if (!fm) {
    check_fault(fm.error());
  } else {
    std::set<std::string> keys;
    for (const auto& [k, v] : fm->entries) {
      check(keys.insert(k).second);
      std::set<std::string> sub;
      for (const auto& [mk, mv] : v.map)
        check(sub.insert(mk).second);
    }
    check(text.ends_with(fm->body));
  }

  auto r = parse_skill_md(folder, text);
  auto again = parse_skill_md(folder, text);
  check(r.has_value() == again.has_value());
  if (!r) {
    check_fault(r.error());
    check(r.error() == again.error());
    return 0;
  }
  check(*r == *again);
  check(fm.has_value());
  check(valid_name(r->name));
  std::string lower(folder);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  check(lower == r->name);
  const std::size_t chars = larkspur::policy::char_count(r->description);
  check(chars >= 1 && chars <= 1024);
  check(larkspur::policy::char_count(r->argument_hint) <= 100);
  for (const auto& [ext, name] : r->interpreters) {
    check(ext.size() >= 2 && ext.size() <= 9 && ext[0] == '.');
    check(is_interpreter_name(name));
  }
  return 0;
}
