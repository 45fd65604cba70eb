#pragma once
// env.set: writes the app's two keys into the workspace's .env and nothing else. Every other line
// of the file stays byte for byte; a value is never part of an answer, a message or a log line;
// .env is not entered in the change log, so no copy of it exists anywhere else.

#include <filesystem>

#include "tools/call_outcome.hpp"

namespace larkspur::tools {

class ToolTable;

inline constexpr std::size_t kEnvValueMaxBytes = 2000;
// The largest .env read, and so rewritten: a longer one is refused, never cut.
inline constexpr std::size_t kEnvFileMaxBytes = 64 * 1024 * 1024;

// {keys: [names written, sorted], path: ".env"}, or the refusal or failure. A new .env is made
// readable by its owner only.
CallOutcome env_set(const std::filesystem::path& folder, const Json& args);

// Registers env.set.
void register_env_tools(ToolTable& table);

}  // namespace larkspur::tools
