#pragma once
// The chat file commands: upload a local file into a chat, open a chat file with its default
// program, save it where the user chose, save it into the Larkspur folder, and upload a
// document of the Larkspur folder.

#include <cstdint>

#include "hub/chat_files.hpp"
#include "ipc/command_table.hpp"
#include "os/desktop.hpp"
#include "store/places.hpp"

namespace larkspur::chatfiles {

// The most bytes of one chat file that open, save and workspace_save read from the Hub.
inline constexpr std::uint64_t kMaxChatFileBytes = 2'147'483'648;

struct ChatFileServices {
  store::Places places;
  os::Desktop desktop;
  hub::ClientSource hub;  // the saved address and token
  std::uint64_t max_file_bytes = kMaxChatFileBytes;
};

// upload_file, open_file, save_file, workspace_save and workspace_upload; all async.
void register_commands(ipc::CommandTable& table, ChatFileServices services);

}  // namespace larkspur::chatfiles
