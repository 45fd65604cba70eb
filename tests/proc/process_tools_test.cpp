/*
 * Calls the command tools by name through run_tool_call, as a chat would, with one tool table and
 * one BackgroundProcesses behind the calls. The calls build on each other: cmd.start creates bg-1,
 * which the later list, output and stop calls refer to. The session id in the context decides
 * which chat may see it.
 */
#include "proc/process_tools.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tools/tool_text.hpp"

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

  // A command that ran must say how it ended, however much it printed: its answer used to be
  // the too-large failure, and the agent would run it again.
  tools::CallOutcome loud = call(
      "cmd.run", Json{{"command", "seq 1 100000; seq 1 100000 >&2; touch ran.txt; exit 3"}}, chat);
  // Each seq prints 588895 bytes, so both streams have to be shortened to fit one result, and the
  // exit code must survive that.
  ASSERT_TRUE(loud.is_ok()) << loud.message;
  EXPECT_EQ(loud.value["exit_code"], 3);
  EXPECT_EQ(loud.value["truncated"], true);
  EXPECT_LE(tools::json_text_len(loud.value), tools::kMaxResultChars);
  // The lower bound keeps the cut from being too greedy: the JSON must end within 200 characters
  // of the limit.
  EXPECT_GT(tools::json_text_len(loud.value), tools::kMaxResultChars - 200)
      << "no more cut than needed";
  for (const char* stream : {"stdout", "stderr"}) {
    SCOPED_TRACE(stream);
    const std::string text = loud.value[stream];
    EXPECT_TRUE(text.starts_with("1\n2\n3\n")) << text.substr(0, 20);
    EXPECT_TRUE(text.ends_with("\n99999\n100000\n"));
    EXPECT_NE(text.find(" characters cut \u2026]\n"), std::string::npos);
  }
  // The touch comes after both seq commands, so the file shows that the command was not stopped
  // for printing too much.
  EXPECT_TRUE(fs::exists(dir / "ran.txt"));

  tools::ToolContext other;
  other.session_id = "chat-b";
  // The process table is the same, but bg-1 belongs to chat-a, so chat-b gets the answer for an
  // unknown id.
  EXPECT_EQ(call("cmd.output", Json{{"id", "bg-1"}}, other).message,
            "no background command bg-1 in this chat (cmd.list lists them)");
}

}  // namespace
}  // namespace larkspur::proc
