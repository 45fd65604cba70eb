// Chat file uploads and downloads against the stand-in Hub: the caps, the progress messages, and
// the errors the front end shows.
#include "hub/chat_files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "devhub/devhub.hpp"
#include "recording_channel.hpp"
#include "signin/scripted_hub.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::hub {
namespace {

using devhub::DevHub;
using testing::RecordingChannel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own running Hub and temporary directory, plus a count of the clients the
// code under test asked for.
class ChatFiles : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a Hub that
  // did not start.
  void SetUp() override { ASSERT_TRUE(hub_.start()); }

  // Hands out a factory, not a client, because the upload decides when it needs one. The counter
  // rises only at that moment, which lets a test show that a failure came earlier. The factory
  // holds a pointer to the fixture and must not outlive it.
  ClientSource source(HubClientOptions options = {}) {
    return [this, options]() -> std::expected<HubClient, ClientError> {
      ++clients_made_;
      return HubClient(hub_.base_url(), hub_.token(), options);
    };
  }

  // Creates the file empty and then extends it, since resize_file needs an existing file. The
  // added bytes read as zeros, so files at the size cap need no buffer in the test.
  std::string file_of(std::string_view name, std::size_t size) {
    const fs::path p = dir_ / std::string(name);
    test::write_file(p, "");
    fs::resize_file(p, size);
    return p.string();
  }

  // Reads an upload back from the Hub by the id in its answer. A failed read is recorded here and
  // yields an empty string, so the test fails even where the expected size is 0.
  std::string content(const Json& answer) {
    auto bytes = fetch_file_content(HubClient(hub_.base_url(), hub_.token()),
                                    answer["file_id"].get<std::string>());
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::string();
  }

  DevHub hub_;
  test::TempDir dir_;
  int clients_made_ = 0;
};

TEST_F(ChatFiles, UploadsWithOneProgressMessagePerPiece) {
  // A message follows each piece of up to 65,536 bytes and carries the running total: 100,000
  // bytes give 65,536 and then 100,000. A file of exactly one piece gets no empty second message,
  // and an empty file gets none at all.
  const struct {
    std::size_t size;
    std::vector<Json> progress;
  } cases[] = {
      {100'000, {{{"sent", 65'536}, {"total", 100'000}}, {{"sent", 100'000}, {"total", 100'000}}}},
      {65'536, {{{"sent", 65'536}, {"total", 65'536}}}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = file_of("notes-" + std::to_string(c.size) + ".txt", c.size);
    RecordingChannel progress;
    auto answer = upload_chat_file(source(), "s-1", path, &progress);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(progress.messages(), c.progress);
    EXPECT_EQ(content(*answer).size(), c.size);
  }
  // The upload names the file by its last component and carries the chat's id.
  auto files = send_hub_request(HubClient(hub_.base_url(), hub_.token()), "GET",
                                "/sessions/s-1/files", std::nullopt);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0]["name"], "notes-100000.txt");
}

TEST_F(ChatFiles, TheCapHoldsBeforeReadingAndBeforeTheHub) {
  // The cap is inclusive: a file of exactly this size uploads, one byte more does not.
  const std::string limit = file_of("limit.pdf", kMaxUploadBytes);
  const std::string over = file_of("over.pdf", kMaxUploadBytes + 1);
  RecordingChannel progress;
  ASSERT_TRUE(upload_chat_file(source(), "s-1", limit, &progress));
  EXPECT_EQ(progress.messages().back(),
            (Json{{"sent", kMaxUploadBytes}, {"total", kMaxUploadBytes}}));
  // The accepted upload has already asked for a client, so the count starts again before the
  // refused one.
  clients_made_ = 0;
  // One byte over still prints as 25.0 MB, because the size is shown to one decimal.
  EXPECT_EQ(upload_chat_file(source(), "s-1", over, nullptr),
            std::unexpected(over + " is 25.0 MB; the limit is 25 MB."));
  EXPECT_EQ(clients_made_, 0);
}

TEST_F(ChatFiles, UploadFailuresAreTheirTexts) {
  const std::string ok = file_of("ok.txt", 10);
  const std::string missing = (dir_ / "missing.txt").string();
  // An ordinary blocking open of a pipe without a writer would hang, so this case also shows that
  // the upload returns.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.txt").c_str(), 0600), 0);
  const ClientSource no_settings = [] {
    return std::expected<HubClient, ClientError>(
        std::unexpected(ClientError::message("settings: not configured")));
  };
  const ClientSource wrong_token = [this] {
    return std::expected<HubClient, ClientError>(HubClient(hub_.base_url(), "nope"));
  };
  // Both the file and the settings are bad here. The file's error wins, so the path is examined
  // before a client is requested; the good file below brings out the settings error.
  EXPECT_EQ(upload_chat_file(no_settings, "s", missing, nullptr),
            std::unexpected(missing + ": No such file or directory"));
  EXPECT_EQ(upload_chat_file(source(), "s", (dir_ / "pipe.txt").string(), nullptr),
            std::unexpected((dir_ / "pipe.txt").string() + ": not a regular file"));
  EXPECT_EQ(upload_chat_file(no_settings, "s", ok, nullptr),
            std::unexpected(std::string("settings: not configured")));
  EXPECT_EQ(upload_chat_file(wrong_token, "s", ok, nullptr),
            std::unexpected(std::string("auth: the Hub rejected the token")));

  // A Hub that refuses the size with a detail: the detail alone.
  test::ScriptedHub refusing;
  refusing.on("POST /files", {413, R"({"detail":"this Hub takes files up to 1 MB"})"});
  const ClientSource small_hub = [&refusing] {
    return std::expected<HubClient, ClientError>(HubClient(refusing.url(), "t"));
  };
  EXPECT_EQ(upload_chat_file(small_hub, "s", ok, nullptr),
            std::unexpected(std::string("this Hub takes files up to 1 MB")));
}

TEST_F(ChatFiles, TheWaitForTheAnswerStartsOnceTheBodyIsSent) {
  // The Hub takes about 4 s to read the file; the answer then comes at once. Counted from the
  // start of the request, a 2 s wait for the answer's head would call the Hub unreachable.
  devhub::Faults slow;
  // Pauses of 200 ms adding up to about 4 s mean roughly 20 of them over the 20 MiB body, twice
  // the limit set below.
  slow.upload_pause_ms = 200;
  hub_.set_faults(slow);
  HubClientOptions options;
  options.response_timeout = 2s;
  auto answer = upload_chat_file(source(options), "s", file_of("big.pdf", 20u << 20), nullptr);
  EXPECT_TRUE(answer) << answer.error();
}

TEST_F(ChatFiles, FetchReadsTheBytesUpToItsCap) {
  const HubClient client(hub_.base_url(), hub_.token());
  const std::string empty = hub_.add_file("s", "empty.txt", "text/plain", "");
  const std::string ten = hub_.add_file("s", "ten.txt", "text/plain", std::string(10, 'x'));
  // An empty file is a success with an empty string, distinct from an error.
  EXPECT_EQ(fetch_file_content(client, empty), std::string());
  // The cap counts as allowed: ten bytes pass with a cap of 10 and are TooLarge with a cap of 9.
  EXPECT_EQ(fetch_file_content(client, ten, 10), std::string(10, 'x'));
  auto over = fetch_file_content(client, ten, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ClientErrorKind::TooLarge);
  auto unknown = fetch_file_content(client, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(store::client_error_display(unknown.error()),
            "not_found: " + hub_.base_url() + "/files/nope/content");
  // Ids go into the path as one segment: an id with an odd character is escaped, and one that is
  // empty or would name another path is refused before anything is sent.
  hub_.clear_requests();
  // This id is sent in escaped form and fails only because the Hub has no such file, unlike the
  // ids below.
  EXPECT_FALSE(fetch_file_content(client, "a b?"));
  // "%2e%2e" is ".." in percent-encoding, so it is refused like the literal form.
  for (const char* id : {"", "a/../../me", "..", "%2e%2e"}) {
    auto refused = fetch_file_content(client, id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().kind, ClientErrorKind::Refused) << id;
  }
  auto log = hub_.requests();
  // One entry for five calls: the four refused ids never reached the Hub.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/files/" + encode_path_segment("a b?") + "/content");
}

TEST(UploadName, IsTheLastComponent) {
  EXPECT_EQ(upload_name("/srv/docs/report.pdf"), "report.pdf");
  EXPECT_EQ(upload_name("report.pdf"), "report.pdf");
  // With a trailing slash, or with ".." at the end, no usable last component remains and the fixed
  // name "file" stands in.
  EXPECT_EQ(upload_name("/srv/docs/"), "file");
  EXPECT_EQ(upload_name("/"), "file");
  EXPECT_EQ(upload_name("/srv/.."), "file");
}

}  // namespace
}  // namespace larkspur::hub
