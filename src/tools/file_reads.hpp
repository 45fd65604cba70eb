#pragma once
// The agent's reading tools: fs.list, fs.read and fs.search. They never change the folder,
// never follow a link out of it, never read a secret file, and size every answer for the agent
// (each stops at its own limits and character budget and says `truncated`).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/call_outcome.hpp"

namespace larkspur::tools {

namespace fs = std::filesystem;
class ToolTable;

inline constexpr std::size_t kListBudget = 14800;
inline constexpr std::size_t kReadBudget = 14600;
inline constexpr std::size_t kSearchBudget = 14700;
inline constexpr std::size_t kSearchFileLimit = 5000;

// What fs.read answers for an archive instead of its text: given the file's canonical path, its
// display path and its size, the listing's outcome; none for a name that is no archive. The
// archive area supplies it; without one, every file is read as text.
using ArchiveReader = std::function<std::optional<CallOutcome>(
    const fs::path& file, const std::string& display, std::uint64_t size)>;

struct WalkOptions {
  // How long one open waits for a descriptor while the process or the system holds as many as
  // it may, before the listing or search fails for it.
  std::chrono::milliseconds descriptor_wait{5000};
};

// Each takes the canonical workspace folder and the call's arguments.
// Fails with "list: {path}: {error}" when a folder in it can't be read for lack of descriptors
// even after the wait, instead of leaving its entries out.
CallOutcome fs_list(const fs::path& folder, const Json& args, const WalkOptions& options = {});
CallOutcome fs_read(const fs::path& folder, const Json& args, const ArchiveReader& archives = {});
// Fails with "search: {path}: {error}" when a file or folder in it can't be opened for lack of
// descriptors even after the wait, instead of leaving it out.
CallOutcome fs_search(const fs::path& folder, const Json& args, const WalkOptions& options = {});

// The folder tree of the front end: the folder check, then fs.list of `path` at depth 1 with at
// most 1000 entries. Fails with the refusal's or failure's text.
std::expected<Json, std::string> list_folder_task(const fs::path& folder, std::string_view path);

// True when a NUL byte is among the first 8000 bytes.
bool looks_binary(std::string_view bytes);

// Folders that fs.list shows but does not open and fs.search never enters.
bool is_dependency_folder(std::string_view name);

// Registers fs.list, fs.read and fs.search.
void register_read_tools(ToolTable& table, ArchiveReader archives = {});

}  // namespace larkspur::tools
