#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.hpp"
#include "app/services.hpp"
#include "context/acl.hpp"

namespace larkspur::app {
namespace {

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

// A command that an area registers but the permission table lacks could never be called.
TEST(Catalogue, EveryRegisteredCommandIsAnOwnCommandTheTableGrants) {
  NoDesktop desktop;
  PendingUpdate pending;
  AppServices services{desktop, pending, {}, {}, {}};
  CommandTable table;
  register_all_commands(table, services);
  const auto& own = context::own_commands();
  ASSERT_FALSE(table.names().empty());
  for (const auto& name : table.names()) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::ranges::find(own, name), own.end());
    EXPECT_EQ(context::Acl::standard().check(name, "main", true), context::AclVerdict::allowed);
  }
}

}  // namespace
}  // namespace larkspur::app
