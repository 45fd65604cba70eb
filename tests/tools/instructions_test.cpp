#include "tools/instructions.hpp"

#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace larkspur::tools {
namespace {

using test::Workspace;

TEST(ReadInstructionFile, TakesTheFirstRegularFileInsideTheFolder) {
  Workspace ws;
  ws.put("both/AGENTS.md", "agents");
  ws.put("both/CLAUDE.md", "claude");
  ws.put("claude/CLAUDE.md", "claude only");
  ws.put_outside("AGENTS.md", "outside");
  ws.put("real.md", "linked inside");
  ws.put(".env", "TOKEN=1");
  ws.link("out/AGENTS.md", ws.outside() / "AGENTS.md");
  ws.link("in/AGENTS.md", ws.folder() / "real.md");
  ws.link("secret/AGENTS.md", ws.folder() / ".env");

  EXPECT_EQ(read_instruction_file(ws.folder(), "both", 100)->at("text"), "agents");
  EXPECT_EQ(read_instruction_file(ws.folder(), "claude", 100)->at("path"), "claude/CLAUDE.md");
  EXPECT_FALSE(read_instruction_file(ws.folder(), "out", 100));
  EXPECT_EQ(*read_instruction_file(ws.folder(), "in", 100),
            (Json{{"cut", false}, {"path", "in/AGENTS.md"}, {"text", "linked inside"}}));
  EXPECT_FALSE(read_instruction_file(ws.folder(), "secret", 100));
  EXPECT_FALSE(read_instruction_file(ws.folder() / "gone", "", 100));
}

TEST(ReadInstructionFile, CutsByCharactersAndBytes) {
  Workspace ws;
  ws.put("AGENTS.md", std::string(15000, 'x'));
  auto cut = read_instructions_text(ws.folder());
  EXPECT_EQ((*cut)["text"].get<std::string>().size(), 12000u);
  EXPECT_EQ((*cut)["cut"], true);
  ws.put("big/AGENTS.md", std::string(300 * 1024, '\n'));
  EXPECT_EQ(read_instruction_file(ws.folder(), "big", 1'000'000)->at("cut"), true);
  ws.put("AGENTS.md", "  \n\n\t ");
  EXPECT_FALSE(read_instructions_text(ws.folder()));
}

TEST(NestedInstructions, ReadsTheFoldersOnTheWayShallowestFirst) {
  Workspace ws;
  ws.put("AGENTS.md", "root");
  ws.put("a/AGENTS.md", "a");
  ws.put("a/b/AGENTS.md", "ab");
  ws.put("services/api/CLAUDE.md", "api");
  ws.put("services/AGENTS.md", "services");
  auto texts = [&](std::string_view tool, Json args) {
    std::vector<std::string> out;
    for (const auto& r : nested_instructions(ws.folder(), tool, args))
      out.push_back(r["path"].get<std::string>());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(texts("fs.read", {{"path", "a/b/c.txt"}}), (V{"a/AGENTS.md", "a/b/AGENTS.md"}));
  EXPECT_EQ(texts("fs.list", {{"path", "a/b"}}), (V{"a/AGENTS.md", "a/b/AGENTS.md"}));
  EXPECT_EQ(texts("fs.read", {{"path", "a/AGENTS.md"}}), V{});
  EXPECT_EQ(texts("cmd.run", {{"cwd", "services/api"}}),
            (V{"services/AGENTS.md", "services/api/CLAUDE.md"}));
  for (std::string bad : {"/etc", "~/x", "a\\b", "../x", "a/../b", ".git/hooks"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(texts("fs.list", {{"path", bad}}), V{});
  }
  EXPECT_EQ(texts("git.status", {{"path", "a/b"}}), V{});
  EXPECT_EQ(texts("cmd.start", {{"cwd", "a"}}), V{});
}

// Each instruction file comes back once, under one path. Empty and "." pieces used to count as
// folders of their own: "a/" gave both a/AGENTS.md and a//AGENTS.md, and an empty folder
// argument gave the workspace folder's own file as "/AGENTS.md", beside the "AGENTS.md" of the
// folder's instructions, so the agent got one text twice.
TEST(NestedInstructions, GivesEachFileOnceUnderOnePath) {
  Workspace ws;
  ws.put("AGENTS.md", "root");
  ws.put("a/AGENTS.md", "a");
  ws.put("a/b/AGENTS.md", "ab");
  using V = std::vector<std::string>;
  struct Case {
    std::string tool;
    Json args;
    V paths;
  };
  const Case cases[] = {
      // The workspace folder itself is never a nested folder.
      {"fs.list", Json::object(), {}},
      {"fs.search", {{"path", ""}}, {}},
      {"fs.list", {{"path", "."}}, {}},
      {"cmd.run", {{"command", "ls"}}, {}},
      {"fs.read", {{"path", "c.txt"}}, {}},
      {"fs.read", {{"path", "./c.txt"}}, {}},
      {"fs.read", Json::object(), {}},
      // Empty and "." pieces name no folder; a trailing "/" changes nothing.
      {"fs.list", {{"path", "a/"}}, {"a/AGENTS.md"}},
      {"fs.list", {{"path", "./a"}}, {"a/AGENTS.md"}},
      {"fs.list", {{"path", "a/./b/."}}, {"a/AGENTS.md", "a/b/AGENTS.md"}},
      {"fs.read", {{"path", "a//b/c.txt"}}, {"a/AGENTS.md", "a/b/AGENTS.md"}},
      {"cmd.run", {{"cwd", "a//b//"}}, {"a/AGENTS.md", "a/b/AGENTS.md"}},
      // The file a call names is not its own nested instruction, however it is written.
      {"fs.read", {{"path", "a/AGENTS.md/"}}, {}},
      {"fs.read", {{"path", "./a//AGENTS.md"}}, {}},
      {"fs.edit", {{"path", "a/b/AGENTS.md"}}, {"a/AGENTS.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args.dump());
    V paths;
    for (const auto& r : nested_instructions(ws.folder(), c.tool, c.args))
      paths.push_back(r["path"].get<std::string>());
    EXPECT_EQ(paths, c.paths);
  }
}

}  // namespace
}  // namespace larkspur::tools
