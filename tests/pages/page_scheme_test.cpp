// The page scheme on real folders: what is served, with which headers byte for byte, and the one
// answer for everything else.
#include "pages/page_scheme.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur::pages {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint64_t kNow = 0xAB'5e0d6c2b4a18;  // the page id keeps the low 48 bits
const std::string kPolicy = "sandbox allow-scripts allow-forms allow-popups allow-modals";

// Makes ids predictable: the clock stands still, and the first random request yields sixteen bytes
// of 01, the second sixteen of 02, and so on. With random set to false no bytes are given, which
// forces the tables to build mount ids another way.
PageSources fixed_sources(bool random = true) {
  // Held by shared_ptr so that copies of the function object go on counting together; a counter
  // captured by value would restart in each copy and repeat ids.
  auto next = std::make_shared<std::uint8_t>(0);
  PageSources s;
  s.now_ns = [] { return kNow; };
  s.random16 = [next, random]() -> std::optional<std::array<std::uint8_t, 16>> {
    if (!random) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    b.fill(++*next);
    return b;
  };
  return s;
}

// Drops the scheme and host but keeps the slash before the path, so a mount's address becomes /f/
// followed by its id.
std::string path_of(const std::string& url) {
  EXPECT_TRUE(url.starts_with("larkspur-page://localhost/")) << url;
  return url.substr(std::string_view("larkspur-page://localhost").size());
}

// The other tests compare whole answers with no_such_page(), so its fields are pinned here once. A
// refused file and a missing one then look the same to the page that asks.
TEST(NoSuchPage, IsOneHeaderAndTwelveBytes) {
  const PageAnswer a = no_such_page();
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.content_type, "text/plain");
  EXPECT_TRUE(a.headers.empty());
  EXPECT_EQ(a.body, "no such page");
}

TEST(FilePages, ServeTheBytesAsASandboxedPage) {
  PageTables t(fixed_sources());
  const std::string url = t.page_mount_url(std::make_shared<const std::string>("<p>hi</p>"));
  // The 1 is the counter's first value and the rest is the clock in hex, with the leading ab cut
  // off.
  EXPECT_EQ(url, "larkspur-page://localhost/p1-5e0d6c2b4a18");

  const PageAnswer a = t.serve_page_request("GET", url);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(a.headers, (Headers{{"Content-Security-Policy", kPolicy},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Cache-Control", "no-store"}}));
  EXPECT_EQ(a.body, "<p>hi</p>");

  // Leading slashes and the query are ignored; anything else about the path is not.
  EXPECT_EQ(t.serve_page_request("GET", "larkspur-page://localhost//p1-5e0d6c2b4a18?x=1").body,
            "<p>hi</p>");
  // The method is compared exactly, so even a lower-case get fails. The p2 address has the right
  // clock but a counter value not yet given out.
  for (const auto& [method, uri] : std::vector<std::pair<std::string, std::string>>{
           {"GET", url + "/"},
           {"GET", "larkspur-page://localhost/p2-5e0d6c2b4a18"},
           {"POST", url},
           {"HEAD", url},
           {"get", url}}) {
    SCOPED_TRACE(method + " " + uri);
    EXPECT_EQ(t.serve_page_request(method, uri), no_such_page());
  }
}

// The table holds eight file pages. As the clock stands still, the counter alone keeps the nine
// addresses apart.
TEST(FilePages, EachMountIsNewAndTheNinthDropsTheFirst) {
  PageTables t(fixed_sources());
  std::vector<std::string> urls;
  for (int i = 0; i < 9; ++i)
    urls.push_back(t.page_mount_url(std::make_shared<const std::string>(std::to_string(i))));
  EXPECT_NE(urls[0], urls[1]);
  EXPECT_EQ(t.serve_page_request("GET", urls[0]), no_such_page());
  for (int i = 1; i < 9; ++i)
    EXPECT_EQ(t.serve_page_request("GET", urls[i]).body, std::to_string(i));
}

TEST(FilePages, ABeforeTheEpochClockReadsZero) {
  PageSources s = fixed_sources();
  // Zero is written as a single digit, without padding, so the id ends in -0.
  s.now_ns = [] { return std::uint64_t{0}; };
  PageTables t(s);
  EXPECT_EQ(t.page_mount_url(std::make_shared<const std::string>("")),
            "larkspur-page://localhost/p1-0");
}

// Lays out one site folder with files that may be served next to ones that may not, and a page
// outside it that links can lead to.
class Mounts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site / "keys");
    fs::create_directories(site / ".git");
    fs::create_directories(site / "a");
    fs::create_directories(site / "My Page");
    // A folder with a page's extension, to show that the name alone does not get it served.
    fs::create_directories(site / "dir.html");
    fs::create_directories(dir / "outside");
    test::write_file(site / "index.html", "<h1>index</h1>");
    test::write_file(site / "style.css", "h1{}");
    test::write_file(site / "logo.svg", "<svg/>");
    test::write_file(site / "app.JS", "1");
    test::write_file(site / "a" / "b.txt", "ab");
    // The literal is split because b and e are hex digits and would otherwise be read as part of
    // the \xbc escape.
    test::write_file(site / "My Page" /
                         "\xc3\xbc"
                         "ber.html",
                     "u");
    for (const char* name :
         {".env.json", "keys/id_rsa.txt", ".git/notes.txt", "tool.exe", "README"})
      test::write_file(site / name, "secret");
    test::write_file(dir / "outside" / "page.html", "outside");
    fs::create_symlink("../outside/page.html", site / "out.html");
    fs::create_symlink("style.css", site / "alias.css");
    ASSERT_EQ(::mkfifo((site / "pipe.html").c_str(), 0600), 0);
    test::write_file(site / "limit.txt", "");
    // Resizing gives the file its exact length without writing that many bytes; over.txt below is
    // one byte longer.
    fs::resize_file(site / "limit.txt", kMaxMountFileBytes);
    test::write_file(site / "over.txt", "");
    fs::resize_file(site / "over.txt", kMaxMountFileBytes + 1);
    // Taken last, since canonical needs the folder to exist. The tests mount this resolved path
    // and not site itself.
    root = fs::canonical(site);
  }

  // Asks for rel below the mount of root. The prefix is taken from the address of index.html, and
  // rel is appended unencoded, so a test can send escapes, dot-dots or a query exactly as written.
  // Repeated calls on one table reuse the same mount.
  PageAnswer get(PageTables& t, const std::string& rel) {
    const std::string url = t.mount_page(root, "index.html");
    const std::string base = url.substr(0, url.size() - std::string_view("index.html").size());
    return t.serve_page_request("GET", base + rel);
  }

  test::TempDir dir;
  fs::path site = dir / "site";
  fs::path root;
};

// Headers are compared in order: a mounted file has the policy after the two plain headers, while
// a file page has it first. The policy goes with HTML and also with SVG, which can carry scripts;
// the other types do without it.
TEST_F(Mounts, ServeTheFolderWithTheTableTypes) {
  PageTables t(fixed_sources());
  const Headers plain = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
  Headers sandboxed = plain;
  sandboxed.emplace_back("Content-Security-Policy", kPolicy);
  const struct {
    std::string rel, type;
    Headers headers;
    std::string body;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8", sandboxed, "<h1>index</h1>"},
      {"style.css", "text/css; charset=utf-8", plain, "h1{}"},
      {"logo.svg", "image/svg+xml", sandboxed, "<svg/>"},
      {"app.JS", "text/javascript; charset=utf-8", plain, "1"},
      {"a%2Fb.txt", "text/plain; charset=utf-8", plain, "ab"},  // decoded, then served from a/
      {"alias.css", "text/css; charset=utf-8", plain, "h1{}"},  // a link that stays inside
      {"//index.html?v=2", "text/html; charset=utf-8", sandboxed, "<h1>index</h1>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const PageAnswer a = get(t, c.rel);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.content_type, c.type);
    EXPECT_EQ(a.headers, c.headers);
    EXPECT_EQ(a.body, c.body);
  }
  // A file of exactly kMaxMountFileBytes is still served.
  const PageAnswer limit = get(t, "limit.txt");
  EXPECT_EQ(limit.status, 200);
  EXPECT_EQ(limit.body.size(), kMaxMountFileBytes);
}

// Each row is refused for its own reason, yet the answers are identical. The dot-dot in
// a/../index.html is refused although the path would end at a page that is served, and the empty
// path does not fall back to index.html.
TEST_F(Mounts, AnswerNoSuchPageForWhatTheyDontServe) {
  PageTables t(fixed_sources());
  for (const std::string rel : std::vector<std::string>{
           "",
           "%2e%2e/outside/page.html",
           "a/../index.html",
           "out.html",
           ".env.json",
           "keys/id_rsa.txt",
           ".git/notes.txt",
           "tool.exe",
           "README",
           "pipe.html",
           "dir.html",
           "a",
           "over.txt",
           "missing.html",
           "%E9.html",
           "a%00.txt",
       }) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(get(t, rel), no_such_page());
  }
  // The path starts with /f/, so the id is the 32 characters from position 3.
  const std::string id = path_of(t.mount_page(root, "index.html")).substr(3, 32);
  // A mount prefix without an id, an id without a file, and an id of the right length that was not
  // given out.
  for (const std::string& uri :
       std::vector<std::string>{"f/", "f/" + id, "f/" + std::string(32, '0') + "/index.html"}) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(t.serve_page_request("GET", "larkspur-page://localhost/" + uri), no_such_page());
  }
  EXPECT_EQ(t.serve_page_request("POST", t.mount_page(root, "index.html")), no_such_page());
}

// The location is checked on each request and not just when mounting: the same address works, then
// stops once sub leads out of the folder.
TEST_F(Mounts, AFolderSwappedForALinkOutIsNoLongerServed) {
  fs::create_directories(site / "sub");
  test::write_file(site / "sub" / "page.html", "inside");
  PageTables t(fixed_sources());
  const std::string url = t.mount_page(root, "sub/page.html");
  EXPECT_EQ(t.serve_page_request("GET", url).body, "inside");
  fs::remove_all(site / "sub");
  // outside/page.html exists, so following the link would find a page; the refusal comes from
  // where it lies.
  fs::create_directory_symlink(dir / "outside", site / "sub");
  EXPECT_EQ(t.serve_page_request("GET", url), no_such_page());
}

// A path's slashes stay as separators while the names between them are encoded, so the blank
// becomes %20 and the two-byte character %C3%BC.
TEST_F(Mounts, AddressesEncodeEachSegment) {
  PageTables t(fixed_sources());
  const std::string url = t.mount_page(root,
                                       "My Page/\xc3\xbc"
                                       "ber.html");
  EXPECT_EQ(
      url, "larkspur-page://localhost/f/01010101010101010101010101010101/My%20Page/%C3%BCber.html");
  EXPECT_EQ(t.serve_page_request("GET", url).body, "u");
  // The encoder itself turns a slash into %2F, so it has to be applied to one segment at a time.
  EXPECT_EQ(percent_encode_unreserved("a b~c-d_e.f/\x01"), "a%20b~c-d_e.f%2F%01");
}

// Each p.html holds its folder's number, so the body tells which folder an address leads to. After
// folder 0 is found again the order from oldest is 1 to 7, then 0, which is why mounting folder 8
// pushes out folder 1.
TEST(MountTable, KeepsEightFoldersAndFindingOneMakesItNewest) {
  test::TempDir dir;
  std::vector<fs::path> roots;
  for (int i = 0; i < 10; ++i) {
    roots.push_back(dir / std::to_string(i));
    fs::create_directories(roots.back());
    test::write_file(roots.back() / "p.html", std::to_string(i));
  }
  PageTables t(fixed_sources());
  std::vector<std::string> urls;
  for (int i = 0; i < 8; ++i)
    urls.push_back(t.mount_page(roots[i], "p.html"));
  // The first folder found again keeps its id and becomes the newest...
  EXPECT_EQ(t.mount_page(roots[0], "p.html"), urls[0]);
  // ...so the ninth folder drops the second instead.
  t.mount_page(roots[8], "p.html");
  EXPECT_EQ(t.serve_page_request("GET", urls[0]).body, "0");
  EXPECT_EQ(t.serve_page_request("GET", urls[1]), no_such_page());
  // A dropped folder mounted again gets a new id.
  EXPECT_NE(t.mount_page(roots[1], "p.html"), urls[1]);
}

TEST(MountTable, WithoutRandomBytesTheIdIsTheClockAndTheCounter) {
  test::TempDir dir;
  PageSources s = fixed_sources(false);
  // As eight bytes with the lowest first this is 02 01 and six zeros, the first half of the mount
  // id. The second half is the counter, 1, in the same form. A file page writes the clock as a
  // plain hex number instead, hence 102.
  s.now_ns = [] { return std::uint64_t{0x0102}; };
  PageTables t(s);
  // x.html was never created: mounting only makes an address, and a file is looked for when it is
  // requested.
  EXPECT_EQ(t.mount_page(dir.path(), "x.html"),
            "larkspur-page://localhost/f/0201000000000000"
            "0100000000000000/x.html");
  // The mount took counter value 1, so the first file page has 2.
  EXPECT_EQ(t.page_mount_url(std::make_shared<const std::string>("")),
            "larkspur-page://localhost/p2-102");
}

}  // namespace
}  // namespace larkspur::pages
