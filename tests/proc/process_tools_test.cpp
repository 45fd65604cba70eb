#include "proc/process_tools.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;

TEST(ProcessTools, RunThroughTheToolRunnerByName) {
  test::TempDir dir;
  BackgroundProcesses processes;
  tools::ToolTable table;
  register_tools(table, processes);
  std::string streamed;
  tools::ToolContext chat;
  chat.session_id = "chat-a";
  chat.output = [&](std::string_view, std::string_view text) { streamed += text; };
  auto call = [&](std::string_view tool, const Json& args, const tools::ToolContext& context) {
    return tools::run_tool_call(table, dir.path(), tool, args, context);
  };

  tools::CallOutcome ran = call("cmd.run", Json{{"command", "echo hi"}}, chat);
  ASSERT_TRUE(ran.is_ok()) << ran.message;
  EXPECT_EQ(ran.value["stdout"], "hi\n");
  EXPECT_EQ(streamed, "hi\n");

  tools::CallOutcome started = call("cmd.start", Json{{"command", "echo bg"}}, chat);
  ASSERT_TRUE(started.is_ok()) << started.message;
  EXPECT_EQ(started.value["output"], "bg\n");
  EXPECT_EQ(call("cmd.list", Json::object(), chat).value["processes"].size(), 1u);
  EXPECT_TRUE(call("cmd.output", Json{{"id", "bg-1"}}, chat).is_ok());
  EXPECT_TRUE(call("cmd.stop", Json{{"id", "bg-1"}}, chat).is_ok());

  tools::ToolContext other;
  other.session_id = "chat-b";
  EXPECT_EQ(call("cmd.output", Json{{"id", "bg-1"}}, other).message,
            "no background command bg-1 in this chat (cmd.list lists them)");
}

}  // namespace
}  // namespace larkspur::proc
