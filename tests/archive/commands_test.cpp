/*
 * Runs the archive commands by name through a command table and checks both the answer and what is
 * on disk afterwards. The base fixture lays out a home folder with one registered project, whose
 * id the export tests pass in; the import tests use zips from the corpus or files made on the
 * spot. The derived fixture adds the project move, where a refusal comes back as an ordinary
 * answer but a registry that can't be written comes back as a command error. Setup runs anew for
 * each test, while within a test the order of steps matters, since later checks build on folders
 * and registry entries that earlier steps left.
 */
#include "archive/commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/corpus.hpp"
#include "archive/project_move.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"
#include "workspaces/places_fixture.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::archive {
namespace {

using test::read_file;
using test::TempDir;
using test_corpus::corpus;
using test_corpus::tree;
using Strings = std::vector<std::string>;

// Creates the parent folders first, so a test can name a deep path directly. The default single
// byte is enough to make a folder count as not empty.
void put(const fs::path& p, std::string_view bytes = "x") {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

// An unknown name becomes an error result instead of a null dereference, so a command that isn't
// registered shows up as a readable mismatch.
ipc::CommandResult call(const ipc::CommandTable& table, const std::string& name, Json args) {
  const ipc::Command* c = table.find(name);
  if (!c) return std::unexpected(Json("no such command " + name));
  return c->handler(ipc::Args(name, std::move(args)));
}

class ArchiveCommands : public ::testing::Test {
 protected:
  // The project's files are written before it is opened, so the folder exists when it is
  // registered. The id from that entry is what the tests later send as `workspaceId`.
  void SetUp() override {
    places_ = test::places_in(root_.path());
    register_commands(table_, ArchiveCommandServices{places_});
    home_ = root_ / "home";
    project_ = home_ / "work" / "shop";
    put(project_ / "README.md", "# shop\n");
    put(project_ / ".env", "SECRET=1\n");
    auto entry = workspaces::open_workspace(places_, project_.string());
    ASSERT_TRUE(entry) << entry.error();
    id_ = entry->id;
  }

  // A call that unexpectedly succeeds yields its answer behind "(no error) ", so the comparison
  // fails and prints it. On failure the error must be a JSON string, or `get` throws.
  std::string error_of(const std::string& name, Json args) {
    auto r = call(table_, name, std::move(args));
    return r ? "(no error) " + r->dump() : r.error().get<std::string>();
  }

  TempDir root_;
  store::Places places_;
  ipc::CommandTable table_;
  fs::path home_, project_;
  std::string id_;
};

TEST_F(ArchiveCommands, ExportSavesTheZipOutsideTheFolder) {
  // Beside the project rather than in it, so the listing of `work` below would also show a stray
  // temporary file.
  auto dest = home_ / "work" / "shop.zip";
  auto got = call(table_, "workspace_export_zip",
                  {{"workspaceId", id_}, {"path", dest.string()}, {"includeGit", false}});
  ASSERT_TRUE(got) << got.error().dump();
  EXPECT_EQ((*got)["name"], "shop.zip");
  EXPECT_EQ((*got)["files"], 2);  // README.md and DEPLOY.md
  EXPECT_EQ((*got)["left_out"]["secrets"], Json{".env"});
  EXPECT_EQ((*got)["size"], fs::file_size(dest));
  // The list has no shop/DEPLOY.md although the zip counts two files: the guide goes into the
  // archive and the project itself stays unchanged.
  EXPECT_EQ(tree(home_ / "work"), (Strings{"shop", "shop.zip", "shop/.env", "shop/README.md"}))
      << "no temporary archive is left beside it";
}

TEST_F(ArchiveCommands, ExportRefusesWhatItCannotDo) {
  // Gives the project a second path. Comparing the path text alone would take home/shop-link/x.zip
  // for a place outside the project, so the refusal has to rest on the resolved location.
  fs::create_directory_symlink(project_, home_ / "shop-link");
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"workspaceId", "ws-0000000000000000"}, {"path", "/tmp/x.zip"}, {"includeGit", false}},
       "that folder is no longer open in Larkspur"},
      {{{"workspaceId", id_}, {"path", (project_ / "x.zip").string()}, {"includeGit", false}},
       "Save the zip outside the folder it packs."},
      {{{"workspaceId", id_},
        {"path", (home_ / "shop-link" / "x.zip").string()},
        {"includeGit", false}},
       "Save the zip outside the folder it packs."},
      {{{"workspaceId", id_},
        {"path", (project_ / "sub" / ".." / "x.zip").string()},
        {"includeGit", false}},
       "Save the zip outside the folder it packs."},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(error_of("workspace_export_zip", args), want);
  }
  // All three paths into the project lead to this one file, so a single check covers them.
  EXPECT_FALSE(fs::exists(project_ / "x.zip"));
  // Done last because the cases above need the folder. Its registry entry remains, so the id is
  // still known and the error differs from the one for an unknown id.
  fs::remove_all(project_);
  EXPECT_TRUE(
      error_of("workspace_export_zip",
               {{"workspaceId", id_}, {"path", (home_ / "x.zip").string()}, {"includeGit", false}})
          .starts_with("the folder is not available: "));
}

TEST_F(ArchiveCommands, ImportOpensAZipAsANewFolder) {
  auto dest = home_ / "Larkspur" / "proj";
  auto got = call(table_, "workspace_import_zip",
                  {{"zipPath", corpus("proj.zip").string()}, {"dest", dest.string()}});
  ASSERT_TRUE(got) << got.error().dump();
  // The whole answer is compared, so an added or renamed key fails the test. `bytes` counts the
  // unpacked contents, not the archive: 11 is less than the 22 bytes a zip's end record alone
  // takes.
  EXPECT_EQ(*got, (Json{{"bytes", 11},
                        {"files", 2},
                        {"folder", "proj"},
                        {"skipped", Json::array()},
                        {"skipped_count", 0},
                        {"top_folder", "proj"},
                        {"workspace",
                         "opened as the chat's folder: the turns from the user's "
                         "next message work in it"}}));
  EXPECT_EQ(read_file(dest / "a.txt"), "alpha\n");
}

TEST_F(ArchiveCommands, ImportRefusesBeforeReadingTheZip) {
  put(home_ / "full" / "x.txt");
  auto big = root_ / "big.zip";
  {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    // 4 GiB is 4,294,967,296 bytes, so this is one byte over the limit. In whole megabytes both
    // come to 4096, which is why the expected text names the same number twice.
    ASSERT_EQ(::ftruncate(fd, 4'294'967'297), 0);  // sparse
    ::close(fd);
  }
  auto missing = (root_ / "missing.zip").string();
  // Each case breaks one condition: the zip is missing, the zip is too large, the destination
  // holds a file, or the destination is the home folder itself.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"zipPath", missing}, {"dest", (home_ / "a").string()}},
       missing + ": No such file or directory"},
      {{{"zipPath", big.string()}, {"dest", (home_ / "a").string()}},
       "The zip is 4096 MB; at most 4096 MB are imported."},
      {{{"zipPath", corpus("proj.zip").string()}, {"dest", (home_ / "full").string()}},
       (home_ / "full").string() + " is not empty: choose a new folder or an empty one"},
      {{{"zipPath", corpus("proj.zip").string()}, {"dest", home_.string()}},
       "Choose a new folder for the project, not your whole disk or home folder."},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(error_of("workspace_import_zip", args), want);
  }
  // Now exactly at the limit. The file passes the size check and fails only later, since its zero
  // bytes hold no zip; the changed error text shows that the limit is inclusive.
  ASSERT_EQ(::truncate(big.c_str(), 4'294'967'296), 0);
  EXPECT_TRUE(error_of("workspace_import_zip",
                       {{"zipPath", big.string()}, {"dest", (home_ / "a").string()}})
                  .starts_with("not a .zip that can be read: "))
      << "a zip of exactly 4 GiB is opened";
}

TEST_F(ArchiveCommands, ImportSuggestsAFreeFolderInTheLarkspurFolder) {
  // The suggestion drops the .zip extension and only names a path.
  EXPECT_EQ(call(table_, "zip_import_default", {{"name", "shop.zip"}}),
            Json((home_ / "Larkspur" / "shop").string()));
  // A file inside makes the folder taken, so the next suggestion moves on to the suffix -2.
  put(home_ / "Larkspur" / "shop" / "x");
  EXPECT_EQ(call(table_, "zip_import_default", {{"name", "shop.zip"}}),
            Json((home_ / "Larkspur" / "shop-2").string()));
}

// The project move.
class WorkspaceSwitch : public ArchiveCommands {
 protected:
  // Calls the move and expects the command itself to succeed, since refusals arrive inside the
  // answer. Without an id it sends an explicit null, as for a chat that has no folder. If the
  // command fails, the expectation is recorded and a null value returned, so the test goes on.
  Json answer(Json args, std::optional<std::string> id = std::nullopt) {
    Json a = {{"args", std::move(args)}};
    a["workspaceId"] = id ? Json(*id) : Json(nullptr);
    auto r = call(table_, "workspace_switch", a);
    EXPECT_TRUE(r) << r.error().dump();
    return r ? *r : Json();
  }
  // The full answer to a request that is turned down; the null workspace means the chat stays
  // where it is.
  static Json refused(std::string text) {
    return {{"answer", {{"error", {{"kind", "refused"}, {"message", text}}}, {"ok", false}}},
            {"workspace", nullptr}};
  }
  // Same shape as `refused` with another kind, used when a well-formed request can't be carried
  // out, such as a name that no opened folder has.
  static Json failed(std::string text) {
    return {{"answer", {{"error", {{"kind", "failed"}, {"message", text}}}, {"ok", false}}},
            {"workspace", nullptr}};
  }
};

TEST_F(WorkspaceSwitch, RefusesWithoutTheUsersYesOrAMode) {
  // The yes must be the boolean true: leaving it out or sending the string "true" counts as no.
  // The mode is matched with its case, so "NEW" is not "new".
  const std::vector<std::pair<Json, Json>> cases = {
      {{{"mode", "new"}, {"name", "x"}},
       refused("moving the chat to another folder needs the user's yes")},
      {{{"approved", "true"}, {"mode", "new"}, {"name", "x"}},
       refused("moving the chat to another folder needs the user's yes")},
      {{{"approved", true}, {"mode", "NEW"}, {"name", "x"}}, refused("mode is new or open")},
      {{{"approved", true}, {"mode", "new"}, {"name", "../x"}},
       refused("\"../x\": a new folder's name is one plain name (letters, digits, spaces, '.', "
               "'-', '_'), never a path")},
      {{{"approved", true}, {"mode", "open"}, {"name", "nowhere"}},
       failed("no folder named \"nowhere\" was opened in Larkspur on this computer")},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(answer(args), want);
  }
  // The folder that the first cases would have made, had one of them gone through.
  EXPECT_FALSE(fs::exists(home_ / "Larkspur" / "x"));
}

TEST_F(WorkspaceSwitch, NewCreatesTheFolderAndCopiesTheChatsFiles) {
  put(project_ / "node_modules" / "m.js");
  put(project_ / "src" / "app.py", "print(1)\n");
  Json got =
      answer({{"approved", true}, {"mode", "new"}, {"name", "Shop 2"}, {"bring_files", true}}, id_);
  // Made canonical because the answer reports the resolved path, which differs if the temporary
  // folder is itself reached through a link.
  fs::path made = fs::canonical(home_) / "Larkspur" / "Shop 2";
  ASSERT_EQ(got["answer"]["ok"], true) << got.dump();
  const Json& value = got["answer"]["value"];
  // README.md and src/app.py.
  EXPECT_EQ(value["copied"], 2);
  EXPECT_EQ(value["created"], true);
  EXPECT_EQ(value["left_out"], 2);  // .env and node_modules
  EXPECT_EQ(value["mode"], "new");
  EXPECT_EQ(value["id"], got["workspace"]["id"]);
  EXPECT_EQ(got["workspace"]["path"], made.string());
  EXPECT_EQ(read_file(made / "src" / "app.py"), "print(1)\n");
  EXPECT_FALSE(fs::exists(made / ".env"));
  // The newest entry stands first, so the front is the folder just made.
  EXPECT_EQ(workspaces::read_workspace_registry(*places_.config_dir()).front().path, made.string());

  // Again while it is empty: used, not created; once it holds a file: refused.
  fs::remove_all(made / "src");
  // These two were all that was copied, so the folder is now empty but still exists.
  fs::remove(made / "README.md");
  got = answer({{"approved", true}, {"mode", "new"}, {"name", "Shop 2"}});
  EXPECT_EQ(got["answer"]["value"]["created"], false);
  put(made / "x");
  EXPECT_EQ(answer({{"approved", true}, {"mode", "new"}, {"name", "Shop 2"}}),
            refused("the folder Shop 2 already exists in the projects folder and isn't empty: "
                    "choose another name, or open it"));
}

TEST_F(WorkspaceSwitch, RefusesACopyOverTheCapAndKeepsTheRegistry) {
  {
    int fd = ::open((project_ / "big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    // 200 × 1,048,576 + 1 bytes, so this file alone is over the cap.
    ASSERT_EQ(::ftruncate(fd, 209'715'201), 0);  // sparse: cheap to make, large to copy
    ::close(fd);
  }
  auto before = workspaces::read_workspace_registry(*places_.config_dir());
  EXPECT_EQ(
      answer({{"approved", true}, {"mode", "new"}, {"name", "big"}, {"bring_files", true}}, id_),
      refused("the folder's files are over 200 MB: too much to copy"));
  // The folder is made before the copy is refused. Being empty, it doesn't block a second try
  // under the same name.
  EXPECT_TRUE(fs::is_directory(home_ / "Larkspur" / "big")) << "the new folder stays";
  // The new folder gets no entry when its copy is refused, so the registry never points the chat
  // at a half-made project.
  EXPECT_EQ(workspaces::read_workspace_registry(*places_.config_dir()), before);
}

// The registry that can't be written fails the command with the system's text alone (it used to
// read "{path}: {error}").
TEST_F(WorkspaceSwitch, ARegistryThatCantBeWrittenIsTheSystemsText) {
  fs::create_directories(home_ / "a" / "Shop");
  // Registered before the limit applies: "open" looks names up in the registry, so without this
  // entry the call would end as an unknown folder and never reach the write.
  ASSERT_TRUE(workspaces::open_workspace(places_, (home_ / "a" / "Shop").string()));
  const auto before = workspaces::read_workspace_registry(*places_.config_dir());
  ipc::CommandResult r;
  {
    // The inner block confines the limit to this one command, so that nothing written after it is
    // affected.
    test::FileSizeLimit full_disk;
    // Goes through `call` because `answer` would count the expected command error as a test
    // failure.
    r = call(table_, "workspace_switch",
             {{"args", {{"approved", true}, {"mode", "open"}, {"name", "Shop"}}},
              {"workspaceId", nullptr}});
  }
  ASSERT_FALSE(r) << r->dump();
  EXPECT_EQ(r.error(), "File too large");
  EXPECT_EQ(workspaces::read_workspace_registry(*places_.config_dir()), before);
}

TEST_F(WorkspaceSwitch, OpenPrefersTheExactLabel) {
  auto older = home_ / "a" / "Shop";
  auto newer = home_ / "b" / "shop";
  fs::create_directories(older);
  fs::create_directories(newer);
  ASSERT_TRUE(workspaces::open_workspace(places_, older.string()));
  // Opened second, so "shop" is the newer entry; asking for "Shop" must still find the older one
  // by its exact label.
  ASSERT_TRUE(workspaces::open_workspace(places_, newer.string()));
  Json got = answer({{"approved", true}, {"mode", "open"}, {"name", "Shop"}});
  EXPECT_EQ(got["workspace"]["path"], fs::canonical(older).string());
  // Neither label is spelled SHOP, so both match only when case is ignored and the order of the
  // entries decides.
  got = answer({{"approved", true}, {"mode", "open"}, {"name", "SHOP"}});
  // In any case the newest entry wins: the move just put Shop at the front.
  EXPECT_EQ(got["workspace"]["path"], fs::canonical(older).string());
  fs::remove_all(newer);
  // The exact label "shop" belongs to the removed folder. The move fails rather than falling back
  // to Shop, which still exists and would match in another case.
  got = answer({{"approved", true}, {"mode", "open"}, {"name", "shop"}});
  EXPECT_EQ(got["answer"]["ok"], false);
  EXPECT_EQ(got["answer"]["error"]["kind"], "failed");
  EXPECT_EQ(got["workspace"], nullptr);
}

TEST_F(WorkspaceSwitch, AProjectsFolderAtHomeIsRefused) {
  // Written after SetUp has registered the commands, so the setting has to be read when the
  // command runs. Without the refusal, new projects would land directly in the home folder.
  put(*places_.config_dir() / "projects.json", Json{{"projects_dir", home_.string()}}.dump());
  EXPECT_EQ(answer({{"approved", true}, {"mode", "new"}, {"name", "x"}}),
            refused("the projects folder is the whole disk or the home folder: choose another in "
                    "Settings"));
}

}  // namespace
}  // namespace larkspur::archive
