#pragma once
// Moving the chat to another folder, with the user's yes: to a folder opened before (mode
// "open"), or to a new folder in the projects folder (mode "new"), optionally with a copy of the
// current folder's files. The registry then gets the folder at its front.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "store/places.hpp"
#include "store/state_file.hpp"
#include "tools/call_outcome.hpp"

namespace larkspur::archive {

namespace fs = std::filesystem;
using tools::Json;

inline constexpr std::uint64_t kMoveCopyCap = 209'715'200;  // 200 MiB

struct ProjectMove {
  fs::path folder;
  std::uint64_t copied = 0;
  bool created = false;
  std::uint64_t left_out = 0;
};

// The move itself, from the call's arguments {approved, mode, name, bring_files}. A refusal or
// failure is the call's answer.
std::expected<ProjectMove, tools::CallOutcome> move_chat_to_project(
    const fs::path& config_dir, const fs::path& home, const std::optional<fs::path>& current,
    const Json& args);

// The move, then the registry entry under the registry's lock: {"answer": the call's answer,
// "workspace": the entry or null}. Fails (the command's error) when the lock is broken or the
// registry can't be written.
std::expected<Json, std::string> workspace_switch_task(const store::Places& places,
                                                       const fs::path& home,
                                                       const std::optional<fs::path>& current,
                                                       const Json& args,
                                                       const store::LockOptions& lock = {});

}  // namespace larkspur::archive
