#pragma once
// Documents that people may edit by hand (workspaces.json, workspace.json, projects.json): the
// program rewrites them whole, but never silently over a file it can't read.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspur::store {

namespace fs = std::filesystem;

// Whether a file's bytes read as the document the writer is about to replace.
using UsableCheck = std::function<bool(std::string_view bytes)>;

// Creates the target's folder, moves an existing target that `is_usable` refuses (or that can't
// be read) aside as "<name>.unreadable-<unix seconds>", then writes the bytes through a
// temporary file and a rename. A folder that can't be made or a write that fails gives the
// system's text alone ("No space left on device"); a failed move, "{path}: {error}", writes
// nothing.
// `now` stands in for the clock in tests.
std::expected<void, std::string> replace_kept_file(const fs::path& target, std::string_view bytes,
                                                   const UsableCheck& is_usable,
                                                   std::optional<std::uint64_t> now = {});

// Reads a file inside a folder the user or the agent may change: opened without following a
// link and without blocking, and only when it is a regular file. nullopt when it is missing.
// Fails with "{path}: a link; Larkspur won't write through it", "{path}: not a regular file" or
// "{path}: {error}". Reads at most kReadCap bytes.
std::expected<std::optional<std::string>, std::string> read_folder_file(const fs::path& path);

}  // namespace larkspur::store
