#pragma once
// The client calls that carry a whole workspace: workspace.pack and workspace.export (the folder
// packed into a temporary zip and uploaded to the chat) and workspace.import (a zip of the
// chat downloaded and opened as a new folder the user chose).

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "hub/client.hpp"
#include "hub/workspace_upload.hpp"
#include "tools/client_calls.hpp"

namespace larkspur::archive {

namespace fs = std::filesystem;
using tools::Json;

inline constexpr std::uint64_t kMaxChatZipBytes = 4'294'967'296;  // 4096 MiB

struct WorkspaceCallServices {
  // The Hub client of the saved settings and token, or the text of why there is none.
  std::function<std::expected<hub::HubClient, std::string>()> hub_client;
  tools::BlockingPool* pool = &tools::blocking_pool();
  hub::UploadOptions upload;
  std::function<std::optional<fs::path>()> user_home;
};

// workspace.pack ("preview") or workspace.export ("export") of `folder`: the summary with the
// uploaded file's `file_id`. The temporary zip is gone when the call returns.
Json pack_workspace_call(const tools::ClientCall& call, const fs::path& folder,
                         std::string_view purpose, const WorkspaceCallServices& services);

// workspace.import: the chat's zip `file_id` opened as the new folder `dest`. The downloaded
// zip is gone when the call returns.
Json import_workspace_call(const tools::ClientCall& call, const WorkspaceCallServices& services);

// Sets the three kinds' bodies in `calls`.
void add_workspace_calls(tools::ClientCallServices& calls, WorkspaceCallServices services);

}  // namespace larkspur::archive
