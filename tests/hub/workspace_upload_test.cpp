/*
 * Runs upload_session_file against local HTTP servers: devhub::DevHub for whole round trips, and
 * FakeHub where a test writes each answer itself. Upload puts an archive into a temporary
 * directory, hands it to the client and gathers the progress lines and requested pauses. The tests
 * compare these with the requests the server saw: an announcing POST, PATCH chunks with an
 * Upload-Offset, and GET status requests after a failed chunk. FakeHub calls its handler on server
 * threads, so what a handler captures may change only while no request is in flight.
 */
#include "hub/workspace_upload.hpp"

#include <fcntl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "devhub/devhub.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::hub {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Byte i is i * 131 plus the number of full 4096-byte blocks before it, cut to eight bits. The
// second term makes neighbouring blocks differ: byte 0 is 0 and byte 4096 is 1. The sequence
// starts over after 256 * 4096 = 1,048,576 bytes.
std::string pattern_bytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 131 + (i >> 12)) & 0xFF);
  return out;
}

// tmp stands before path because path is built from it. The sleep callback holds this, so an
// Upload has to stay where it was constructed.
struct Upload {
  test::TempDir tmp;
  std::filesystem::path path = tmp / "shop.zip";
  Strings lines;
  std::vector<std::chrono::milliseconds> pauses;
  UploadOptions options;

  explicit Upload(const std::string& bytes) {
    test::write_file(path, bytes);
    // Records the pause instead of sleeping; the longest run of retries below asks for 1 + 2 + 4 +
    // 8 + 16 = 31 seconds.
    options.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
  }
  std::expected<Json, ClientError> to(const HubClient& client, const std::string& session = "s1") {
    return upload_session_file(
        client, session, "shop.zip", path, "export",
        [this](std::string_view l) { lines.emplace_back(l); }, options);
  }
};

class ZipUploadToStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    devhub::Options options;
    options.token_interval = 0ms;
    hub_ = std::make_unique<devhub::DevHub>(options);
    // A fatal failure in SetUp keeps the test body from running against a hub that did not start.
    ASSERT_TRUE(hub_->start());
  }
  HubClient client() const { return HubClient(hub_->base_url(), hub_->token()); }
  // Changes a copy and sets it back whole, so the faults a callback leaves alone keep their
  // values.
  void faults(std::function<void(devhub::Faults&)> change) {
    auto f = hub_->faults();
    change(f);
    hub_->set_faults(f);
  }
  // The Upload-Offset of every chunk request, in order.
  Strings chunk_offsets() {
    Strings out;
    // A PATCH without an offset gives an empty entry, so it fails the comparison instead of
    // vanishing from it.
    for (const auto& r : hub_->requests())
      if (r["method"] == "PATCH") out.push_back(r.value("upload_offset", ""));
    return out;
  }
  // Reads the file back with a plain HTTP client, apart from the code under test. A failed
  // connection gives an empty string, which differs from any non-empty archive.
  std::string stored(const Json& file) {
    httplib::Client c(hub_->base_url());
    auto res = c.Get("/files/" + file["file_id"].get<std::string>() + "/content",
                     {{"Authorization", "Bearer " + hub_->token()}});
    return res ? res->body : "";
  }
  std::unique_ptr<devhub::DevHub> hub_;
};

TEST_F(ZipUploadToStandIn, SendsChunksAtTheConfirmedOffsets) {
  const std::string bytes = pattern_bytes(20'000'000);
  Upload up(bytes);
  auto file = up.to(client());
  ASSERT_TRUE(file) << file.error().text;
  // 20,000,000 bytes at 8,388,608 a chunk: two full chunks and a rest of 3,222,784.
  EXPECT_EQ(chunk_offsets(), (Strings{"0", "8388608", "16777216"}));
  // A MB here is 1,048,576 bytes, so the archive has 19.07 of them. The sent amount is rounded
  // down and the total up, which is why the finished upload reads 19 of 20.
  EXPECT_EQ(up.lines,
            (Strings{"uploaded 8 of 20 MB\n", "uploaded 16 of 20 MB\n", "uploaded 19 of 20 MB\n"}));
  EXPECT_EQ((*file)["name"], "shop.zip");
  EXPECT_EQ(stored(*file), bytes);
}

TEST_F(ZipUploadToStandIn, ResumesACutChunkAtTheOffsetTheHubGives) {
  faults([](auto& f) {
    f.upload_chunk = 1'048'576;
    f.upload_cut_times = 1;
  });
  // Without the cut three chunks would do. Going on at 524288 moves the later ones by half a
  // chunk, so a fourth, of 524,288 bytes, ends the archive.
  const std::string bytes = pattern_bytes(3 * 1'048'576);
  Upload up(bytes);
  auto file = up.to(client());
  ASSERT_TRUE(file) << file.error().text;
  // Half of the first chunk arrived; the status request says so, and the upload goes on there.
  EXPECT_EQ(chunk_offsets(), (Strings{"0", "524288", "1572864", "2621440"}));
  // One failed chunk costs one pause, the first step of the back-off.
  EXPECT_EQ(up.pauses, std::vector<std::chrono::milliseconds>{1000ms});
  // The 524,288 confirmed bytes are half a MB, rounded down to 0.
  EXPECT_EQ(up.lines.front(), "uploaded 0 of 3 MB\n");
  EXPECT_EQ(stored(*file), bytes);
}

TEST_F(ZipUploadToStandIn, AnOlderHubGetsTheWholeArchiveOnce) {
  faults([](auto& f) { f.zip_uploads_whole = true; });
  const std::string bytes = pattern_bytes(100'000);
  Upload up(bytes);
  auto file = up.to(client());
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(stored(*file), bytes);
  EXPECT_EQ(up.lines, Strings{});
  // Drops the first upload's requests, so the count below covers the oversized archive alone.
  hub_->clear_requests();

  // One byte over 25 * 1,048,576 = 26,214,400. The refusal comes after the announcement and before
  // any archive bytes are sent.
  Upload big(std::string(26'214'401, 'z'));
  EXPECT_EQ(big.to(client()), std::unexpected(ClientError::too_large(
                                  "shop.zip is over 25 MB, the most this Larkspur server takes")));
  EXPECT_EQ(hub_->requests().size(), 1u) << "only the announcement";
}

TEST_F(ZipUploadToStandIn, AnEmptyArchiveSendsNoChunk) {
  Upload up("");
  auto file = up.to(client());
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(chunk_offsets(), Strings{});
}

// A Hub whose answers a test writes, one request at a time.
class FakeHub {
 public:
  // path is the request target as it was sent, still percent-encoded; offset is empty when the
  // header is absent.
  struct Seen {
    std::string method, path, offset;
    std::size_t bytes;
  };
  using Handler = std::function<std::pair<int, std::string>(const Seen&)>;

  explicit FakeHub(Handler h) : handler_(std::move(h)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Seen seen{req.method, req.target, req.get_header_value("Upload-Offset"), req.body.size()};
      std::pair<int, std::string> reply;
      {
        // The handler runs under the lock as well, so two requests cannot be in it at once and
        // seen_ has the order in which they were answered.
        std::lock_guard lock(m_);
        seen_.push_back(seen);
        reply = handler_(seen);
      }
      res.status = reply.first;
      res.set_content(reply.second, "application/json");
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Patch(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Holds the constructor back until the server loop runs, so a test's first request finds it
    // listening.
    while (!server_.is_running())
      std::this_thread::sleep_for(1ms);
  }
  // The thread works on server_ and the members its callbacks reach, so it must end before they
  // are destroyed.
  ~FakeHub() {
    server_.stop();
    thread_.join();
  }
  HubClient client() const { return HubClient("http://127.0.0.1:" + std::to_string(port_), "t"); }
  // Returns a copy, which callers can read without the lock while further requests come in.
  std::vector<Seen> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }
  std::size_t count(const std::string& method) {
    std::size_t n = 0;
    for (const auto& s : seen())
      n += s.method == method;
    return n;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::vector<Seen> seen_;
};

constexpr const char* kCreated = R"({"upload_id": "u1", "chunk": 1000})";

TEST(WorkspaceUpload, TakesTheChunkSizeOnlyWhenItIsUsable) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {R"({"upload_id": "u", "chunk": 0})", 8'388'608},
      {R"({"upload_id": "u", "chunk": -5})", 8'388'608},
      {R"({"upload_id": "u", "chunk": 1.5})", 8'388'608},
      {R"({"upload_id": "u", "chunk": 100000000000})", 67'108'864},  // clamped
      {R"({"upload_id": "u", "chunk": 3000})", 3'000},
  };
  for (const auto& [created, chunk] : cases) {
    SCOPED_TRACE(created);
    FakeHub hub([&](const FakeHub::Seen& s) -> std::pair<int, std::string> {
      if (s.method == "POST") return {201, created};
      // This answer already carries a file, so the upload ends after one chunk.
      if (s.method == "PATCH") return {200, R"({"file": {"file_id": "f"}})"};
      return {200, R"({"offset": 0})"};
    });
    // A sparse file: large enough for the clamp, cheap to make.
    Upload up("");
    ASSERT_EQ(::truncate(up.path.c_str(), 70'000'000), 0);
    ASSERT_TRUE(up.to(hub.client()));
    // Request 0 is the announcement and request 1 the first chunk. The file is longer than the
    // 67,108,864-byte clamp, so the chunk's length shows the size chosen and not the end of the
    // file.
    EXPECT_EQ(hub.seen().at(1).bytes, chunk);
  }
}

TEST(WorkspaceUpload, ARealignedOffsetIsWhereTheNextChunkStarts) {
  FakeHub hub([](const FakeHub::Seen& s) -> std::pair<int, std::string> {
    if (s.method == "POST") return {201, R"({"upload_id": "u1", "chunk": 8192, "offset": 0})"};
    if (s.offset == "0") return {409, R"({"offset": 4096})"};
    return {200, R"({"file": {"file_id": "f1"}})"};
  });
  Upload up(pattern_bytes(10'000));
  auto file = up.to(hub.client());
  ASSERT_TRUE(file);
  // The chunk at 0 is refused with offset 4096, and the next one runs from there to the end:
  // 10,000 - 4096 = 5904 bytes, less than the 8192 allowed.
  EXPECT_EQ(hub.seen().at(2).offset, "4096");
  EXPECT_EQ(hub.seen().at(2).bytes, 5904u);
  EXPECT_EQ(up.pauses.size(), 0u) << "a 409 that moves on is no retry";
}

TEST(WorkspaceUpload, RetriesFiveTimesWithGrowingPausesThenGivesUp) {
  FakeHub hub([](const FakeHub::Seen& s) -> std::pair<int, std::string> {
    if (s.method == "POST") return {201, kCreated};
    if (s.method == "PATCH") return {503, R"({"detail": "busy"})"};
    return {200, R"({"offset": 0})"};
  });
  Upload up(pattern_bytes(5000));
  EXPECT_EQ(up.to(hub.client()), std::unexpected(ClientError::rejected(503, "busy")));
  EXPECT_EQ(up.pauses, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s}));
  // One first try and five retries make six chunks. Each retry has its status request, and the
  // sixth failure has none: its 503 goes to the caller.
  EXPECT_EQ(hub.count("PATCH"), 6u);
  EXPECT_EQ(hub.count("GET"), 5u);
}

TEST(WorkspaceUpload, A409ThatMakesNoProgressCountsAsARetry) {
  FakeHub hub([](const FakeHub::Seen& s) -> std::pair<int, std::string> {
    if (s.method == "POST") return {201, kCreated};
    // Offset 0 is where the chunk began, so nothing was gained. If such an answer cost no retry, a
    // hub that repeats it would keep the upload going without end.
    if (s.method == "PATCH") return {409, R"({"offset": 0})"};
    return {200, R"({"offset": 0})"};
  });
  Upload up(pattern_bytes(5000));
  auto got = up.to(hub.client());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().status, 409);
  EXPECT_EQ(hub.count("PATCH"), 6u) << "not for ever";
}

TEST(WorkspaceUpload, EndsAtOnceOnAnAnswerNoRetryHelps) {
  for (int status : {401, 413}) {
    SCOPED_TRACE(status);
    FakeHub hub([status](const FakeHub::Seen& s) -> std::pair<int, std::string> {
      if (s.method == "POST") return {201, kCreated};
      return {status, R"({"detail": "no"})"};
    });
    Upload up(pattern_bytes(5000));
    EXPECT_FALSE(up.to(hub.client()));
    EXPECT_EQ(hub.count("PATCH"), 1u);
    EXPECT_EQ(up.pauses.size(), 0u);
  }
}

TEST(WorkspaceUpload, AStatusAnswerWithTheFileEndsTheUpload) {
  FakeHub hub([](const FakeHub::Seen& s) -> std::pair<int, std::string> {
    if (s.method == "POST") return {201, kCreated};
    // The chunk's own answer is a failure, but the status answer below names a finished file, so
    // the data must not be sent again.
    if (s.method == "PATCH") return {502, ""};
    return {200, R"({"file": {"file_id": "f9"}})"};
  });
  Upload up(pattern_bytes(5000));
  auto file = up.to(hub.client());
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["file_id"], "f9");
  EXPECT_EQ(hub.count("PATCH"), 1u);
}

TEST(WorkspaceUpload, OddAnswersHaveTheirTexts) {
  struct Case {
    std::string created, chunk_answer, status_answer;
    std::size_t size;
    ClientError want;
  };
  // In order: an announcement without an id, a chunk answer with neither file nor offset, and an
  // empty archive, for which offset 0 is already the end although no file is named.
  const std::vector<Case> cases = {
      {R"({"chunk": 10})", "", "", 10, ClientError::stream("no upload_id")},
      {kCreated, R"({"neither": 1})", "", 10, ClientError::stream("no offset")},
      {kCreated, "", R"({"offset": 0})", 0,
       ClientError::stream("shop.zip: the server has it whole but made no file of it")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.created);
    FakeHub hub([&](const FakeHub::Seen& s) -> std::pair<int, std::string> {
      if (s.method == "POST") return {201, c.created};
      if (s.method == "PATCH") return {200, c.chunk_answer};
      return {200, c.status_answer};
    });
    Upload up(pattern_bytes(c.size));
    EXPECT_EQ(up.to(hub.client()), std::unexpected(c.want));
  }
}

TEST(WorkspaceUpload, IdsGoIntoPathsAsOneSegment) {
  // The handler holds this by reference, so assigning it later changes the id the next
  // announcement gives.
  std::string upload_id = "a b~";
  FakeHub hub([&](const FakeHub::Seen& s) -> std::pair<int, std::string> {
    if (s.method == "POST") return {201, Json{{"upload_id", upload_id}}.dump()};
    if (s.method == "PATCH") return {200, R"({"file": {}})"};
    return {200, "{}"};
  });
  Upload up(pattern_bytes(10));
  ASSERT_TRUE(up.to(hub.client(), "a?b"));
  // An unescaped ? would begin a query and cut the path short. The space is escaped too, while ~
  // may stand in a path as it is.
  EXPECT_EQ(hub.seen().at(0).path, "/sessions/a%3Fb/workspace-zips/uploads");
  EXPECT_EQ(hub.seen().at(1).path, "/sessions/a%3Fb/workspace-zips/uploads/a%20b~");
  // An id that names another path once decoded is refused before its request: a session id
  // before any, the Hub's upload id before the upload.
  auto session = up.to(hub.client(), "a/b");
  ASSERT_FALSE(session);
  EXPECT_EQ(store::client_error_display(session.error()),
            "refused: /sessions/a/b/workspace-zips/uploads is not a Hub path");
  EXPECT_EQ(hub.seen().size(), 2u);
  upload_id = "../x";
  auto hostile = up.to(hub.client(), "s1");
  ASSERT_FALSE(hostile);
  EXPECT_EQ(store::client_error_display(hostile.error()),
            "refused: /sessions/s1/workspace-zips/uploads/../x is not a Hub path");
  // Two requests from the first upload, none for the session a/b, and one announcement for s1: no
  // request was made with the id ../x.
  ASSERT_EQ(hub.seen().size(), 3u);
  EXPECT_EQ(hub.seen().back().method, "POST");
}

}  // namespace
}  // namespace larkspur::hub
