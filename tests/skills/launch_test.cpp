/*
 * Follows a skill script from its path to a command line. The path has to qualify as a script,
 * then a declared program, the file extension or the shebang picks the interpreter, and the
 * programs present settle which candidate is used. choose_interpreter takes the platform, the
 * first line and the presence check as arguments, so Windows and Linux rows run on the same
 * machine. The last tests cover where the presence answer comes from: a search of PATH and a memo
 * that remembers its results.
 */
#include "skills/launch.hpp"

#include <set>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur::skills {
namespace {

using larkspur::test::TempDir;
using larkspur::test::write_file;
using Words = std::vector<std::string>;

TEST(Launch, ScriptTestAndExtension) {
  // A script needs "scripts/" and at least one name after it; depth and a leading dot in the name
  // make no difference.
  for (const char* yes : {"scripts/run.py", "scripts/sub/dir/x", "scripts/.hidden"})
    EXPECT_TRUE(is_skill_script(yes)) << yes;
  // Empty segments, a trailing slash, a backslash and "." or ".." segments each disqualify a path.
  // The prefix is matched exactly, so "./scripts/x" and "Scripts/x" fail too.
  for (const char* no : {"scripts", "scripts/", "scripts//x", "scripts/a/", "scripts/a\\b",
                         "scripts/./x", "scripts/../x", "run.py", "./scripts/x", "Scripts/x"})
    EXPECT_FALSE(is_skill_script(no)) << no;
  // The length of 11 keeps the NUL byte in the view. Without it the view would end at "scripts/a",
  // which is a valid script.
  EXPECT_FALSE(is_skill_script(std::string_view("scripts/a\0b", 11)));

  // The extension is lower-cased and runs from the last dot of the file name, so the dot in the
  // folder "d.x" doesn't count. Dots that only lead the name start no extension: ".hidden" and
  // "..ps1" both give an empty text, while "end." gives a lone dot.
  const std::vector<std::pair<const char*, const char*>> ext = {
      {"scripts/RUN.PY", ".py"}, {"scripts/.hidden", ""}, {"scripts/a.tar.gz", ".gz"},
      {"scripts/end.", "."},     {"scripts/plain", ""},   {"scripts/d.x/plain", ""},
      {"scripts/..ps1", ""}};
  for (auto [path, want] : ext)
    EXPECT_EQ(script_extension(path), want) << path;
}

TEST(Launch, ShebangNamesAnInterpreter) {
  // The result is a plain program name: the folder goes, env and its -S are skipped, "python3.12"
  // becomes "python" and "nodejs" becomes "node". After env the name must be bare, so a full path
  // there gives nothing. Python 2, a version ending in a dot and a different letter case give
  // nothing either.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"#!/usr/bin/env -S uv run --script", "uv"},
      {"#!/usr/bin/env python3.12", "python"},
      {"#!/bin/bash -e", "bash"},
      {"#!/usr/bin/env nodejs", "node"},
      {"#!  /usr/bin/perl", "perl"},
      {"#!/usr/bin/env", std::nullopt},
      {"#!/usr/bin/env /usr/bin/python", std::nullopt},
      {"#!/usr/bin/env powershell", std::nullopt},
      {"#!/usr/bin/python2", std::nullopt},
      {"#!/usr/bin/python3.", std::nullopt},
      {"#!/usr/bin/Bash", std::nullopt},
      {"# not a shebang", std::nullopt},
      {"#!", std::nullopt},
  };
  for (const auto& [line, want] : cases)
    EXPECT_EQ(shebang_interpreter(line), want) << line;
}

// One row of the table below. The field present lists what the injected presence check reports as
// installed, and what labels the row in a failure.
struct Choice {
  const char* what;
  std::string platform;
  std::string script;
  std::string first_line;
  std::map<std::string, std::string> declared;
  std::set<std::string> present;
  Words args;
  InterpreterChoice want;
};

InterpreterChoice chosen(std::string how, Words argv) {
  InterpreterChoice c;
  c.chosen = true;
  c.how = std::move(how);
  c.argv = std::move(argv);
  return c;
}
// Programs names the candidates that were looked for. It stays empty when the refusal isn't about
// a missing program.
InterpreterChoice refused(std::string code, Words programs = {}) {
  InterpreterChoice c;
  c.code = std::move(code);
  c.programs = std::move(programs);
  return c;
}

TEST(Launch, ChoosesTheInterpreter) {
  // Rows using this set and still expecting a refusal show that the cause is not a missing
  // program.
  const std::set<std::string> all = {"py", "python3", "python",     "uv",  "node", "tsx", "bash",
                                     "sh", "pwsh",    "powershell", "cmd", "ruby", "perl"};
  // The literal "<script>" marks the script's place in argv, with the caller's arguments after it.
  // A declared program gets no fallback: with uv declared and only python3 present the answer is
  // interpreter_missing, naming uv alone. Arguments are judged before presence, so "100%" for a
  // .bat is refused as unsafe_argument even with nothing installed, while python3 takes the same
  // text unchanged.
  const std::vector<Choice> cases = {
      {"declaration wins",
       "linux",
       "scripts/a.py",
       "",
       {{".py", "uv"}},
       all,
       {"x"},
       chosen("declared", {"uv", "run", "--script", "<script>", "x"})},
      {"declared program missing",
       "linux",
       "scripts/a.py",
       "",
       {{".py", "uv"}},
       {"python3"},
       {},
       refused("interpreter_missing", {"uv"})},
      {"sh when bash is missing",
       "linux",
       "scripts/a.sh",
       "",
       {},
       {"sh"},
       {},
       chosen("extension", {"sh", "<script>"})},
      {"neither shell",
       "linux",
       "scripts/a.sh",
       "",
       {},
       {},
       {},
       refused("interpreter_missing", {"bash", "sh"})},
      {"python3 after py on windows",
       "windows",
       "scripts/a.py",
       "",
       {},
       {"python3"},
       {},
       chosen("extension", {"python3", "<script>"})},
      {"no python on windows",
       "windows",
       "scripts/a.py",
       "",
       {},
       {},
       {},
       refused("interpreter_missing", {"py", "python3", "python"})},
      {"powershell without pwsh on windows",
       "windows",
       "scripts/a.ps1",
       "",
       {},
       {"powershell"},
       {},
       chosen("extension", {"powershell", "-NoLogo", "-NoProfile", "-NonInteractive",
                            "-ExecutionPolicy", "Bypass", "-File", "<script>"})},
      {"ps1 elsewhere is pwsh only",
       "linux",
       "scripts/a.ps1",
       "",
       {},
       {"powershell"},
       {},
       refused("interpreter_missing", {"pwsh"})},
      {"cmd elsewhere", "linux", "scripts/a.cmd", "", {}, all, {}, refused("windows_only")},
      {"unsafe before presence",
       "windows",
       "scripts/a.bat",
       "",
       {},
       {},
       {"100%"},
       refused("unsafe_argument")},
      {"line feed for cmd",
       "windows",
       "scripts/a.cmd",
       "",
       {},
       all,
       {"a\nb"},
       refused("unsafe_argument")},
      {"the same argument for python",
       "linux",
       "scripts/a.py",
       "",
       {},
       all,
       {"100%"},
       chosen("extension", {"python3", "<script>", "100%"})},
      {"shebang",
       "linux",
       "scripts/run",
       "#!/usr/bin/env -S uv run --script",
       {},
       all,
       {},
       chosen("shebang", {"uv", "run", "--script", "<script>"})},
      {"powershell shebang",
       "linux",
       "scripts/run",
       "#!/usr/bin/env powershell",
       {},
       all,
       {},
       refused("no_interpreter")},
      {"unknown extension", "linux", "scripts/a.ts", "", {}, all, {}, refused("no_interpreter")},
      {"unknown extension declared",
       "linux",
       "scripts/a.ts",
       "",
       {{".ts", "tsx"}},
       all,
       {},
       chosen("declared", {"tsx", "<script>"})},
      {"outside scripts", "linux", "run.py", "", {}, all, {}, refused("not_a_script")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto has = [&](std::string_view p) { return c.present.contains(std::string(p)); };
    EXPECT_EQ(choose_interpreter(c.platform, c.script, c.first_line, c.declared, has, c.args),
              c.want);
  }
  // Both lists are compared in order. Windows has py, powershell and cmd on top of the programs
  // Linux has.
  EXPECT_EQ(interpreter_programs("windows"),
            (Words{"py", "python3", "python", "uv", "node", "tsx", "bun", "bash", "sh", "zsh",
                   "pwsh", "powershell", "cmd", "ruby", "perl"}));
  EXPECT_EQ(interpreter_programs("linux"), (Words{"python3", "python", "uv", "node", "tsx", "bun",
                                                  "bash", "sh", "zsh", "pwsh", "ruby", "perl"}));
}

TEST(Launch, FindsExecutableRegularFilesOnThePath) {
  TempDir tmp;
  auto bin = tmp / "bin";
  auto other = tmp / "other";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(other);
  write_file(bin / "plain", "");
  write_file(other / "tool", "#!/bin/sh\n");
  ::chmod((other / "tool").c_str(), 0755);
  std::filesystem::create_symlink(other / "tool", bin / "linked");
  std::filesystem::create_symlink(tmp / "gone", bin / "dangling");
  // A folder with its execute bits set, so only its file type can rule it out.
  std::filesystem::create_directories(bin / "folder");
  ::chmod((bin / "folder").c_str(), 0755);
  write_file(tmp / "relative-tool", "");
  ::chmod((tmp / "relative-tool").c_str(), 0755);

  // Two empty entries and a relative one come first; the search has to get past them to the two
  // absolute folders.
  const std::string path = "::rel:" + bin.string() + ":" + other.string();
  auto env = [&](std::string_view k) -> std::optional<std::string> {
    if (k == "PATH") return path;
    return std::nullopt;
  };
  EXPECT_EQ(find_program("tool", env), other / "tool");
  // The link's own path comes back, not its target's.
  EXPECT_EQ(find_program("linked", env), bin / "linked");
  EXPECT_FALSE(find_program("plain", env));     // no execute bit
  EXPECT_FALSE(find_program("dangling", env));  // a link to nothing
  EXPECT_FALSE(find_program("folder", env));
  // Joined to bin this would reach an executable file that exists, so it is the slash in the name
  // that rules it out.
  EXPECT_FALSE(find_program("../other/tool", env));
  EXPECT_FALSE(find_program("tool", [](std::string_view) { return std::nullopt; }));
}

TEST(Launch, MemoAsksEachProgramOnce) {
  std::map<std::string, int> asked;
  std::set<std::string> installed = {"bash"};
  ProgramMemo memo([&](std::string_view p) {
    // Counts by name, so the size of the map is the number of different programs asked about.
    ++asked[std::string(p)];
    return installed.contains(std::string(p));
  });
  EXPECT_TRUE(memo.has("bash"));
  // One question about bash has already probed the platform's whole table.
  EXPECT_EQ(asked.size(), interpreter_programs(kPlatform).size());
  installed.insert("node");
  EXPECT_FALSE(memo.has("node"));  // installed after the first look: not seen
  EXPECT_FALSE(memo.has("docker"));
  // A "no" is remembered as well: the second question doesn't reach the probe.
  EXPECT_FALSE(memo.has("docker"));
  EXPECT_EQ(asked["docker"], 1);
  EXPECT_EQ(asked["bash"], 2);  // the pass runs again for the first name outside the table
}

}  // namespace
}  // namespace larkspur::skills
