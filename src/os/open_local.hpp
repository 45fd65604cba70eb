#pragma once
// The one way a local file or folder is handed to the desktop to be opened. Programs are never
// started this way: a document opens in its viewer, an executable is refused.

#include <expected>
#include <filesystem>
#include <string>

#include "os/desktop.hpp"

namespace larkspur::os {

namespace fs = std::filesystem;

// Whether the final component's extension (ASCII case ignored) names a program or script type.
bool is_program_file(const fs::path& path);

// Refuses an existing regular file (links followed) that is_program_file names or that carries
// an execute bit: "{path}: a program, not a file to view; Larkspur doesn't run it". Anything
// else goes to the default handler; its failure reads "nothing on this computer opens {path}:
// {error}". Folders are never refused.
std::expected<void, std::string> open_local_path(const fs::path& path, const Desktop& desktop);

}  // namespace larkspur::os
