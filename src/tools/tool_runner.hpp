#pragma once
// The tool runner: runs one allowed tool call by its name in a workspace folder.
//
// Tools live in a ToolTable, name -> function; each area registers its own tools into it:
//
//   auto table = std::make_shared<tools::ToolTable>();
//   tools::register_file_tools(*table);           // fs.list, fs.read, fs.search, fs.write, ...
//   table->add("cmd.run", [](const tools::ToolCall& call) {
//     return run_the_command(call.folder, call.args, call.context.sandbox, call.context.output);
//   });
//   services.tools = table;                       // then tools::register_commands(commands,
//   services)
//
// A tool function gets the canonical workspace folder (already checked to be there), the call's
// arguments and its ToolContext, runs on a blocking-pool thread, and returns a CallOutcome. It
// needs no size check of its own: the runner refuses to send any value longer than
// kMaxResultChars by json_text_len. A name that is not in the table is answered "not available
// yet in this app version", so a tool whose body is not built is simply not registered.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "policy/verdict.hpp"
#include "tools/call_outcome.hpp"

namespace larkspur::tools {

namespace fs = std::filesystem;

using ToolOutcome = CallOutcome;

// The tool answer that goes back to the Hub: the JSON form of the outcome.
inline Json tool_answer(const ToolOutcome& outcome) {
  return outcome_to_json(outcome);
}

// `free` exactly when the call runs because its chat session is Fully free (the verdict's).
using SandboxSetting = policy::SandboxSetting;

// Where a running command's output goes while it runs: (stream name, text chunk). Any thread.
using OutputSink = std::function<void(std::string_view stream, std::string_view text)>;

// Appends the channel message of one output chunk, {"stream", "text"}, as the JSON text a channel
// sends as it stands (with `script`, the text as a script's literal: for a channel whose messages
// the page runs as written); bytes that are not UTF-8 become U+FFFD.
void append_output_message(std::string_view stream, std::string_view text, std::string& out,
                           bool script = false);

struct ToolContext {
  OutputSink output;
  SandboxSetting sandbox = SandboxSetting::none;
  std::string session_id;
  std::optional<fs::path> change_folder;  // the chat's change log; none: changes are not logged
  bool check = true;                      // the workspace's project-check flag
  // For cmd.check: the command line the verdict judged; the check runs exactly this line.
  std::optional<std::string> check_command;
};

struct ToolCall {
  const fs::path& folder;  // canonical workspace folder
  const Json& args;
  const ToolContext& context;
};

using ToolFn = std::function<ToolOutcome(const ToolCall&)>;

// What a tool refuses by its arguments alone, before it runs, given the setting the call would run
// under. The verdict asks it before a card is shown: a call the tool refuses whatever the user
// answers gets that refusal at once.
using RefusalFn =
    std::function<std::optional<ToolOutcome>(const Json& args, SandboxSetting sandbox)>;

class ToolTable {
 public:
  // Registers a tool. A name given twice is a programming error and aborts.
  void add(std::string name, ToolFn fn);
  const ToolFn* find(std::string_view name) const;
  // Registers the refusal check of a tool; again, a name given twice aborts.
  void add_refusal(std::string name, RefusalFn fn);
  // The tool's refusal of these arguments, or none (also for a tool without a check).
  std::optional<ToolOutcome> refusal(std::string_view name, const Json& args,
                                     SandboxSetting sandbox) const;

 private:
  std::map<std::string, ToolFn, std::less<>> tools_;
  std::map<std::string, RefusalFn, std::less<>> refusals_;
};

inline constexpr std::size_t kMaxResultChars = 16000;

// Keeps the agent's writing tools off the folder's own settings (unless Fully free), checks the
// folder is there, runs the tool, and replaces a value longer than kMaxResultChars with the
// failure "the result was too large to send: ask for less".
ToolOutcome run_tool_call(const ToolTable& table, const fs::path& folder, std::string_view tool,
                          const Json& args, const ToolContext& context);

// The writing tools, whose "path" and "dest" may not name a protected settings path.
bool is_writing_tool(std::string_view tool);

// The refusal for a writing tool aimed at the folder's Larkspur settings, or none.
std::optional<ToolOutcome> check_protected_paths(const fs::path& folder, std::string_view tool,
                                                 const Json& args);

// True when `arg`, as written or where it leads on disk, is .larkspur, its .gitignore,
// settings.json or settings.local.json (ASCII case ignored).
bool is_protected_settings_path(const fs::path& folder, std::string_view arg);

// Where a path argument leads: "~" and "~/..." from the home folder, an absolute path as is,
// anything else below `folder`; "." and ".." applied by text; then its longest existing leading
// part made canonical. Never fails.
fs::path resolve_target_path(const fs::path& folder, std::string_view arg,
                             const std::optional<fs::path>& home);
fs::path resolve_target_path(const fs::path& folder, std::string_view arg);

// The failure "{display}: {system error}".
ToolOutcome path_io_failure(std::string_view display, int err);

// The text of a call argument; empty when the arguments are not an object or the value is not
// a string.
std::string string_argument(const Json& args, std::string_view key);

}  // namespace larkspur::tools
