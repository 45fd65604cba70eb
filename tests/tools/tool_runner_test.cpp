/*
 * Runs tools by name through run_tool_call, with a table of handlers and a temporary workspace,
 * and compares the kind and exact text of what comes back. A call passes several gates before its
 * handler's result is returned: the name must be in the table, the folder must exist, and the call
 * must not change the folder's settings unless the session is free. The result is then measured
 * against a size limit. The last test covers resolve_target_path, which turns a written argument
 * into a full path without running a tool.
 */
#include "tools/tool_runner.hpp"

#include <gtest/gtest.h>

#include "tools/file_reads.hpp"
#include "tools/tool_text.hpp"
#include "tools/writes.hpp"
#include "workspace_fixture.hpp"

namespace larkspur::tools {
namespace {

using test::Workspace;

// Holds the real read and write tools, so an accepted call touches files on disk and the tests can
// check the effect with ws.read.
ToolTable file_tools() {
  ToolTable t;
  register_read_tools(t);
  register_write_tools(t);
  return t;
}

TEST(RunToolCall, KeepsWritingToolsOffTheFolderSettingsUnlessFree) {
  Workspace ws;
  ws.put(".larkspur/settings.json", "{}");
  ws.put("sub/x", "");
  auto table = file_tools();
  const std::string protected_text =
      ": the folder's Larkspur settings are changed by the user, not by the agent (except in Fully "
      "free)";
  struct Case {
    std::string tool;
    Json args;
    // The spelling the refusal must quote: the argument as written, not its normalized form. For
    // fs.extract it comes from "dest", because that is where the call writes.
    std::string arg;
  };
  // The spellings differ in letter case, backslashes, "..", "." and doubled slashes, yet all lead
  // into .larkspur. Comparing the raw text with one fixed path would miss most of them.
  const Case cases[] = {
      {"fs.write",
       {{"path", ".LARKSPUR/Settings.json"}, {"content", "x"}},
       ".LARKSPUR/Settings.json"},
      {"fs.write", {{"path", ".larkspur\\settings.json"}}, ".larkspur\\settings.json"},
      {"fs.write",
       {{"path", "sub/../.larkspur/settings.local.json"}},
       "sub/../.larkspur/settings.local.json"},
      {"fs.write", {{"path", "./.larkspur//.gitignore"}}, "./.larkspur//.gitignore"},
      {"fs.delete", {{"path", ".larkspur"}, {"recursive", true}}, ".larkspur"},
      {"fs.extract", {{"path", "a.zip"}, {"dest", ".larkspur"}}, ".larkspur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto out = run_tool_call(table, ws.folder(), c.tool, c.args, {});
    EXPECT_EQ(out.kind, CallOutcome::Kind::refused);
    EXPECT_EQ(out.message, c.arg + protected_text);
  }
  // Through a link with another name and letter case on disk.
  ws.link("cfg", ws.folder() / ".larkspur");
  auto via_link =
      run_tool_call(table, ws.folder(), "fs.write", {{"path", "cfg/SETTINGS.JSON"}}, {});
  EXPECT_EQ(via_link.message, "cfg/SETTINGS.JSON" + protected_text);
  // The message alone would not show that nothing was written, so the file is read back: it still
  // holds the "{}" put there at the start.
  EXPECT_EQ(ws.read(".larkspur/settings.json"), "{}");

  // Skills under .larkspur are the agent's to write; reading the settings is not blocked here.
  EXPECT_TRUE(run_tool_call(table, ws.folder(), "fs.write",
                            {{"path", ".larkspur/skills/a/SKILL.md"}, {"content", "x"}}, {})
                  .is_ok());
  EXPECT_TRUE(
      run_tool_call(table, ws.folder(), "fs.read", {{"path", ".larkspur/settings.json"}}, {})
          .is_ok());
  // In a Fully free session the same call reaches its tool.
  ToolContext free_ctx;
  // This setting is the one difference from the refused calls above, which pass a default context.
  free_ctx.sandbox = SandboxSetting::free;
  auto free_write =
      run_tool_call(table, ws.folder(), "fs.write",
                    {{"path", ".larkspur/settings.json"}, {"content", "[]"}}, free_ctx);
  EXPECT_TRUE(free_write.is_ok()) << free_write.message;
  EXPECT_EQ(ws.read(".larkspur/settings.json"), "[]");
}

TEST(RunToolCall, RefusesUnknownNamesAndChecksTheFolder) {
  Workspace ws;
  auto table = file_tools();
  // Both the name and the folder are bad here. The answer is about the name, so the name is looked
  // up before the folder is checked.
  auto unknown = run_tool_call(table, "/nonexistent/folder", "fs.copy", Json::object(), {});
  EXPECT_EQ(unknown.kind, CallOutcome::Kind::refused);
  EXPECT_EQ(unknown.message, "not available yet in this app version");
  EXPECT_EQ(run_tool_call(table, ws.folder(), "fs.save", Json::object(), {}).message,
            "not available yet in this app version");
  // Names match by exact letter case: "Fs.Read" is as unknown as a tool that doesn't exist.
  EXPECT_EQ(run_tool_call(table, ws.folder(), "Fs.Read", Json::object(), {}).message,
            "not available yet in this app version");
  auto gone = run_tool_call(table, ws.folder() / "gone", "fs.list", Json::object(), {});
  EXPECT_EQ(gone.kind, CallOutcome::Kind::failed);
  EXPECT_TRUE(gone.message.starts_with("the folder is not available: ")) << gone.message;
  ws.put("file", "");
  EXPECT_EQ(run_tool_call(table, ws.folder() / "file", "fs.list", Json::object(), {}).message,
            "the folder is not available: not a folder");
}

TEST(RunToolCall, SendsAtMostSixteenThousandCharacters) {
  Workspace ws;
  ToolTable table;
  // The handler captures this by reference, so one registered tool gives both sizes. It must be
  // set to at least 9 before a call, or the unsigned subtraction wraps around.
  std::size_t want = 0;
  // {"x": "..."} is 9 characters around the text.
  table.add("test.sized", [&](const ToolCall&) {
    return CallOutcome::ok(Json{{"x", std::string(want - 9, 'a')}});
  });
  // 15991 letters plus the 9 around them make exactly 16000, the largest result that is sent; one
  // letter more fails the whole call instead of cutting the text.
  want = 16000;
  auto fits = run_tool_call(table, ws.folder(), "test.sized", Json::object(), {});
  ASSERT_TRUE(fits.is_ok());
  EXPECT_EQ(json_text_len(fits.value), 16000u);
  want = 16001;
  auto over = run_tool_call(table, ws.folder(), "test.sized", Json::object(), {});
  EXPECT_EQ(over.kind, CallOutcome::Kind::failed);
  EXPECT_EQ(over.message, "the result was too large to send: ask for less");
}

TEST(ResolveTargetPath, ResolvesHomeAbsoluteAndRelativeArguments) {
  Workspace ws;
  ws.put("a/b.txt", "");
  ws.link("l", ws.folder() / "a");
  fs::path home = ws.root() / "home";
  EXPECT_EQ(resolve_target_path(ws.folder(), "~//notes", home), home / "notes");
  // With no home folder known, "~" falls back to the root.
  EXPECT_EQ(resolve_target_path(ws.folder(), "~", std::nullopt), fs::path("/"));
  // The link l is followed to a, and x followed by ".." cancels out although x doesn't exist.
  EXPECT_EQ(resolve_target_path(ws.folder(), "l/./x/../b.txt", home), ws.folder() / "a/b.txt");
  // Only the existing start of a path can be resolved on disk; the missing rest, new/deeper, is
  // appended to it unchanged.
  EXPECT_EQ(resolve_target_path(ws.folder(), "l/new/deeper", home), ws.folder() / "a/new/deeper");
  EXPECT_EQ(resolve_target_path(ws.folder(), "/nonexistent-root-x/y", home),
            fs::path("/nonexistent-root-x/y"));
}

}  // namespace
}  // namespace larkspur::tools
