#include "skills/script_runner.hpp"

#include <algorithm>
#include <system_error>

#include "store/ascii_text.hpp"
#include "store/utf8.hpp"
#include "tools/file_access.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::skills {
namespace {

using tools::CallOutcome;

constexpr std::size_t kFirstLineBytes = 512;

std::string first_line_of(const fs::path& script) {
  struct stat st {};
  auto fd = tools::open_regular_nofollow(script, st);
  if (!fd) return {};
  std::string bytes;
  if (tools::read_fd_into(fd->get(), bytes, kFirstLineBytes) != 0) return {};
  std::string text = store::lossy_utf8(bytes);
  if (auto lf = text.find('\n'); lf != std::string::npos) {
    text.resize(lf);
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

std::vector<std::string> replace_placeholder(std::vector<std::string> words,
                                             const std::string& with) {
  for (auto& w : words)
    if (w == kScriptPlaceholder) w = with;
  return words;
}

bool is_blank(std::string_view s) {
  return std::ranges::all_of(s, [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

using store::ascii_lower;

}  // namespace

std::string launch_code_text(std::string_view code, std::string_view script,
                             const std::vector<std::string>& programs) {
  const std::string s(script);
  if (code == "windows_only")
    return "windows_only: " + s + " runs only on Windows; the skill could add a .sh or .py script";
  if (code == "no_interpreter")
    return "no_interpreter: " + s +
           " has no interpreter; the skill must declare one (metadata.larkspur-interpreters)";
  if (code == "unsafe_argument")
    return "unsafe_argument: an argument has a character cmd.exe can't take safely; pass the "
           "value in a file";
  if (code == "interpreter_missing") {
    std::string list;
    for (const auto& p : programs)
      list += (list.empty() ? "" : ", ") + p;
    return "interpreter_missing: " + s + " needs one of " + list + " installed on this computer";
  }
  return std::string(code) + ": " + s;
}

std::expected<SkillCommand, CallOutcome> build_skill_command(const SkillRecord& skill,
                                                             std::string_view script,
                                                             const std::vector<std::string>& args,
                                                             const HasProgram& has_program) {
  const std::string s(script);
  if (std::ranges::find(skill.files, script) == skill.files.end())
    return std::unexpected(
        CallOutcome::failed("not_a_script: " + s + " is not a file of /" + skill.handle));
  if (!skill.folder)
    return std::unexpected(CallOutcome::refused("/" + skill.handle + ": not on this computer"));
  std::error_code ec;
  fs::path canonical = fs::canonical(*skill.folder / s, ec);
  if (ec || !tools::is_within(*skill.folder, canonical) || !fs::is_regular_file(canonical, ec))
    return std::unexpected(CallOutcome::refused(s + ": a link leads out of /" + skill.handle));
  auto choice = choose_interpreter(kPlatform, script, first_line_of(canonical), skill.interpreters,
                                   has_program, args);
  if (!choice.chosen)
    return std::unexpected(CallOutcome::failed(launch_code_text(choice.code, s, choice.programs)));
  return SkillCommand{replace_placeholder(choice.argv, canonical.string()),
                      replace_placeholder(choice.argv, s)};
}

std::expected<std::vector<std::string>, CallOutcome> check_skill_argv(
    const std::vector<std::string>& words, const store::EnvLookup& env) {
  if (words.empty()) return std::unexpected(CallOutcome::failed("an empty command"));
  auto program = find_program(words[0], env);
  if (!program)
    return std::unexpected(
        CallOutcome::failed("interpreter_missing: " + words[0] + " isn't on this computer's PATH"));
  const std::string ext = ascii_lower(program->extension().string());
  if ((ext == ".bat" || ext == ".cmd") && words.size() > 1 &&
      std::any_of(words.begin() + 1, words.end(), has_cmd_unsafe_character))
    return std::unexpected(CallOutcome::failed(launch_code_text("unsafe_argument", "", {})));
  std::vector<std::string> out = words;
  out[0] = program->string();
  return out;
}

Json shape_skill_result(Json record, const std::vector<std::string>& shown_argv) {
  if (!record.is_object()) return record;
  auto text_of = [&](const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string out = text_of("stdout");
  const std::string err = text_of("stderr");
  if (!is_blank(err)) {
    if (is_blank(out)) {
      out = err;
    } else {
      while (!out.empty() && out.back() == '\n')
        out.pop_back();
      out += '\n';
      out += err;
    }
  }
  record["output"] = out;
  record["argv"] = shown_argv;
  record.erase("secrets_needed");
  return record;
}

Json run_skill_script(const SkillRunRequest& r, const store::EnvLookup& env) {
  proc::EnvPairs pairs = {{"LARKSPUR_SKILL_DIR", r.skill_folder},
                          {"LARKSPUR_WORKSPACE", store::lossy_utf8(r.workspace.string())}};
  auto words = check_skill_argv(r.command.run_argv, env);
  if (!words) return tools::outcome_to_json(words.error());
  const tools::OutputSink sink = r.output ? r.output : [](std::string_view, std::string_view) {};
  CallOutcome run =
      proc::run_argv(r.working_folder, *words, r.limit, r.sandbox, sink, pairs, r.spawn);
  if (!run.is_ok()) return tools::outcome_to_json(run);
  return tools::outcome_to_json(
      CallOutcome::ok(shape_skill_result(std::move(run.value), r.command.shown_argv)));
}

}  // namespace larkspur::skills
