#pragma once
// Instruction files for the agent: AGENTS.md, else CLAUDE.md, in the workspace folder and in
// the subfolders a tool call works in.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace larkspur::tools {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline constexpr std::size_t kInstructionBytes = 262'144;
inline constexpr std::size_t kFolderInstructionChars = 12'000;
inline constexpr std::size_t kNestedInstructionChars = 4'000;

// {cut, path, text} of the first readable instruction file of `subfolder` (empty: the folder
// itself), or none. Only a regular file inside the folder counts (links resolved, compared by
// components); a link leading to a secret file is never read. Never fails.
std::optional<Json> read_instruction_file(const fs::path& folder, std::string_view subfolder,
                                          std::size_t limit);

// The folder's own instruction file (at most 12000 characters), none when it is blank.
std::optional<Json> read_instructions_text(const fs::path& folder);

// The instruction files of the folders on the way to what a tool call works in, shallowest
// first, without the file the call itself names. Empty and "." pieces of the call's path are left
// out ("a/", "./a" and "a" are one folder) and a file's own name does not count, so the workspace
// folder itself is never among them (its file is read_instructions_text's).
Json nested_instructions(const fs::path& folder, std::string_view tool, const Json& args);

}  // namespace larkspur::tools
