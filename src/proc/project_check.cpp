/*
 * Finds the command that checks a project and runs it through cmd_run. choose_check decides:
 * folders near the changed paths first, then the command argument, then detection at the top of
 * the folder. check_command_line gives that choice as one line of text for the permission verdict,
 * and cmd_check chooses afresh and goes on only if its line equals the approved one. Nothing is
 * cached between the two, so both have to keep using choose_check.
 */
#include "proc/project_check.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

#include <re2/re2.h>

#include "store/ascii_text.hpp"
#include "tools/file_access.hpp"
#include "tools/instructions.hpp"
#include "tools/tool_text.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using tools::CallOutcome;

constexpr std::size_t kMaxCandidates = 3;
constexpr std::size_t kMaxPathBytes = 500;
constexpr std::size_t kProjectFileBytes = 4 * 1024 * 1024;
constexpr std::int64_t kDefaultTimeout = 180;

// Takes a line such as "- **Check:** `make test`" in any letter case, bullet and bold marks
// optional. The group holds what follows the colon.
const RE2& check_line_pattern() {
  static const RE2 re(
      R"((?im)^[ \t]*(?:[-*][ \t]+)?(?:\*\*|__)?check(?:\*\*|__)?[ \t]*:(?:\*\*|__)?[ \t]*(.+?)[ \t]*$)");
  return re;
}

// The command must stand in backticks on the same line: "Tests: run `npm test` first" gives npm
// test, while "Tests: npm test" doesn't match.
const RE2& tests_line_pattern() {
  static const RE2 re(
      "(?im)^[ \\t]*(?:[-*][ \\t]+)?(?:\\*\\*|__)?(?:tests?|testes|testar|testing|pruebas?|"
      "run(?:ning)? (?:the )?tests|rodar (?:os )?testes)(?:\\*\\*|__)?[ \\t]*:(?:\\*\\*|__)?"
      "[^`\\n]*`([^`\\n]+)`");
  return re;
}

re2::StringPiece piece(std::string_view s) {
  return {s.data(), s.size()};
}

using store::ascii_lower;

// Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string quote_always(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// A project file's text: a regular file (links followed), read without blocking on a FIFO.
std::optional<std::string> read_project_file(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  // canonical fails when the file doesn't exist, so a missing file and one that can't be opened or
  // read all come out as nothing.
  fs::path file = fs::canonical(folder / name, ec);
  if (ec) return std::nullopt;
  struct stat st {};
  auto fd = tools::open_regular_nofollow(file, st);
  if (!fd) return std::nullopt;
  std::string bytes;
  if (tools::read_fd_into(fd->get(), bytes, kProjectFileBytes) != 0) return std::nullopt;
  return bytes;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The first lock file found wins: with both pnpm-lock.yaml and yarn.lock the runner is pnpm. The
// {} is filled with the script's name by detect_check_command, so each string has to keep it.
std::string package_runner(const fs::path& folder) {
  if (is_file(folder / "pnpm-lock.yaml")) return "pnpm run {}";
  if (is_file(folder / "yarn.lock")) return "yarn run {}";
  if (is_file(folder / "bun.lockb") || is_file(folder / "bun.lock")) return "bun run {}";
  return "npm run -s {}";
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// Lenient with the agent's arguments: anything but an array gives an empty list, and items that
// aren't strings are skipped instead of failing the call.
std::vector<std::string> string_items(const Json& args, const char* key) {
  std::vector<std::string> out;
  if (!args.is_object()) return out;
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// timeout_s as cmd.run takes it: a non-negative integer as given (cmd.run bounds it), else 180.
Json timeout_argument(const Json& args) {
  if (args.is_object())
    if (auto it = args.find("timeout_s"); it != args.end()) {
      // Zero and very large values pass through unchanged; -5, 2.5 or "60" end up as 180.
      if (it->is_number_unsigned()) return *it;
      if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return *it;
    }
  return kDefaultTimeout;
}

}  // namespace

std::optional<std::vector<std::string>> check_command_from_instructions(std::string_view text) {
  std::string rest;
  if (RE2::PartialMatch(piece(text), check_line_pattern(), &rest)) {
    std::string_view value = tools::trim_white(rest);
    // A code span wins over the words around it: "run `make check` first" gives make check. With a
    // single backtick the whole value stays.
    if (auto open = value.find('`'); open != std::string_view::npos) {
      if (auto close = value.find('`', open + 1); close != std::string_view::npos)
        value = tools::trim_white(value.substr(open + 1, close - open - 1));
    }
    // The dots are stripped only from this copy, which is compared with the words for no check.
    // "None." becomes none and gives an empty list, while ./check.sh is returned with its dot.
    std::string word = ascii_lower(value);
    while (!word.empty() && word.front() == '.')
      word.erase(0, 1);
    while (!word.empty() && word.back() == '.')
      word.pop_back();
    for (std::string_view none : {"-", "no", "off", "n/a", "none", "false"})
      if (word == none) return std::vector<std::string>{};
    return std::vector<std::string>{std::string(value)};
  }
  // Reached only without a Check line, so a Check line that says none can't be overruled by a
  // Tests line elsewhere in the text.
  std::string command;
  if (RE2::PartialMatch(piece(text), tests_line_pattern(), &command)) {
    std::string_view trimmed = tools::trim_white(command);
    if (!trimmed.empty()) return std::vector<std::string>{std::string(trimmed)};
  }
  return std::nullopt;
}

std::vector<std::string> detect_check_command(const fs::path& folder) {
  std::vector<std::string> out;
  if (auto package = read_project_file(folder, "package.json")) {
    // Parsing without exceptions turns a broken manifest into a value that isn't an object.
    // scripts then stays empty and the tsc line below can still apply.
    Json manifest = Json::parse(*package, nullptr, false);
    Json scripts = Json::object();
    if (manifest.is_object())
      if (auto it = manifest.find("scripts"); it != manifest.end() && it->is_object())
        scripts = *it;
    std::error_code ec;
    // Any typecheck entry blocks this line, even one that isn't a string and is skipped below. The
    // binary must be installed too, or the check would fail for a reason outside the code.
    if (!scripts.contains("typecheck") && is_file(folder / "tsconfig.json") &&
        fs::exists(folder / "node_modules" / ".bin" / "tsc", ec))
      out.emplace_back("node_modules/.bin/tsc --noEmit");
    const std::string runner = package_runner(folder);
    for (const char* name : {"typecheck", "lint", "test"}) {
      auto it = scripts.find(name);
      if (it == scripts.end() || !it->is_string()) continue;
      // npm init writes a placeholder test script that prints this text and exits 1, so running it
      // would fail the check of a project that has no tests.
      if (std::string_view(name) == "test" &&
          it->get_ref<const std::string&>().find("no test specified") != std::string::npos)
        continue;
      out.push_back(fmt::format(fmt::runtime(runner), name));
    }
    return out;
  }
  if (auto pyproject = read_project_file(folder, "pyproject.toml")) {
    bool uv = is_file(folder / "uv.lock");
    // A plain text search: the name counts wherever it stands in the file, as a dependency or in a
    // table such as [tool.ruff].
    if (pyproject->find("ruff") != std::string::npos)
      out.emplace_back(uv ? "uv run ruff check ." : "ruff check .");
    if (pyproject->find("pytest") != std::string::npos)
      out.emplace_back(uv ? "uv run pytest -q" : "python3 -m pytest -q");
    return out;
  }
  if (is_file(folder / "Cargo.toml")) out.emplace_back("cargo check --quiet --all-targets");
  return out;
}

// Walks up from each path's own folder and stops at the first one that says something about
// checks. For a/b/c.ts it tries a/b, then a. The workspace folder itself is left out, since
// choose_check turns to it only when no candidate is found.
std::vector<CheckCandidate> check_candidates(const fs::path& folder,
                                             const std::vector<std::string>& paths) {
  std::vector<CheckCandidate> found;
  for (const auto& path : paths) {
    if (found.size() >= kMaxCandidates) break;
    // Unsuitable paths are skipped without an error. A NUL byte has to go because system calls
    // would end the path there.
    if (path.size() > kMaxPathBytes || path.starts_with('/') || path.starts_with('~') ||
        path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
      continue;
    std::vector<std::string> parts;
    bool escapes = false;
    // Empty and "." parts vanish, so "./a//b.ts" gives a and b.ts. For the same reason "src/app/"
    // counts app as the file's name and the walk starts at src.
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t end = std::min(path.find('/', start), path.size());
      std::string_view part = std::string_view(path).substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") escapes = true;
      parts.emplace_back(part);
    }
    if (escapes || parts.empty()) continue;
    parts.pop_back();  // the file's own name
    for (std::size_t depth = parts.size(); depth > 0; --depth) {
      std::vector<std::string> above(parts.begin(), parts.begin() + static_cast<long>(depth));
      std::string rel = join(above, "/");
      // An earlier path already led to this folder. The walk ends here, as going higher would add
      // a folder farther away than the nearest one.
      if (std::any_of(found.begin(), found.end(),
                      [&](const CheckCandidate& c) { return c.folder == rel; }))
        break;
      std::error_code ec;
      // The path is compared after links are resolved, so a link leading out of the workspace or
      // back to its top is passed over. A folder that no longer exists fails here too, and the
      // walk goes on to its parent.
      fs::path resolved = fs::canonical(folder / rel, ec);
      if (ec || !tools::is_within(folder, resolved) || resolved == folder ||
          !fs::is_directory(resolved, ec))
        continue;
      std::string text;
      if (auto record = tools::read_instruction_file(folder, rel, tools::kFolderInstructionChars))
        text = (*record)["text"].get<std::string>();
      std::optional<std::vector<std::string>> commands;
      // A Check line comes before the project files, and those before a Tests line. A Check line
      // that says none still makes a candidate, one without commands, and so ends the walk.
      if (RE2::PartialMatch(text, check_line_pattern())) {
        commands = check_command_from_instructions(text);
      } else {
        auto detected = detect_check_command(resolved);
        if (!detected.empty())
          commands = std::move(detected);
        else
          commands = check_command_from_instructions(text);
      }
      if (!commands) continue;
      found.push_back({std::move(rel), std::move(*commands)});
      break;
    }
  }
  return found;
}

std::string shell_quote_strict(std::string_view word) {
  // An empty word must be quoted, or it would vanish from the line; all_of alone would accept it.
  bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '/';
  });
  return plain ? std::string(word) : quote_always(word);
}

std::string check_script(const std::vector<std::string>& commands) {
  // Each command runs in a subshell of its own, so a "cd" or a variable stays with it, and
  // through eval, so whatever it holds (a comment, a parenthesis) can't reach the script's own
  // structure.
  std::string script = "larkspur_failed=0\n";
  for (const auto& command : commands) {
    // For make test this adds printf '%s\n' '$ make test' and then (eval 'make test') ||
    // larkspur_failed=1. The command is an argument of printf, not its format, so a % in it prints
    // as it stands.
    script += "printf '%s\\n' " + quote_always("$ " + command) + "\n";
    script += "(eval " + quote_always(command) + ") || larkspur_failed=1\n";
  }
  script += "exit \"$larkspur_failed\"\n";
  return script;
}

CheckChoice choose_check(const fs::path& folder, const Json& args, bool check) {
  if (!check) return {std::nullopt, "off"};
  auto candidates = check_candidates(folder, string_items(args, "paths"));
  if (!candidates.empty()) {
    std::vector<std::string> pairs;
    std::optional<std::string> first;
    for (const auto& candidate : candidates)
      for (const auto& command : candidate.commands) {
        // The reported folder belongs to the first candidate that has a command; those without
        // commands add nothing.
        if (!first) first = candidate.folder;
        pairs.push_back(fmt::format("cd {} && {}", shell_quote_strict(candidate.folder), command));
      }
    // Folders were found, but they all say there is no check. That answer stands: neither the
    // agent's command nor detection is tried.
    if (pairs.empty()) return {std::nullopt, "none"};
    return {CheckPlan{join(pairs, " && "), check_script(pairs), "nearest", first}, {}};
  }
  std::string command(tools::trim_white(tools::string_argument(args, "command")));
  // The agent's command runs without the wrapper script, so the shown line and the script are the
  // same text.
  if (!command.empty()) return {CheckPlan{command, command, "instructions", std::nullopt}, {}};
  auto detected = detect_check_command(folder);
  if (detected.empty()) return {std::nullopt, "none"};
  return {CheckPlan{join(detected, " && "), check_script(detected), "detected", std::nullopt}, {}};
}

std::optional<std::string> check_command_line(const fs::path& folder, const Json& args,
                                              bool check) {
  auto choice = choose_check(folder, args, check);
  if (!choice.plan) return std::nullopt;
  return std::move(choice.plan->command);
}

CallOutcome cmd_check(const fs::path& folder, const Json& args, bool check,
                      const std::optional<std::string>& approved_line, SandboxSetting sandbox,
                      const OutputSink& sink, const RunOptions& options) {
  auto choice = choose_check(folder, args, check);
  // Both sides are optional: no plan and no approved line are equal and pass, while a check that
  // disappeared after its approval is refused like a changed one.
  std::optional<std::string> line;
  if (choice.plan) line = choice.plan->command;
  // The project's files may have changed since the verdict judged the line it found.
  if (line != approved_line)
    return CallOutcome::refused(
        "the project's check command changed after it was allowed: call cmd.check again");
  if (!choice.plan) return CallOutcome::ok(Json{{"ran", false}, {"reason", choice.reason}});
  const CheckPlan& plan = *choice.plan;
  // The plain line is screened here because cmd_run sees only the script. In (eval 'sudo ls') the
  // word follows a quote mark, which the pattern for sudo doesn't take as the start of a command.
  if (auto refusal = screen_command(plan.command)) return CallOutcome::refused(*refusal);
  // A cwd among the caller's arguments isn't passed on, since the cd parts are relative to the
  // workspace folder.
  auto outcome =
      cmd_run(folder, Json{{"command", plan.script}, {"timeout_s", timeout_argument(args)}},
              sandbox, sink, {{"CI", "1"}}, options);
  // A check that ran and failed is still an ok outcome, told by its exit_code. A refused or failed
  // outcome goes back unchanged, without "ran".
  if (outcome.is_ok() && outcome.value.is_object()) {
    outcome.value["ran"] = true;
    outcome.value["command"] = plan.command;
    outcome.value["source"] = plan.source;
    if (plan.cwd) outcome.value["cwd"] = *plan.cwd;
  }
  return outcome;
}

policy::CheckProbe project_check_probe() {
  policy::CheckProbe probe;
  probe.folder_available = [](const fs::path& folder) -> std::expected<fs::path, Json> {
    auto canonical = tools::check_folder_available(folder);
    if (!canonical) return std::unexpected(tools::tool_answer(canonical.error()));
    return std::move(*canonical);
  };
  probe.command_line = [](const fs::path& folder, const Json& args, bool check) {
    return check_command_line(folder, args, check);
  };
  return probe;
}

void register_check_tool(tools::ToolTable& table, RunOptions options) {
  // The check flag and the approved line are read from the call's context, not from its arguments.
  table.add("cmd.check", [options = std::move(options)](const tools::ToolCall& call) {
    return cmd_check(call.folder, call.args, call.context.check, call.context.check_command,
                     call.context.sandbox, call.context.output, options);
  });
}

}  // namespace larkspur::proc
