/*
 * Runs a named tool from a table against a workspace folder and guards the folder's settings
 * against the writing tools. run_tool_call first applies the settings check, then looks the tool
 * up, makes the folder canonical, calls the function and measures its answer. The settings check
 * relies on resolve_target_path, which works out where an argument leads even when the target does
 * not exist yet. The table holds tool functions and refusal checks in two separate maps, so a name
 * may appear in either one alone.
 */
#include "tools/tool_runner.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

#include "os/fd.hpp"
#include "store/ascii_text.hpp"
#include "store/home.hpp"
#include "store/json_text.hpp"
#include "tools/tool_text.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::tools {
namespace {

// These are compared with a whole path relative to the folder, not as prefixes, so another file
// below .larkspur does not match.
constexpr std::array<std::string_view, 4> kProtected = {".larkspur", ".larkspur/.gitignore",
                                                        ".larkspur/settings.json",
                                                        ".larkspur/settings.local.json"};

bool is_protected_text(std::string_view text) {
  for (auto p : kProtected)
    if (store::iequals_ascii(text, p)) return true;
  return false;
}

// Lexical normalization: "." dropped, ".." removes the component before it.
fs::path normalize_lexically(const fs::path& p) {
  fs::path out = p.root_path();
  for (const auto& part : p.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing left to remove, so "/../a" becomes "/a".
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

}  // namespace

void append_output_message(std::string_view stream, std::string_view text, std::string& out,
                           bool script) {
  std::string lossy, lossy_stream;
  // The converted text is owned by the local string while the view points at it; valid input is
  // used without a copy.
  if (!store::is_valid_utf8_fast(text)) text = lossy = lossy_utf8(text);
  out += "{\"stream\":";
  store::append_json_string(lossy_utf8_view(stream, lossy_stream), out);
  out += ",\"text\":";
  if (script)
    store::append_script_string(text, out);
  else
    store::append_json_string(text, out);
  out += '}';
}

namespace {

// A name given twice is a programming error: it aborts, naming what was registered twice.
template <class Fn>
void insert_once(std::map<std::string, Fn, std::less<>>& into, std::string name, Fn fn,
                 const char* what) {
  // This has to come before emplace, which would silently keep the first function and drop the
  // second.
  if (into.contains(name)) {
    std::fprintf(stderr, "larkspur: %s %s registered twice\n", what, name.c_str());
    std::abort();
  }
  auto key = name;
  into.emplace(std::move(key), std::move(fn));
}

}  // namespace

void ToolTable::add(std::string name, ToolFn fn) {
  insert_once(tools_, std::move(name), std::move(fn), "tool");
}

// The pointer refers to the map's own entry and stays valid while further tools are added; an
// unknown name gives nullptr.
const ToolFn* ToolTable::find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : &it->second;
}

void ToolTable::add_refusal(std::string name, RefusalFn fn) {
  insert_once(refusals_, std::move(name), std::move(fn), "refusal of tool");
}

std::optional<ToolOutcome> ToolTable::refusal(std::string_view name, const Json& args,
                                              SandboxSetting sandbox) const {
  auto it = refusals_.find(name);
  if (it == refusals_.end()) return std::nullopt;
  return it->second(args, sandbox);
}

bool is_writing_tool(std::string_view tool) {
  return tool == "fs.edit" || tool == "fs.save" || tool == "fs.write" || tool == "fs.delete" ||
         tool == "fs.extract";
}

ToolOutcome run_tool_call(const ToolTable& table, const fs::path& folder, std::string_view tool,
                          const Json& args, const ToolContext& context) {
  // This runs before the table lookup, so a write to protected settings is refused as such even
  // when the tool is not registered. The folder is made canonical first because the check compares
  // it with a resolved target.
  if (is_writing_tool(tool) && context.sandbox != SandboxSetting::free) {
    auto canonical = check_folder_available(folder);
    if (!canonical) return canonical.error();
    if (auto refusal = check_protected_paths(*canonical, tool, args)) return *refusal;
  }
  const ToolFn* fn = table.find(tool);
  if (!fn) return ToolOutcome::refused("not available yet in this app version");
  auto canonical = check_folder_available(folder);
  if (!canonical) return canonical.error();
  ToolOutcome outcome = (*fn)(ToolCall{*canonical, args, context});
  // Only successful values are measured, and exactly 16000 characters still pass. The tool has
  // already run by now, so replacing its answer does not undo what it changed.
  if (outcome.is_ok() && json_text_len(outcome.value) > kMaxResultChars)
    return ToolOutcome::failed("the result was too large to send: ask for less");
  return outcome;
}

std::optional<ToolOutcome> check_protected_paths(const fs::path& folder, std::string_view tool,
                                                 const Json& args) {
  if (!is_writing_tool(tool) || !args.is_object()) return std::nullopt;
  for (const char* key : {"path", "dest"}) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) continue;
    const auto& text = it->get_ref<const std::string&>();
    if (is_protected_settings_path(folder, text))
      return ToolOutcome::refused(fmt::format(
          "{}: the folder's Larkspur settings are changed by the user, not by the agent (except "
          "in Fully free)",
          text));
  }
  return std::nullopt;
}

bool is_protected_settings_path(const fs::path& folder, std::string_view arg) {
  // A back-slash is read as a separator too: on this system it is part of a name, but a
  // protected name written with one is still meant as that file.
  std::string joined;
  std::size_t start = 0;
  // Rebuilds the argument with single forward slashes: ".larkspur\settings.json" and
  // "./.larkspur//settings.json" both become ".larkspur/settings.json". Pieces of ".." stay in,
  // and the resolved comparison below deals with them.
  while (start <= arg.size()) {
    std::size_t end = arg.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = arg.size();
    std::string_view piece = arg.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  if (is_protected_text(joined)) return true;
  // Catches what the spelling hides, such as "a/../.larkspur" or a link to it. A target outside
  // the folder gives an empty relative path, which matches no protected name.
  return is_protected_text(relative_slash_path(folder, resolve_target_path(folder, arg)));
}

fs::path resolve_target_path(const fs::path& folder, std::string_view arg,
                             const std::optional<fs::path>& home) {
  fs::path target;
  if (arg == "~" || arg.starts_with("~/")) {
    std::string_view rest = arg.substr(1);
    // Joining a path that starts with a slash would replace the home folder, so the slashes are
    // stripped: "~//x" stays below home.
    while (rest.starts_with('/'))
      rest.remove_prefix(1);
    target = home.value_or(fs::path("/")) / rest;
  } else {
    target = fs::path(arg);
    if (!target.is_absolute()) target = folder / target;
  }
  // Applying ".." by text before links are resolved means "link/../x" names x beside the link, not
  // beside the link's target.
  target = normalize_lexically(target);
  fs::path probe = target;
  std::vector<fs::path> aside;
  // Climbs until a leading part exists, setting the missing names aside. If only "/w" exists,
  // "/w/new/a.txt" sets aside "a.txt" and then "new"; they are put back in reverse order, below
  // the canonical form of "/w".
  for (;;) {
    std::error_code ec;
    fs::path canonical = fs::canonical(probe, ec);
    if (!ec) {
      for (auto it = aside.rbegin(); it != aside.rend(); ++it)
        canonical /= *it;
      return canonical;
    }
    // Once only the root is left there is no parent to try, so the normalized path is returned
    // unresolved and the loop ends.
    if (!probe.has_relative_path()) return target;
    aside.push_back(probe.filename());
    probe = probe.parent_path();
  }
}

fs::path resolve_target_path(const fs::path& folder, std::string_view arg) {
  return resolve_target_path(folder, arg, store::home_dir());
}

ToolOutcome path_io_failure(std::string_view display, int err) {
  return ToolOutcome::failed(fmt::format("{}: {}", display, os::errno_text(err)));
}

std::string string_argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace larkspur::tools
