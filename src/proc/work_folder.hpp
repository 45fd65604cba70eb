#pragma once
// The working folder of a command: a path text relative to the workspace folder, checked and
// resolved inside it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/call_outcome.hpp"

namespace larkspur::proc {

struct WorkFolder {
  std::filesystem::path path;  // canonical
  std::string display;         // parts joined with "/", "." for the folder itself
};

// Resolves `text` inside `folder` (links followed). Refuses paths that are absolute, hold "..",
// a backslash or NUL, name git's own files or lead out of the folder through a link; fails when
// the path does not exist. The error is the call's outcome as is.
std::expected<WorkFolder, tools::CallOutcome> resolve_work_path(const std::filesystem::path& folder,
                                                                std::string_view text);

// As above, then requires a folder: "{display}: not a folder" otherwise.
std::expected<WorkFolder, tools::CallOutcome> resolve_work_folder(
    const std::filesystem::path& folder, std::string_view text);

}  // namespace larkspur::proc
