#include <algorithm>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/services.hpp"
#include "context/acl.hpp"

namespace larkspur::app {
namespace {

using ipc::CommandKind;
using ipc::CommandTable;
using ipc::Json;
using update::PendingUpdate;

struct NoDesktop : shell::Desktop {
  void post(std::function<void()>) override {}
  void emit(std::string_view, std::string_view, Json) override {}
  void request_attention(std::string_view, bool) override {}
  void present(std::string_view) override {}
  void open_dialog(shell::OpenDialog, std::function<void(std::vector<std::string>)>) override {}
  void save_dialog(shell::SaveDialog, std::function<void(std::optional<std::string>)>) override {}
  void message_dialog(shell::MessageDialog, std::function<void(bool)>) override {}
  void notify(std::string, std::string) override {}
  void listen_deep_links(shell::LinkListener) override {}
};

// A command that an area registers but the permission table lacks could never be called, and a
// catalogued command that no area registers would fail every call.
TEST(Catalogue, TheRegisteredCommandsAreTheOwnCommandsTheTableGrants) {
  NoDesktop desktop;
  PendingUpdate pending;
  AppServices services{desktop, pending, {}, {}, {}, {}, {}, {}};
  CommandTable table;
  register_all_commands(table, services);
  const auto& own = context::own_commands();
  ASSERT_FALSE(table.names().empty());
  for (const auto& name : table.names()) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::ranges::find(own, name), own.end());
    EXPECT_EQ(context::Acl::standard().check(name, "main", true), context::AclVerdict::allowed);
  }
  for (const auto& name : own) {
    SCOPED_TRACE(name);
    EXPECT_NE(table.find(name), nullptr);
  }
  EXPECT_EQ(table.names().size(), own.size());
}

// Plain commands answer inside the IPC handling on the main thread; every other command of the
// catalogue is asynchronous. A command registered with the other kind would either hold up the
// window or lose the main thread it relies on.
TEST(Catalogue, EveryRegisteredCommandHasItsCataloguedKind) {
  static const std::vector<std::string> plain{
      "projects_dir_get",
      "projects_dir_set",
      "workspaces_set_check",
      "permissions_get",
      "permissions_set_mode",
      "permissions_set_free",
      "permissions_allow",
      "permissions_disallow",
      "background_list",
      "open_url",
      "open_kob",
      "kob_connect_stage",
      "take_connect_link",
      "workspace_info",
      "workspace_reveal",
      "workspace_files",
      "workspaces_recent",
      "workspaces_open",
      "workspaces_forget",
      "zip_import_default",
      "launch_mark",
      "open_kob_login",
      "open_kob_connect",
      "workspace_configure",
      "close_kob_connect",
  };
  ASSERT_EQ(plain.size(), 25u);
  NoDesktop desktop;
  PendingUpdate pending;
  AppServices services{desktop, pending, {}, {}, {}, {}, {}, {}};
  CommandTable table;
  register_all_commands(table, services);
  for (const auto& name : plain) {
    SCOPED_TRACE(name);
    EXPECT_NE(table.find(name), nullptr);
  }
  for (const auto& name : table.names()) {
    SCOPED_TRACE(name);
    const auto kind = table.find(name)->kind;
    if (std::ranges::find(plain, name) != plain.end())
      EXPECT_NE(kind, CommandKind::async);
    else
      EXPECT_EQ(kind, CommandKind::async);
  }
}

}  // namespace
}  // namespace larkspur::app
