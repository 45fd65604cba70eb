/*
 * Finds the instruction texts that apply to a tool call and returns them as JSON records.
 * nested_instructions picks the argument that says where a tool works, splits it into folder
 * pieces and calls read_instruction_file on each longer prefix; read_instructions_text makes the
 * same call for the workspace folder itself. Within a lookup, links are resolved first, then
 * containment and secrecy are checked, and only then is the resolved file opened, so that order
 * has to stay.
 */
#include "tools/instructions.hpp"

#include <system_error>
#include <vector>

#include "policy/secret_files.hpp"
#include "tools/file_access.hpp"
#include "tools/tool_runner.hpp"
#include "tools/tool_text.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::tools {
namespace {

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A carriage return goes only when a line feed follows it; a lone one stays, so "a\r\nb\rc"
    // becomes "a\nb\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::vector<std::string> collect_path_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The <= lets a final empty piece through, which is then dropped: "a//b/" gives "a" and "b". A
  // ".." piece is kept, so callers have to judge it themselves.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece != ".") parts.emplace_back(piece);
    start = end + 1;
  }
  return parts;
}

// The argument naming where the call works, and whether it names a file.
std::optional<std::pair<const char*, bool>> path_argument(std::string_view tool) {
  if (tool == "fs.list" || tool == "fs.search") return std::pair{"path", false};
  if (tool == "cmd.run") return std::pair{"cwd", false};
  if (tool == "fs.extract") return std::pair{"folder", false};
  if (tool == "fs.read" || tool == "fs.edit" || tool == "fs.save" || tool == "fs.write" ||
      tool == "fs.delete")
    return std::pair{"path", true};
  return std::nullopt;
}

}  // namespace

std::optional<Json> read_instruction_file(const fs::path& folder, std::string_view subfolder,
                                          std::size_t limit) {
  std::error_code ec;
  fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  for (const char* name : {"AGENTS.md", "CLAUDE.md"}) {
    std::string looked =
        subfolder.empty() ? std::string(name) : std::string(subfolder) + "/" + name;
    fs::path joined = canonical_folder;
    for (const auto& piece : collect_path_parts(looked))
      joined /= piece;
    fs::path file = fs::canonical(joined, ec);
    // is_within also accepts the folder itself, hence the extra equality test. A failure here
    // moves on to the next file name instead of ending the lookup.
    if (ec || !is_within(canonical_folder, file) || file == canonical_folder) continue;
    // Both the name asked for and the place it resolves to are tested, since a harmless name can
    // be a link to a secret file.
    if (policy::is_secret_path(looked) ||
        policy::is_secret_path(relative_slash_path(canonical_folder, file)))
      continue;
    struct stat st {};
    auto fd = open_regular_nofollow(file, st);
    if (!fd) continue;
    std::string bytes;
    // One byte more than the limit is requested so that a cut can be noticed: 262144 bytes count
    // as whole, 262145 as cut.
    if (read_fd_into(fd->get(), bytes, kInstructionBytes + 1) != 0) continue;
    bool cut = bytes.size() > kInstructionBytes;
    if (cut) bytes.resize(kInstructionBytes);
    std::string text = crlf_to_lf(lossy_utf8(bytes));
    std::string_view kept = take_chars(text, limit);
    cut = cut || kept.size() < text.size();
    return Json{{"cut", cut}, {"path", looked}, {"text", std::string(kept)}};
  }
  return std::nullopt;
}

std::optional<Json> read_instructions_text(const fs::path& folder) {
  auto record = read_instruction_file(folder, "", kFolderInstructionChars);
  // A blank AGENTS.md gives none here without a try at CLAUDE.md, because the lookup has already
  // settled on the first readable file.
  if (!record || trim_white((*record)["text"].get_ref<const std::string&>()).empty())
    return std::nullopt;
  return record;
}

Json nested_instructions(const fs::path& folder, std::string_view tool, const Json& args) {
  Json out = Json::array();
  auto arg = path_argument(tool);
  if (!arg) return out;
  std::string value = string_argument(args, arg->first);
  if (char_count(value) > kMaxPathChars || value.find('\\') != std::string::npos ||
      value.find('\0') != std::string::npos || value.starts_with('/') || value.starts_with('~'))
    return out;
  // Empty and "." pieces name no folder: "a/", "./a" and "a//b" look in the folders of "a" and
  // "a/b" only, so each file comes back once and under one path.
  auto pieces = collect_path_parts(value);
  // A single ".." or git piece gives up the whole path, including the folders named before it.
  for (const auto& p : pieces)
    if (p == ".." || is_git_name(p)) return out;
  // For fs.read of "src/a/b.cpp" this leaves "src" and "a", so the loop below looks in "src" and
  // then "src/a"; fs.list would keep every piece.
  if (arg->second && !pieces.empty()) pieces.pop_back();  // a file: its folder counts
  // The file the call names itself, in the form its records are looked up under.
  std::string own;
  for (const auto& p : collect_path_parts(string_argument(args, "path")))
    own += (own.empty() ? "" : "/") + p;
  std::string prefix;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) prefix += '/';
    prefix += pieces[i];
    auto record = read_instruction_file(folder, prefix, kNestedInstructionChars);
    if (!record) continue;
    if (trim_white((*record)["text"].get_ref<const std::string&>()).empty()) continue;
    // A call without a "path" text leaves own empty, which equals no record, so nothing is skipped
    // for it.
    if ((*record)["path"] == own) continue;
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace larkspur::tools
