#pragma once
// What a rule is matched against (the subject) and what ties a card's answer to the very call
// the card showed (the fingerprint).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace larkspur::policy {

using Json = nlohmann::json;

// The argument `key` when it is a string, trimmed; else "".
std::string string_argument(const Json& args, std::string_view key);

// The command line of commands, the remote of a push, the skill line of a skill run, the path of
// the others; for cmd.check the line the check would run (`check_line`), "" without one.
std::string call_subject(std::string_view kind, const Json& args,
                         std::optional<std::string_view> check_line = std::nullopt);

// "{source}:{handle}/{script}" and each of `args` shell-quoted (a non-string as '').
std::string skill_run_subject(const Json& args);

// SipHash-1-3 (zero keys) over workspace, session, kind and the compact arguments, each closed
// by a 0xFF byte. A cmd.check card also covers the command line it showed (`check_line`), so a
// check whose command changed between card and answer asks again. Valid within one process.
std::uint64_t call_fingerprint(std::string_view workspace_id, std::string_view session_id,
                               std::string_view kind, const Json& args,
                               std::optional<std::string_view> check_line = std::nullopt);

// The SipHash-1-3 of the bytes with both keys zero.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace larkspur::policy
