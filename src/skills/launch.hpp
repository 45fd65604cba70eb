#pragma once
// Whether a skill's file is a script the program runs, which interpreter runs it with which
// command words, and whether that interpreter is installed. Pure apart from reading the
// environment and the file system; the program memo is the one shared structure.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/home.hpp"

namespace larkspur::skills {

namespace fs = std::filesystem;

// The platform name the interpreter table is read for on this system. "windows" selects the
// other column of the table.
inline constexpr std::string_view kPlatform = "linux";

// The word that stands for the script in a chosen command.
inline constexpr std::string_view kScriptPlaceholder = "<script>";

struct InterpreterChoice {
  bool chosen = false;
  // Chosen: "declared", "extension" or "shebang", and the words (an invocation, the placeholder,
  // the arguments).
  std::string how;
  std::vector<std::string> argv;
  // Refused: "not_a_script", "no_interpreter", "windows_only", "unsafe_argument" or
  // "interpreter_missing" (with the programs tried, in order).
  std::string code;
  std::vector<std::string> programs;

  bool operator==(const InterpreterChoice&) const = default;
};

// "scripts/" and one or more components, none empty, ".", "..", or holding "\" or NUL.
bool is_skill_script(std::string_view path);

// "." and the lower-cased text after the file name's last dot; "" for none (leading dots of a
// hidden file don't count).
std::string script_extension(std::string_view path);

// The interpreter a "#!" line names, or nullopt.
std::optional<std::string> shebang_interpreter(std::string_view first_line);

// The command lines that can run a script with the interpreter, best first; none for another
// name or a platform without one.
std::vector<std::vector<std::string>> interpreter_invocations(std::string_view platform,
                                                              std::string_view interpreter);

// The first words of all invocations of the 13 interpreters, each once, in table order.
std::vector<std::string> interpreter_programs(std::string_view platform);

// Whether a program is present (the memo, or a fake in tests).
using HasProgram = std::function<bool(std::string_view program)>;

InterpreterChoice choose_interpreter(std::string_view platform, std::string_view script,
                                     std::string_view first_line,
                                     const std::map<std::string, std::string>& declared,
                                     const HasProgram& has_program,
                                     const std::vector<std::string>& arguments);

// LF, CR, "!", double quote, "%", "&", "<", ">", "^" and "|": what cmd.exe does not pass on
// safely.
bool has_cmd_unsafe_character(std::string_view text);

// The program's file on the search path: the first absolute PATH folder whose entry of that
// name is, links followed, a regular file with an execute bit. PATH is read at every call; a
// name holding "/" is never looked up. Empty and relative PATH entries are passed over.
std::optional<fs::path> find_program(std::string_view program,
                                     const store::EnvLookup& env = store::process_env());

// Which programs are present, remembered for the life of the memo. The first miss checks every
// interpreter program in one pass; a name outside them is checked alone. Nothing is forgotten,
// so a program installed later is not seen until the next start.
class ProgramMemo {
 public:
  using Lookup = std::function<bool(std::string_view program)>;
  explicit ProgramMemo(Lookup lookup);
  bool has(std::string_view program);

 private:
  std::mutex mutex_;
  std::map<std::string, bool, std::less<>> known_;
  Lookup lookup_;
};

// The process-wide memo over find_program.
bool find_program_cached(std::string_view program);

}  // namespace larkspur::skills
