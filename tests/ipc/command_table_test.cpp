#include "ipc/command_table.hpp"

#include <gtest/gtest.h>

#include "app/commands.hpp"

namespace larkspur::ipc {
namespace {

TEST(Args, ReadsWithTheShellsErrorTexts) {
  Args a("workspace_info", Json{{"workspaceId", "w1"}, {"count", "x"}, {"gone", nullptr}});
  EXPECT_EQ(a.get<std::string>("workspaceId").value(), "w1");
  EXPECT_EQ(a.get<std::string>("missing").error(),
            "command workspace_info missing required key missing");
  // A present null is a value: of the wrong type for a typed key, and taken by a key of any
  // JSON value (it used to read as missing for both).
  auto null_text = a.get<std::string>("gone");
  ASSERT_FALSE(null_text);
  EXPECT_TRUE(null_text.error().starts_with("invalid args `gone` for command `workspace_info`: "))
      << null_text.error();
  EXPECT_EQ(a.get<Json>("gone").value(), Json(nullptr));
  EXPECT_EQ(a.get<Json>("missing").error(), "command workspace_info missing required key missing");
  auto bad = a.get<int>("count");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `count` for command `workspace_info`: "))
      << bad.error();
  EXPECT_EQ(a.get_optional<int>("gone").value(), std::nullopt);
  EXPECT_FALSE(a.channel("workspaceId"));
}

TEST(CommandTable, RoutesByExactName) {
  CommandTable t;
  app::register_commands(t,
                         [](const std::string&) -> std::expected<void, std::string> { return {}; });
  ASSERT_NE(t.find("launch_mark"), nullptr);
  EXPECT_EQ(t.find("launch_mark")->kind, CommandKind::plain);
  EXPECT_EQ(t.find("Launch_mark"), nullptr);
  EXPECT_EQ(t.find("launch_mark "), nullptr);
  // A bad step is dropped, never an error.
  for (Json args : {Json{{"step", "boot"}}, Json{{"step", std::string(61, 'x')}}}) {
    auto r = t.find("launch_mark")->handler(Args("launch_mark", args));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
  }
  // The argument is read like every command's: absent or not text is the argument error.
  auto missing = t.find("launch_mark")->handler(Args("launch_mark", Json::object()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command launch_mark missing required key step");
  auto mistyped = t.find("launch_mark")->handler(Args("launch_mark", Json{{"step", 3}}));
  ASSERT_FALSE(mistyped);
  EXPECT_TRUE(mistyped.error().get<std::string>().starts_with(
      "invalid args `step` for command `launch_mark`: "));
}

}  // namespace
}  // namespace larkspur::ipc
