// The Larkspur folder's commands through the command table, with the desktop faked.
#include <gtest/gtest.h>

#include "os/desktop.hpp"
#include "support/file_size_limit.hpp"
#include "tools/file_reads.hpp"
#include "workspaces/commands.hpp"
#include "workspaces/places_fixture.hpp"
#include "workspaces/tree_command.hpp"
#include "workspaces/workspace_file.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur {
namespace {

namespace fs = std::filesystem;

// Registers the workspace commands against a temporary home and configuration folder, with a
// desktop that records calls instead of making them. Each test gets its own set, so settings start
// out unconfigured.
class WorkspaceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    workspaces::WorkspaceServices s;
    s.places = test::places_in(dir.path());
    s.desktop = desktop.desktop();
    workspaces::register_commands(table, std::move(s));
  }
  fs::path config() const { return dir / "config" / "ai.velmor.larkspur"; }
  // Where the workspace folder falls when neither workspace.json nor the desktop's user-dirs.dirs
  // names another place.
  fs::path default_root() const { return dir / "home" / "Documents" / "Larkspur"; }

  test::TempDir dir;
  test::FakeDesktop desktop;
  ipc::CommandTable table;
};

// Asking for the info must not create the folder. Each configure call changes only the fields it
// is given and keeps the rest.
TEST_F(WorkspaceCommands, InfoShowsTheDefaultFolderUntilConfigured) {
  auto info = test::call(table, "workspace_info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dump(), nlohmann::json({{"dir", default_root().string()},
                                          {"exists", false},
                                          {"auto_save", true},
                                          {"auto_attach", true}})
                              .dump());
  EXPECT_FALSE(fs::exists(default_root()));

  auto only_save = test::call(table, "workspace_configure", {{"autoSave", false}});
  ASSERT_TRUE(only_save);
  EXPECT_EQ((*only_save)["auto_save"], false);
  EXPECT_EQ((*only_save)["auto_attach"], true);
  EXPECT_EQ((*only_save)["dir"], default_root().string());

  // The folder need not exist, and auto_save stays false from the call before, which shows that
  // the settings are merged with the stored ones and not reset.
  auto moved = test::call(table, "workspace_configure", {{"dir", "/not/yet/there"}});
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["dir"], "/not/yet/there");
  EXPECT_EQ((*moved)["exists"], false);
  EXPECT_EQ((*moved)["auto_save"], false);
  // The lock file used while saving must be gone once the command returns.
  EXPECT_FALSE(fs::exists(config() / "workspace.json.lock"));
}

TEST_F(WorkspaceCommands, ConfigureRefusesRelativeFolders) {
  // A first valid call creates workspace.json, so there are bytes to compare after the refusals.
  ASSERT_TRUE(test::call(table, "workspace_configure", {{"autoAttach", false}}));
  const std::string before = test::read_file(config() / "workspace.json");
  for (std::string bad : {"Documents/x", ""}) {
    // The request also carries a valid autoAttach. It must not be applied on its own, so the
    // folder has to be checked before anything is written.
    auto r = test::call(table, "workspace_configure", {{"dir", bad}, {"autoAttach", true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), bad + ": choose a folder");
  }
  EXPECT_EQ(test::read_file(config() / "workspace.json"), before);
}

TEST_F(WorkspaceCommands, FilesListsTheFolder) {
  // A workspace folder that does not exist yet gives an empty list, not an error.
  EXPECT_EQ(*test::call(table, "workspace_files"), nlohmann::json::array());
  // The comma operator creates the folder first and then yields the path to write to.
  test::write_file((fs::create_directories(default_root()), default_root() / "a.md"), "abc");
  auto files = test::call(table, "workspace_files");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0]["path"], "a.md");
  EXPECT_EQ((*files)[0]["size"], 3);
}

TEST_F(WorkspaceCommands, RevealCreatesAndOpensTheFolder) {
  // Success is a JSON null. Without a fileId the command creates the folder if needed and hands
  // its file URI to the desktop's opener.
  ASSERT_EQ(*test::call(table, "workspace_reveal"), nullptr);
  EXPECT_TRUE(fs::is_directory(default_root()));
  ASSERT_EQ(desktop.opened.size(), 1u);
  EXPECT_EQ(desktop.opened[0], os::file_uri(default_root()));

  // From here on the fake refuses every call, and the command has to put the folder's path before
  // the desktop's reason.
  desktop.fail_with = "no handler";
  auto r = test::call(table, "workspace_reveal");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "nothing on this computer opens " + default_root().string() + ": no handler");
}

TEST_F(WorkspaceCommands, RevealOfAChatFileNeedsItsLocalCopy) {
  // The same answer covers two states: no record for the file id, and further down a record whose
  // file is not on disk. Only a record with its file present reaches the desktop.
  EXPECT_EQ(test::call(table, "workspace_reveal", {{"fileId", "f1"}}).error(), "not_saved");
  workspaces::Index index;
  index.files["f1"] = (dir / "kept.pdf").string();
  ASSERT_TRUE(workspaces::save_workspace_file(config(), index));
  EXPECT_EQ(test::call(table, "workspace_reveal", {{"fileId", "f1"}}).error(), "not_saved");
  test::write_file(dir / "kept.pdf", "x");
  ASSERT_EQ(*test::call(table, "workspace_reveal", {{"fileId", "f1"}}), nullptr);
  // A single file is revealed in its folder, not opened, so it lands in the other list of the
  // fake.
  EXPECT_EQ(desktop.revealed, std::vector<fs::path>{dir / "kept.pdf"});
  desktop.fail_with = "no file manager";
  EXPECT_EQ(test::call(table, "workspace_reveal", {{"fileId", "f1"}}).error(),
            "reveal: no file manager");
}

// A file that can't be written, or whose folder can't be made, fails with the system's own text
// and nothing before it, as settings.json does (they used to read "{path}: {error}").
TEST_F(WorkspaceCommands, WriteFailuresAreTheSystemsTextAlone) {
  fs::create_directories(dir / "project");
  const std::string project = (dir / "project").string();
  struct Case {
    std::string command;
    nlohmann::json args;
  };
  // Each command writes one of the three files named here. Even forgetting an id that was not
  // opened has to reach the write and report its failure.
  const Case cases[] = {
      {"workspaces_open", {{"path", project}}},  // workspaces.json
      {"workspaces_forget", {{"id", "ws-0000000000000000"}}},
      {"workspace_configure", {{"autoSave", false}}},                // workspace.json
      {"projects_dir_set", {{"dir", (dir / "projects").string()}}},  // projects.json
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Declared outside the inner block so that the result outlives the size limit, and the checks
    // and gtest's own output run without it.
    ipc::CommandResult r;
    {
      test::FileSizeLimit full_disk;
      r = test::call(table, c.command, c.args);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File too large");
  }
  // The configuration folder can't be made: a file holds its place.
  fs::remove_all(dir / "config");
  // The commands need a folder below this path, so the system answers that a part of the path is
  // not a directory.
  test::write_file(dir / "config", "a file");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " without its folder");
    auto r = test::call(table, c.command, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory");
  }
}

TEST(WorkspacesTree, ListsARegisteredWorkspace) {
  test::TempDir dir;
  auto places = test::places_in(dir.path());
  ipc::CommandTable table;
  // The command gets its folder lister passed in: it turns the workspace id into a folder and
  // leaves the listing of `path` within it to this function.
  workspaces::register_tree_command(table, places,
                                    [](const fs::path& folder, std::string_view path) {
                                      return tools::list_folder_task(folder, path);
                                    });
  // The command is registered as async, yet the test runs its handler directly and gets the result
  // at once.
  EXPECT_EQ(table.find("workspaces_tree")->kind, ipc::CommandKind::async);
  test::write_file((fs::create_directories(dir / "proj" / "src"), dir / "proj" / "src" / "a.c"),
                   "");
  // The workspace is opened after the command was registered, so the handler must look the id up
  // when it is called and not at registration.
  auto opened = workspaces::open_workspace(places, (dir / "proj").string());
  ASSERT_TRUE(opened);

  auto top = test::call(table, "workspaces_tree", {{"id", opened->id}, {"path", ""}});
  ASSERT_TRUE(top) << top.error();
  // The closing quote is left out of the pattern, so an entry with something after the name, such
  // as a slash, matches too.
  EXPECT_NE(top->dump().find("\"src"), std::string::npos) << top->dump();
  auto sub = test::call(table, "workspaces_tree", {{"id", opened->id}, {"path", "src"}});
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_NE(sub->dump().find("a.c"), std::string::npos) << sub->dump();
  // A path that climbs out of the workspace folder is refused.
  EXPECT_FALSE(test::call(table, "workspaces_tree", {{"id", opened->id}, {"path", "../.."}}));

  // The folder is still on disk; only its registration is gone, and that alone must make the id
  // fail.
  ASSERT_TRUE(workspaces::forget_workspace(places, opened->id));
  EXPECT_EQ(test::call(table, "workspaces_tree", {{"id", opened->id}, {"path", ""}}).error(),
            "that folder is no longer open in Larkspur");
}

}  // namespace
}  // namespace larkspur
