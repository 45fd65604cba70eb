#pragma once
// The archive commands of the front end: workspace_export_zip, workspace_import_zip,
// zip_import_default and workspace_switch. Their file work runs on the blocking pool.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ipc/command_table.hpp"
#include "store/places.hpp"
#include "store/state_file.hpp"
#include "tools/blocking_pool.hpp"
#include "tools/call_outcome.hpp"

namespace larkspur::archive {

namespace fs = std::filesystem;
using tools::Json;

inline constexpr std::uint64_t kMaxImportBytes = 4'294'967'296;  // 4096 MiB

// Packs the workspace folder into the zip at `path` (outside the folder), with the cap of 4 GiB.
// Gives the export summary, or the error text.
std::expected<Json, std::string> export_zip_task(const fs::path& folder, const std::string& path,
                                                 bool include_git);

// Unpacks the zip at `zip_path` (at most 4 GiB) into the new folder `dest`. Gives the import
// summary, or the error text.
std::expected<Json, std::string> import_zip_task(const std::string& zip_path,
                                                 const std::string& dest,
                                                 const std::optional<fs::path>& home);

struct ArchiveCommandServices {
  store::Places places;
  tools::BlockingPool* pool = &tools::blocking_pool();
  store::LockOptions lock = {};
};

void register_commands(ipc::CommandTable& table, ArchiveCommandServices services);

}  // namespace larkspur::archive
