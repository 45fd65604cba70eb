/*
 * Turns the path of a skill's script into the command words that run it. choose_interpreter drives
 * the rest: it checks the path, collects candidate interpreters from the declared map, the
 * extension table or the "#!" line, expands them into command prefixes for the platform, and takes
 * the first whose program is present. Presence is asked through a callback; find_program_cached
 * fits it and answers from a PATH search whose results are kept behind a mutex. A refusal comes
 * back as a code in the result, not as an exception.
 */
#include "skills/launch.hpp"

#include <algorithm>
#include <system_error>
#include <unistd.h>

#include "policy/unicode_text.hpp"
#include "store/ascii_text.hpp"

namespace larkspur::skills {
namespace {

using Words = std::vector<std::string>;

// The parts are views into `path` and must not outlive its text. Empty parts are kept, so
// "scripts//a" gives "scripts", "" and "a"; is_skill_script relies on that to refuse doubled and
// trailing slashes.
std::vector<std::string_view> split_slash(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

using store::ascii_lower;

// Keys carry the dot and are lower case, the form script_extension returns. The order inside an
// entry is the order of preference: ".sh" tries bash before sh. Both the table and the empty list
// are static, so the returned reference stays valid.
const std::vector<std::string_view>& extension_interpreters(std::string_view ext) {
  static const std::map<std::string_view, std::vector<std::string_view>> table = {
      {".py", {"python"}},     {".js", {"node"}},
      {".mjs", {"node"}},      {".cjs", {"node"}},
      {".sh", {"bash", "sh"}}, {".bash", {"bash"}},
      {".zsh", {"zsh"}},       {".ps1", {"pwsh", "powershell"}},
      {".cmd", {"cmd"}},       {".bat", {"cmd"}},
      {".rb", {"ruby"}},       {".pl", {"perl"}},
  };
  static const std::vector<std::string_view> none;
  auto it = table.find(ext);
  return it == table.end() ? none : it->second;
}

bool is_python3_minor(std::string_view name) {
  // "python3." is 8 characters long, so size 8 means that no minor version follows. "python3.12"
  // passes; "python3.12.1" fails on its second dot.
  if (!name.starts_with("python3.") || name.size() == 8) return false;
  return std::ranges::all_of(name.substr(8), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  // Needed before access(), because a folder usually has its execute bit set too. The error_code
  // overload turns a missing file into false instead of an exception.
  if (!fs::is_regular_file(p, ec)) return false;  // follows links
  return ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

// Looks at the text alone and never at the disk. A bare "scripts/" splits into "scripts" and "",
// and the empty part refuses it.
bool is_skill_script(std::string_view path) {
  if (!path.starts_with("scripts/")) return false;
  const auto parts = split_slash(path);
  if (parts.size() < 2) return false;
  for (auto part : parts) {
    if (part.empty() || part == "." || part == "..") return false;
    if (part.find('\\') != std::string_view::npos || part.find('\0') != std::string_view::npos)
      return false;
  }
  return true;
}

std::string script_extension(std::string_view path) {
  std::string_view name =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  // Leading dots are skipped before the last dot is sought: ".bashrc" becomes "bashrc" and has no
  // extension, while ".tool.PY" becomes "tool.PY" and gives ".py". A name ending in a dot, such as
  // "a.", gives ".", which is no key of the extension table.
  std::size_t start = name.find_first_not_of('.');
  if (start == std::string_view::npos) return {};
  std::string_view rest = name.substr(start);
  std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return {};
  return "." + ascii_lower(rest.substr(dot + 1));
}

// Traced for "#!/usr/bin/env -S python3.11 -u": the first word's base name is "env", the option
// "-S" is skipped, "python3.11" is folded to "python3", and the table turns that into "python".
// Words after the interpreter are dropped.
std::optional<std::string> shebang_interpreter(std::string_view first_line) {
  if (!first_line.starts_with("#!")) return std::nullopt;
  const auto words = policy::split_unicode_space(first_line.substr(2));
  if (words.empty()) return std::nullopt;
  std::string_view first = words[0];
  std::string_view base =
      first.substr(first.rfind('/') == std::string_view::npos ? 0 : first.rfind('/') + 1);
  std::string name;
  if (base == "env") {
    auto it = std::find_if(words.begin() + 1, words.end(),
                           [](const std::string& w) { return !w.starts_with('-'); });
    if (it == words.end()) return std::nullopt;
    name = *it;
  } else {
    name = base;
  }
  if (is_python3_minor(name)) name = "python3";
  // The values are names that interpreter_invocations knows. "python3" maps to "python", whose
  // invocations include python3, and "nodejs" maps to "node".
  static const std::map<std::string_view, std::string_view> names = {
      {"sh", "sh"},         {"uv", "uv"},     {"zsh", "zsh"},       {"bun", "bun"},
      {"tsx", "tsx"},       {"node", "node"}, {"bash", "bash"},     {"pwsh", "pwsh"},
      {"ruby", "ruby"},     {"perl", "perl"}, {"python", "python"}, {"nodejs", "node"},
      {"python3", "python"}};
  auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return std::string(it->second);
}

// Each result is a prefix that the script path must follow directly, which is why some end in
// "-File", "--script" or "/c". An empty list means that this platform has no way to run the
// interpreter.
std::vector<std::vector<std::string>> interpreter_invocations(std::string_view platform,
                                                              std::string_view interpreter) {
  const bool windows = platform == "windows";
  if (interpreter == "python") {
    if (windows) return {{"py", "-3"}, {"python3"}, {"python"}};
    return {{"python3"}, {"python"}};
  }
  if (interpreter == "uv") return {{"uv", "run", "--script"}};
  if (interpreter == "bun") return {{"bun", "run"}};
  if (interpreter == "pwsh") {
    if (windows)
      return {{"pwsh", "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
               "-File"}};
    return {{"pwsh", "-NoLogo", "-NoProfile", "-NonInteractive", "-File"}};
  }
  if (interpreter == "powershell") {
    if (!windows) return {};
    return {{"powershell", "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
             "-File"}};
  }
  if (interpreter == "cmd") {
    if (!windows) return {};
    return {{"cmd", "/d", "/c"}};
  }
  for (std::string_view plain : {"node", "tsx", "bash", "sh", "zsh", "ruby", "perl"})
    if (interpreter == plain) return {{std::string(plain)}};
  return {};
}

// For "linux" the list starts python3, python, uv and holds neither powershell nor cmd, since
// those have no invocations there.
std::vector<std::string> interpreter_programs(std::string_view platform) {
  std::vector<std::string> out;
  for (std::string_view name : {"python", "uv", "node", "tsx", "bun", "bash", "sh", "zsh", "pwsh",
                                "powershell", "cmd", "ruby", "perl"})
    for (const auto& inv : interpreter_invocations(platform, name))
      if (std::ranges::find(out, inv[0]) == out.end()) out.push_back(inv[0]);
  return out;
}

bool has_cmd_unsafe_character(std::string_view text) {
  return text.find_first_of("\n\r!\"%&<>^|") != std::string_view::npos;
}

InterpreterChoice choose_interpreter(std::string_view platform, std::string_view script,
                                     std::string_view first_line,
                                     const std::map<std::string, std::string>& declared,
                                     const HasProgram& has_program,
                                     const std::vector<std::string>& arguments) {
  InterpreterChoice out;
  if (!is_skill_script(script)) {
    out.code = "not_a_script";
    return out;
  }
  const std::string ext = script_extension(script);
  std::vector<std::string> candidates;
  // The first source that answers wins, and later ones aren't consulted: a ".sh" file whose first
  // line names zsh still gets bash or sh. Declared keys are compared exactly with
  // script_extension's result, so they need the dot and lower case. `how` is set here early, so
  // each refusal further down has to clear it.
  if (auto it = declared.find(ext); it != declared.end()) {
    candidates = {it->second};
    out.how = "declared";
  } else if (const auto& implied = extension_interpreters(ext); !implied.empty()) {
    candidates.assign(implied.begin(), implied.end());
    out.how = "extension";
  } else if (auto named = shebang_interpreter(first_line)) {
    candidates = {*named};
    out.how = "shebang";
  } else {
    out.how.clear();
    out.code = "no_interpreter";
    return out;
  }
  std::vector<Words> invocations;
  // Flattening keeps the order of preference: candidates first, then the invocations within each.
  for (const auto& c : candidates)
    for (auto& inv : interpreter_invocations(platform, c))
      invocations.push_back(std::move(inv));
  // A ".bat" file on linux ends here, as cmd is its sole candidate. A ".ps1" file doesn't, because
  // pwsh has an invocation on both platforms.
  if (invocations.empty()) {
    out.how.clear();
    out.code = "windows_only";
    return out;
  }
  // cmd reads special characters in its command text again, so such arguments are refused before
  // any program is looked up. Coming after the empty check, this leaves a ".bat" file on linux
  // reported as "windows_only", whatever its arguments.
  if (std::ranges::find(candidates, "cmd") != candidates.end() &&
      std::ranges::any_of(arguments, has_cmd_unsafe_character)) {
    out.how.clear();
    out.code = "unsafe_argument";
    return out;
  }
  // For ".sh" with only sh installed, bash is asked for first and passed over, and argv becomes
  // "sh", the placeholder, then the arguments.
  for (const auto& inv : invocations) {
    if (!has_program(inv[0])) continue;
    out.chosen = true;
    out.argv = inv;
    out.argv.emplace_back(kScriptPlaceholder);
    out.argv.insert(out.argv.end(), arguments.begin(), arguments.end());
    return out;
  }
  out.how.clear();
  out.code = "interpreter_missing";
  for (const auto& inv : invocations)
    out.programs.push_back(inv[0]);
  return out;
}

std::optional<fs::path> find_program(std::string_view program, const store::EnvLookup& env) {
  if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
  auto path = env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  for (;;) {
    std::size_t colon = rest.find(':');
    // Without a colon the substr takes all that is left, so the last entry is still tried before
    // the loop ends. "/a::bin:/b" looks in /a and /b only.
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

ProgramMemo::ProgramMemo(Lookup lookup) : lookup_(std::move(lookup)) {}

// Absent programs are remembered as well as present ones. lookup_ runs with the mutex held, so it
// must never call has() on the same memo.
bool ProgramMemo::has(std::string_view program) {
  // Held across the probes, so concurrent first lookups wait for one pass.
  std::lock_guard lock(mutex_);
  if (auto it = known_.find(program); it != known_.end()) return it->second;
  const auto programs = interpreter_programs(kPlatform);
  for (const auto& p : programs)
    known_[p] = lookup_(p);
  if (std::ranges::find(programs, program) == programs.end())
    known_[std::string(program)] = lookup_(program);
  // The name is stored by now, either by the pass or by the single lookup, so find can't return
  // end().
  return known_.find(program)->second;
}

bool find_program_cached(std::string_view program) {
  // Initialised once, on the first call, even when several threads arrive together. A later change
  // of PATH doesn't alter an answer already stored.
  static ProgramMemo memo([](std::string_view p) { return find_program(p).has_value(); });
  return memo.has(program);
}

}  // namespace larkspur::skills
