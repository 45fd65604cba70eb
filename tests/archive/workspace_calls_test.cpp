/*
 * Runs the workspace export, pack and import calls from end to end: a call goes through the
 * client-call layer, reads or writes a real folder and talks to a Hub over HTTP. The fixture
 * registers a small workspace and points TMPDIR into its own folder, so a test can prove that no
 * temporary zip is left behind by listing that folder. Hub clients are built on demand from
 * fixture state, which lets a test change the sign-in halfway. The last test swaps the Hub for a
 * bare HTTP server that announces a huge file.
 */
#include "archive/workspace_calls.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "archive/corpus.hpp"
#include "devhub/devhub.hpp"
#include "os/fd.hpp"
#include "support/temp_dir.hpp"
#include "workspaces/places_fixture.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::archive {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test_corpus::corpus;
using test_corpus::tree;
using Strings = std::vector<std::string>;

// Keeps the text of each message sent to it, in order. The lock lets a call send from another
// thread while the test reads.
class Lines : public ipc::Channel {
 public:
  void send(ipc::Json message) override {
    std::lock_guard lock(m_);
    // A message without a text is recorded as an empty string, so it still shows up in a
    // comparison.
    texts_.push_back(message.value("text", ""));
  }
  Strings texts() {
    std::lock_guard lock(m_);
    return texts_;
  }

 private:
  std::mutex m_;
  Strings texts_;
};

void put(const fs::path& p, std::string_view bytes = "x") {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

// The calls against the stand-in Hub, in a registered workspace, with the system's temporary
// folder pointed at a folder of the test's.
class WorkspaceCalls : public ::testing::Test {
 protected:
  // The files are written before the folder is opened as a workspace, and the id that comes back
  // is what call sends. The service callbacks capture the fixture, so they see its members as they
  // are at the time of the call.
  void SetUp() override {
    devhub::Options options;
    options.token_interval = 0ms;
    hub_ = std::make_unique<devhub::DevHub>(options);
    ASSERT_TRUE(hub_->start());
    places_ = test::places_in(root_.path());
    folder_ = root_ / "home" / "shop";
    put(folder_ / "README.md", "# shop\n");
    put(folder_ / ".env", "SECRET=1\n");
    auto entry = workspaces::open_workspace(places_, folder_.string());
    ASSERT_TRUE(entry) << entry.error();
    id_ = entry->id;
    // Must exist before a call runs, since naming a folder in TMPDIR doesn't create it.
    fs::create_directories(root_ / "tmp");
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    calls_.places = places_;
    WorkspaceCallServices s;
    // Reads signed_in_ on each use, so a test can sign out and in again without registering the
    // calls anew.
    s.hub_client = [this]() -> std::expected<hub::HubClient, std::string> {
      if (!signed_in_) return std::unexpected(std::string("settings: not configured"));
      return hub::HubClient(hub_->base_url(), hub_->token());
    };
    // Waits during an upload return at once, which keeps the cut-chunk test fast.
    s.upload.sleep = [](std::chrono::milliseconds) {};
    s.user_home = [this] { return places_.user_home(); };
    add_workspace_calls(calls_, std::move(s));
  }
  // The variable belongs to the whole process, so without this later tests would inherit a path
  // into this test's folder.
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // Sends one call as session s1 and gives back its JSON answer. A refused or failed call is still
  // an answer, with ok false, so the expectation here fails only when client_call itself returns
  // an error; the caller then gets a null Json. The destination travels beside the arguments, not
  // in them.
  Json call(const std::string& kind, Json args, std::optional<std::string> dest = std::nullopt) {
    tools::ClientCall c;
    c.workspace_id = id_;
    c.session_id = "s1";
    c.kind = kind;
    c.args = std::move(args);
    c.dest = std::move(dest);
    c.output = lines_;
    auto answer = tools::client_call(c, calls_);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }
  // Uploads a file into session s1, the one call uses, so an import can find it by the returned
  // id. The content type is application/zip whatever the name, so site.tar.gz is announced as a
  // zip too.
  std::string chat_file(const std::string& name, const std::string& content) {
    httplib::Client c(hub_->base_url());
    httplib::MultipartFormDataItems items = {{"session_id", "s1", "", ""},
                                             {"file", content, name, "application/zip"}};
    auto res = c.Post("/files", {{"Authorization", "Bearer " + hub_->token()}}, items);
    return Json::parse(res->body)["file_id"];
  }
  static Json refused(std::string m) {
    return {{"error", {{"kind", "refused"}, {"message", m}}}, {"ok", false}};
  }

  // Declared first and so destroyed last, after the Hub and the services that work on paths inside
  // it.
  TempDir root_;
  std::unique_ptr<devhub::DevHub> hub_;
  store::Places places_;
  fs::path folder_;
  std::string id_;
  tools::ClientCallServices calls_;
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  bool signed_in_ = true;
};

TEST_F(WorkspaceCalls, ExportUploadsTheZipToTheChatAndKeepsNoCopy) {
  Json answer = call("workspace.export", Json::object());
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& value = answer["value"];
  EXPECT_EQ(value["name"], "shop.zip");
  EXPECT_EQ(value["files"], 2);
  EXPECT_EQ(value["left_out"]["secrets"], Json{".env"});
  ASSERT_TRUE(value["file_id"].is_string());
  // Compares the whole list, so a second progress line would fail as well.
  EXPECT_EQ(lines_->texts(), Strings{"uploaded 0 of 1 MB\n"});
  EXPECT_EQ(tree(root_ / "tmp"), Strings{});

  // The Hub now holds a zip this program opens again.
  Json imported = call("workspace.import", {{"file_id", value["file_id"]}},
                       (root_ / "home" / "Larkspur" / "shop").string());
  ASSERT_EQ(imported["ok"], true) << imported.dump();
  EXPECT_EQ(imported["value"]["files"], 2);
  EXPECT_EQ(test::read_file(root_ / "home" / "Larkspur" / "shop" / "README.md"), "# shop\n");
  EXPECT_EQ(tree(root_ / "tmp"), Strings{}) << "the downloaded zip is gone";
}

// The one chunk is cut on its first try and sent again, which makes two PATCH requests. A count of
// one would mean the fault never struck.
TEST_F(WorkspaceCalls, PackSurvivesACutChunk) {
  // Changes a copy of the current faults and hands it back, leaving the other settings as they
  // were.
  auto f = hub_->faults();
  f.upload_cut_times = 1;
  hub_->set_faults(f);
  Json answer = call("workspace.pack", {{"include_git", "yes"}});  // not true: no history
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"]["include_git"], false);
  std::size_t chunks = 0;
  for (const auto& r : hub_->requests())
    chunks += r["method"] == "PATCH";
  EXPECT_EQ(chunks, 2u);
}

// Two failures in turn: no Hub client, then a registered folder that is gone. Signing in again
// before the second makes sure its error comes from the folder.
TEST_F(WorkspaceCalls, ExportFailuresUploadNothing) {
  signed_in_ = false;
  EXPECT_EQ(call("workspace.export", Json::object()),
            (Json{{"error", {{"kind", "failed"}, {"message", "settings: not configured"}}},
                  {"ok", false}}));
  signed_in_ = true;
  fs::remove_all(folder_);
  Json answer = call("workspace.export", Json::object());
  // Only the start is compared; the rest of the message is left open.
  EXPECT_TRUE(
      answer["error"]["message"].get<std::string>().starts_with("the folder is not available: "));
  for (const auto& r : hub_->requests())
    EXPECT_NE(r["method"], "PATCH");
  EXPECT_EQ(tree(root_ / "tmp"), Strings{});
}

// Site.ZIP is first refused for want of a destination, missing or empty, and at the end opens once
// it has one. That shows the destination was the only obstacle and that the extension may be in
// capitals.
TEST_F(WorkspaceCalls, ImportRefusesWhatItCannotOpen) {
  std::string tar = chat_file("site.tar.gz", "not a zip");
  std::string upper = chat_file("Site.ZIP", test::read_file(corpus("proj.zip")));
  std::string dest = (root_ / "home" / "Larkspur" / "site").string();
  EXPECT_EQ(call("workspace.import", {{"file_id", upper}}, std::nullopt),
            refused("the user didn't choose a folder to extract it into"));
  EXPECT_EQ(call("workspace.import", {{"file_id", upper}}, ""),
            refused("the user didn't choose a folder to extract it into"));
  EXPECT_EQ(call("workspace.import", {{"file_id", "file-404"}}, dest),
            refused("no file by that id in this chat"));
  EXPECT_EQ(call("workspace.import", {{"file_id", tar}}, dest),
            refused("site.tar.gz is not a .zip"));
  Json opened = call("workspace.import", {{"file_id", upper}}, dest);
  EXPECT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(tree(root_ / "tmp"), Strings{});
}

// A chat zip whose answer announces 5 GiB is refused at its head: no file is made, nothing is
// written. The download used to write up to 4 GiB of it before the byte count refused it.
TEST_F(WorkspaceCalls, ImportRefusesAnAnnouncedLengthOverTheLimitBeforeWritingAByte) {
  httplib::Server server;
  // Written on the server's threads, hence atomic.
  std::atomic<std::uint64_t> sent{0};
  server.Get("/sessions/s1/files", [](const httplib::Request&, httplib::Response& res) {
    // No listed size: only the download's own answer tells how large it is.
    res.set_content(R"([{"file_id": "f1", "name": "big.zip"}])", "application/json");
  });
  server.Get("/files/f1/content", [&](const httplib::Request&, httplib::Response& res) {
    // The announced length is 5 GiB, above the 4096 MB limit named in the expected message. The
    // size_t matters: shifting a plain int 5 by 30 would overflow.
    res.set_content_provider(
        std::size_t{5} << 30, "application/zip",
        [&](std::size_t, std::size_t, httplib::DataSink& sink) {
          // A few MiB at most, so a reader that takes the bytes fails soon instead of after 4 GiB.
          static const std::string piece(65536, 'z');
          // The cap is 16 MiB, or 256 pieces of 65536 bytes. Returning false ends the response
          // early, as does a write to a client that has gone.
          if (sent >= (std::uint64_t{16} << 20) || !sink.write(piece.data(), piece.size()))
            return false;
          sent += piece.size();
          return true;
        });
  });
  // Binding comes before the thread starts, so the port is known when the client is built. A
  // failed bind gives a negative port.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  WorkspaceCallServices s;
  s.hub_client = [port]() -> std::expected<hub::HubClient, std::string> {
    return hub::HubClient("http://127.0.0.1:" + std::to_string(port), "tok");
  };
  s.user_home = [this] { return places_.user_home(); };
  // Registers the calls a second time on the same services, so the import below talks to this
  // server and not to the fixture's Hub.
  add_workspace_calls(calls_, std::move(s));

  // Every file made in the temporary folder is seen, however soon it goes again.
  os::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), (root_ / "tmp").c_str(), IN_CREATE | IN_MODIFY), 0);
  Json answer =
      call("workspace.import", {{"file_id", "f1"}}, (root_ / "home" / "Larkspur" / "big").string());
  // Stopping makes the listening thread return, so the join can finish before the locals its
  // handlers use go away.
  server.stop();
  serving.join();

  EXPECT_EQ(answer,
            (Json{{"error", {{"kind", "failed"}, {"message", "big.zip: the file is over 4096 MB"}}},
                  {"ok", false}}));
  char events[4096];
  // With nothing queued the read gives -1; a single event would give at least the size of its
  // header.
  EXPECT_LT(::read(watch.get(), events, sizeof events), 1) << "a file was made for the download";
  EXPECT_EQ(tree(root_ / "tmp"), Strings{});
  EXPECT_FALSE(fs::exists(root_ / "home" / "Larkspur" / "big"));
}

}  // namespace
}  // namespace larkspur::archive
