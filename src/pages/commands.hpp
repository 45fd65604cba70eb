#pragma once
// The page and link commands: page_url shows a chat file as a file page, workspace_page_url
// mounts the chat's folder and gives the address of one of its pages, workspace_open_link opens
// a local link's file with its default program.

#include <cstdint>

#include "hub/chat_files.hpp"
#include "ipc/command_table.hpp"
#include "os/desktop.hpp"
#include "pages/page_scheme.hpp"
#include "store/places.hpp"

namespace larkspur::pages {

// The largest chat file shown as a page (10 MiB).
inline constexpr std::uint64_t kMaxFilePageBytes = 10'485'760;

struct PageServices {
  store::Places places;
  os::Desktop desktop;
  hub::ClientSource hub;
  PageTables* tables = &page_tables();
};

// page_url, workspace_page_url and workspace_open_link; all async.
void register_commands(ipc::CommandTable& table, PageServices services);

}  // namespace larkspur::pages
