// The chat file commands against the stand-in Hub, a fresh profile and a fake desktop.
#include "chatfiles/commands.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "chatfiles/file_writes.hpp"
#include "devhub/devhub.hpp"
#include "hub/recording_channel.hpp"
#include "store/path_text.hpp"
#include "support/file_size_limit.hpp"
#include "workspaces/places_fixture.hpp"
#include "workspaces/workspace_file.hpp"

namespace larkspur::chatfiles {
namespace {

using ipc::Json;

class ChatFileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.start());
    places_ = test::places_in(dir_.path());
    register_commands(table_,
                      ChatFileServices{places_, desktop_.desktop(), [this] {
                                         return std::expected<hub::HubClient, store::ClientError>(
                                             hub::HubClient(hub_.base_url(), hub_.token()));
                                       }});
  }

  ipc::CommandResult call(const std::string& name, Json args) {
    const ipc::Command* c = table_.find(name);
    EXPECT_NE(c, nullptr) << name;
    if (c) {
      EXPECT_EQ(c->kind, ipc::CommandKind::async);
    }
    return test::call(table_, name, std::move(args), [this](const Json&) { return progress_; });
  }
  int content_requests() {
    int n = 0;
    for (const auto& r : hub_.requests())
      n += r["path"].get<std::string>().ends_with("/content");
    return n;
  }
  fs::path larkspur_folder() { return dir_ / "home" / "Documents" / "Larkspur"; }
  fs::path cache() { return dir_ / "home" / ".cache" / "ai.velmor.larkspur" / "files"; }

  test::TempDir dir_;
  devhub::DevHub hub_;
  store::Places places_;
  test::FakeDesktop desktop_;
  ipc::CommandTable table_;
  std::shared_ptr<hub::testing::RecordingChannel> progress_ =
      std::make_shared<hub::testing::RecordingChannel>();
};

TEST(CacheFileName, KeepsOneNameInTheCache) {
  const struct {
    std::string in, out;
  } cases[] = {{"report.pdf", "report.pdf"},
               {"a/b:c\\d", "a_b_c_d"},
               {"..", "file"},
               {"", "file"},
               {"...", "file"},
               {".env", ".env"}};
  for (const auto& c : cases)
    EXPECT_EQ(cache_file_name(c.in), c.out) << c.in;
}

TEST_F(ChatFileCommands, OpenFileDownloadsIntoTheCacheAndOpensTheCopy) {
  const std::string id = hub_.add_file("s", "report.pdf", "application/pdf", "%PDF v1");
  ASSERT_EQ(call("open_file", {{"fileId", id}, {"name", "report.pdf"}}), Json(nullptr));
  ASSERT_EQ(call("open_file", {{"fileId", id}, {"name", ".."}}), Json(nullptr));
  EXPECT_EQ(test::read_file(cache() / id / "report.pdf"), "%PDF v1");
  EXPECT_EQ(test::read_file(cache() / id / "file"), "%PDF v1");
  EXPECT_EQ(desktop_.opened, (std::vector<std::string>{os::file_uri(cache() / id / "report.pdf"),
                                                       os::file_uri(cache() / id / "file")}));
  struct stat st {};
  ASSERT_EQ(::stat((cache() / id / "report.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A program is downloaded but never started.
  const std::string tool = hub_.add_file("s", "tool.exe", "application/octet-stream", "MZ");
  const fs::path copy = cache() / tool / "tool.exe";
  EXPECT_EQ(call("open_file", {{"fileId", tool}, {"name", "tool.exe"}}),
            std::unexpected(
                Json(copy.string() + ": a program, not a file to view; Larkspur doesn't run it")));
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(desktop_.opened.size(), 2u);
}

TEST_F(ChatFileCommands, AFileOfTheLarkspurFolderOpensWithoutTheHub) {
  const std::string id = hub_.add_file("s", "plan.md", "text/markdown", "# plan");
  auto saved = call(
      "workspace_save",
      {{"sessionId", "s"}, {"label", "2026-06-15 Plans"}, {"fileId", id}, {"name", "plan.md"}});
  ASSERT_TRUE(saved) << saved.error();
  const int before = content_requests();
  ASSERT_EQ(call("open_file", {{"fileId", id}, {"name", "plan.md"}}), Json(nullptr));
  EXPECT_EQ(content_requests(), before);
  EXPECT_EQ(desktop_.opened, (std::vector<std::string>{os::file_uri(saved->get<std::string>())}));
}

TEST_F(ChatFileCommands, SaveFileReplacesThroughATemporaryFile) {
  const std::string id = hub_.add_file("s", "data.csv", "text/csv", "a,b\n1,2\n");
  const fs::path target = dir_ / "data.csv";
  test::write_file(target, "old");
  ::chmod(target.c_str(), 0755);
  ASSERT_EQ(call("save_file", {{"fileId", id}, {"path", target.string()}}), Json(nullptr));
  EXPECT_EQ(test::read_file(target), "a,b\n1,2\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // a download never keeps an execute bit
  // A failed download leaves the old file whole; a missing folder is not made.
  EXPECT_FALSE(call("save_file", {{"fileId", "nope"}, {"path", target.string()}}));
  EXPECT_EQ(test::read_file(target), "a,b\n1,2\n");
  const std::string nowhere = (dir_ / "no" / "data.csv").string();
  EXPECT_EQ(call("save_file", {{"fileId", id}, {"path", nowhere}}),
            std::unexpected(Json(nowhere + ": No such file or directory")));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_.path()))
    left.push_back(e.path().filename());
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](auto& n) { return n.ends_with(".tmp"); }),
            0);
}

// Sets the process's umask for one test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A saved file is 0644 less the umask when new, and keeps its own mode without execute bits when
// it replaces one. save_file used to make a private 0600 file 0644, readable by everyone, and the
// chat-file writes forced 0644 over the user's umask.
TEST_F(ChatFileCommands, SavedFilesKeepThePrivacyTheUserChose) {
  const std::string id = hub_.add_file("s", "data.csv", "text/csv", "a,b\n");
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<mode_t> existing;  // the file save_file replaces, if any
    mode_t expected;
  };
  const Case cases[] = {
      {"a private file stays private", 022, 0600, 0600},
      {"a program file is no longer one", 022, 0755, 0644},
      {"setuid and sticky bits go with it", 022, 06775, 0664},
      {"the old mode, not the umask, decides", 077, 0644, 0644},
      {"a new file is 0644 less the umask", 027, std::nullopt, 0640},
      {"a new file under a strict umask", 077, std::nullopt, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / "saved.csv";
    fs::remove(target);
    if (c.existing) {
      test::write_file(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
    }
    ScopedUmask mask(c.umask);
    ASSERT_EQ(call("save_file", {{"fileId", id}, {"path", target.string()}}), Json(nullptr));
    EXPECT_EQ(mode_of(target), c.expected);
  }

  // New files of the Larkspur folder and of the cache follow the umask too.
  ScopedUmask mask(027);
  auto saved = call("workspace_save",
                    {{"sessionId", "s"}, {"label", "Plans"}, {"fileId", id}, {"name", "d.csv"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(mode_of(saved->get<std::string>()), 0640u);
  const std::string other = hub_.add_file("s", "view.csv", "text/csv", "c,d\n");
  ASSERT_EQ(call("open_file", {{"fileId", other}, {"name", "view.csv"}}), Json(nullptr));
  EXPECT_EQ(mode_of(cache() / other / "view.csv"), 0640u);
}

TEST_F(ChatFileCommands, WorkspaceSaveWritesOnceIntoTheChatsSubfolder) {
  const std::string a = hub_.add_file("s1", "../../report.md", "text/markdown", "A");
  const std::string b = hub_.add_file("s1", "b.md", "text/markdown", "B");
  const std::string c = hub_.add_file("s2", "c.md", "text/markdown", "C");
  auto save = [&](const std::string& session, const std::string& id, const std::string& name) {
    auto r = call(
        "workspace_save",
        {{"sessionId", session}, {"label", "2026-06-15 Plans"}, {"fileId", id}, {"name", name}});
    EXPECT_TRUE(r) << r.error();
    return r ? fs::path(r->get<std::string>()) : fs::path();
  };
  // A name from the Hub becomes one plain name inside the chat's subfolder.
  const fs::path first = save("s1", a, "../../report.md");
  EXPECT_EQ(first, larkspur_folder() / "2026-06-15 Plans" / "report.md");
  const int before = content_requests();
  EXPECT_EQ(save("s1", a, "../../report.md"), first);
  EXPECT_EQ(content_requests(), before);  // already saved: nothing downloaded or written
  EXPECT_EQ(save("s1", b, "b.md"), larkspur_folder() / "2026-06-15 Plans" / "b.md");
  EXPECT_EQ(save("s2", c, "c.md"), larkspur_folder() / "2026-06-15 Plans (2)" / "c.md");
  EXPECT_EQ(test::read_file(first), "A");
  auto config = places_.config_dir();
  ASSERT_TRUE(config);
  const auto index = workspaces::load_workspace_file(*config);
  EXPECT_EQ(index.files.at(a), store::path_text(first));
  EXPECT_EQ(index.sessions.at("s2"), "2026-06-15 Plans (2)");
}

TEST_F(ChatFileCommands, WorkspaceSaveRefusesASubfolderThatIsALink) {
  fs::create_directories(larkspur_folder());
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", larkspur_folder() / "Plans");
  const std::string id = hub_.add_file("s", "x.md", "text/markdown", "X");
  auto config = places_.config_dir();
  ASSERT_TRUE(config);
  // The chat's recorded subfolder was made a link behind the program's back.
  workspaces::Index index;
  index.sessions["s"] = "Plans";
  ASSERT_TRUE(workspaces::save_workspace_file(*config, index));
  EXPECT_EQ(call("workspace_save",
                 {{"sessionId", "s"}, {"label", "Plans"}, {"fileId", id}, {"name", "x.md"}}),
            std::unexpected(Json((larkspur_folder() / "Plans").string() +
                                 ": a link; Larkspur won't write through it")));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// A save folder that has become a file answers with the system's text: the look for a free name
// used to take "Not a directory" for a name taken and try the next one for ever, holding the
// workspace file's lock.
TEST_F(ChatFileCommands, WorkspaceSaveEndsWhenTheSaveFolderIsAFile) {
  const std::string id = hub_.add_file("s", "x.md", "text/markdown", "X");
  auto config = places_.config_dir();
  ASSERT_TRUE(config);
  auto save = [&](const std::string& session) {
    return call("workspace_save",
                {{"sessionId", session}, {"label", "Plans"}, {"fileId", id}, {"name", "x.md"}});
  };
  struct Case {
    std::string name;
    fs::path file;  // made a file where a folder belongs
  };
  const Case cases[] = {
      {"the chat's recorded subfolder", larkspur_folder() / "Plans"},
      {"the Larkspur folder, for a new chat", larkspur_folder()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(larkspur_folder());
    fs::create_directories(c.file.parent_path());
    test::write_file(c.file, "a file");
    workspaces::Index index;
    index.sessions["s"] = "Plans";
    ASSERT_TRUE(workspaces::save_workspace_file(*config, index));
    auto r = save(c.file == larkspur_folder() ? "new" : "s");
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error(), "Not a directory");
    EXPECT_EQ(test::read_file(c.file), "a file");
    EXPECT_EQ(workspaces::load_workspace_file(*config), index);  // nothing recorded
  }
  // The lock was let go: with the folder back, the same save goes through.
  fs::remove(larkspur_folder());
  auto saved = save("s");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fs::path(saved->get<std::string>()), larkspur_folder() / "Plans" / "x.md");
}

// workspace.json that can't be written fails the save with the system's text alone (it used to
// put the file's path before it); the saved copy stays, unrecorded.
TEST_F(ChatFileCommands, WorkspaceSaveThatCantRecordGivesTheSystemsText) {
  const std::string id = hub_.add_file("s", "x.md", "text/markdown", "X");
  ipc::CommandResult r;
  {
    test::FileSizeLimit full_disk;  // one byte: the copy fits, workspace.json doesn't
    r = call("workspace_save",
             {{"sessionId", "s"}, {"label", "Plans"}, {"fileId", id}, {"name", "x.md"}});
  }
  ASSERT_FALSE(r) << r->dump();
  EXPECT_EQ(r.error(), "File too large");
  EXPECT_EQ(test::read_file(larkspur_folder() / "Plans" / "x.md"), "X");
  auto config = places_.config_dir();
  ASSERT_TRUE(config);
  EXPECT_EQ(workspaces::load_workspace_file(*config), workspaces::Index{});
}

TEST_F(ChatFileCommands, UploadsGiveTheHubsAnswerAndWorkspaceUploadsAreRecorded) {
  test::write_file(dir_ / "q.csv", "1,2");
  auto plain = call("upload_file", {{"sessionId", "s"},
                                    {"path", (dir_ / "q.csv").string()},
                                    {"onProgress", {{"__channel", 1}}}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["chars"], 3);
  EXPECT_EQ(progress_->messages(), (std::vector<Json>{{{"sent", 3}, {"total", 3}}}));

  fs::create_directories(larkspur_folder() / "sub");
  test::write_file(larkspur_folder() / "sub" / "notes.md", "# notes");
  hub_.clear_requests();
  EXPECT_EQ(call("workspace_upload",
                 {{"sessionId", "s"}, {"path", "../x.md"}, {"onProgress", {{"__channel", 1}}}}),
            std::unexpected(Json("../x.md: not a file of your Larkspur folder")));
  EXPECT_TRUE(hub_.requests().empty());
  auto uploaded =
      call("workspace_upload",
           {{"sessionId", "s"}, {"path", "sub/notes.md"}, {"onProgress", {{"__channel", 1}}}});
  ASSERT_TRUE(uploaded) << uploaded.error();
  auto config = places_.config_dir();
  ASSERT_TRUE(config);
  const auto index = workspaces::load_workspace_file(*config);
  EXPECT_EQ(index.files.at((*uploaded)["file_id"]),
            store::path_text(fs::canonical(larkspur_folder() / "sub" / "notes.md")));
  // The chat file now leads back to the document: saving it copies nothing.
  EXPECT_EQ(call("workspace_save", {{"sessionId", "s"},
                                    {"label", "x"},
                                    {"fileId", (*uploaded)["file_id"]},
                                    {"name", "notes.md"}}),
            Json(store::path_text(fs::canonical(larkspur_folder() / "sub" / "notes.md"))));
}

}  // namespace
}  // namespace larkspur::chatfiles
