// The page and link commands against the stand-in Hub and a registered folder.
#include "pages/commands.hpp"

#include <gtest/gtest.h>

#include "devhub/devhub.hpp"
#include "os/desktop.hpp"
#include "workspaces/places_fixture.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::pages {
namespace {

using ipc::Json;

// Wires the commands to a local Hub, one registered workspace, a desktop that records what it is
// asked to open, and page tables the tests can query directly. A URL returned by a command can
// therefore be served through tables_ in the same test.
class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.start());
    places_ = test::places_in(dir_.path());
    fs::create_directories(folder_ / "site");
    for (const char* name :
         {"site/report.html", "site/other.htm", "notes.md", "setup.exe", "report.pdf"})
      test::write_file(folder_ / name, "x");
    auto opened = workspaces::open_workspace(places_, folder_.string());
    ASSERT_TRUE(opened) << opened.error();
    workspace_ = opened->id;
    register_commands(table_,
                      PageServices{places_, desktop_.desktop(),
                                   [this]() -> std::expected<hub::HubClient, store::ClientError> {
                                     // A new client is built on each request from the Hub's
                                     // address and token at that moment, so nothing is read from
                                     // hub_ before it has started.
                                     return hub::HubClient(hub_.base_url(), hub_.token());
                                   },
                                   &tables_});
  }

  // The name must be a registered one, since the result of find is dereferenced right away. Each
  // call also checks that the command is marked async.
  ipc::CommandResult call(const std::string& name, Json args) {
    EXPECT_EQ(table_.find(name)->kind, ipc::CommandKind::async);
    return test::call(table_, name, std::move(args));
  }

  test::TempDir dir_;
  devhub::DevHub hub_;
  store::Places places_;
  // Initialised from dir_, so it has to be declared after it.
  fs::path folder_ = dir_ / "ws";
  std::string workspace_;
  test::FakeDesktop desktop_;
  PageTables tables_;
  // Declared last and so destroyed first: its handlers were given the address of tables_ and a
  // lambda holding this.
  ipc::CommandTable table_;
};

// The limit is inclusive: a file of exactly kMaxFilePageBytes is mounted and one byte more is
// too_large. Asking twice for the same file gives two different addresses, because each call makes
// a new mount.
TEST_F(PageCommands, PageUrlMountsAChatFileUpToTenMiB) {
  const std::string limit =
      hub_.add_file("s", "page.html", "text/html", std::string(kMaxFilePageBytes, 'a'));
  const std::string over =
      hub_.add_file("s", "big.html", "text/html", std::string(kMaxFilePageBytes + 1, 'a'));
  auto first = call("page_url", {{"fileId", limit}});
  auto second = call("page_url", {{"fileId", limit}});
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  const PageAnswer served = tables_.serve_page_request("GET", first->get<std::string>());
  EXPECT_EQ(served.body.size(), kMaxFilePageBytes);
  EXPECT_EQ(call("page_url", {{"fileId", over}}), std::unexpected(Json("too_large")));
  auto missing = call("page_url", {{"fileId", "nope"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Json("not_found: " + hub_.base_url() + "/files/nope/content"));
}

// Two pages of one workspace share a single mount, unlike chat files, so relative links between
// them can resolve under the same prefix.
TEST_F(PageCommands, WorkspacePageUrlMountsTheFolderOnce) {
  auto page =
      call("workspace_page_url", {{"workspaceId", workspace_}, {"href", "site/report.html"}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["path"], "site/report.html");
  const std::string url = (*page)["url"];
  ASSERT_TRUE(url.starts_with("larkspur-page://localhost/f/")) << url;
  // Cutting the relative path off the end leaves the prefix that the second page must share.
  const std::string mount = url.substr(0, url.size() - std::string_view("site/report.html").size());
  // The 33 characters are the mount's 32-character id and the slash after it.
  EXPECT_EQ(mount.size(), std::string_view("larkspur-page://localhost/f/").size() + 33);
  auto other =
      call("workspace_page_url", {{"workspaceId", workspace_}, {"href", "./site/other.htm"}});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)["url"], mount + "site/other.htm");
  EXPECT_EQ(tables_.serve_page_request("GET", url).status, 200);
}

// An empty workspace in the table is replaced by the registered id in the loop. The row with
// "gone" and ../../etc/passwd gets the folder's error and not the link's, which shows that the
// workspace is looked up first.
TEST_F(PageCommands, RefusalsOfThePageAndLinkCommands) {
  const struct {
    std::string command, workspace, href, error;
  } cases[] = {
      {"workspace_page_url", "", "notes.md", "notes.md: not a page"},
      {"workspace_page_url", "", "setup.exe",
       "setup.exe: Larkspur opens only pages, documents, images and text files from an answer"},
      {"workspace_page_url", "gone", "site/report.html",
       "that folder is no longer open in Larkspur"},
      {"workspace_open_link", "gone", "../../etc/passwd",
       "that folder is no longer open in Larkspur"},
      {"workspace_open_link", "", "../outside.md", "../outside.md: no such file in the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.href);
    auto r = call(c.command, {{"workspaceId", c.workspace.empty() ? workspace_ : c.workspace},
                              {"href", c.href}});
    EXPECT_EQ(r, std::unexpected(Json(c.error)));
  }
  // Some rows use workspace_open_link, so this proves that a refused link never got as far as the
  // desktop.
  EXPECT_TRUE(desktop_.opened.empty());
}

// The fragment is dropped before the file is looked up, so both links hand over the same URI.
// Success carries no data and is a JSON null.
TEST_F(PageCommands, OpenLinkHandsTheFileToTheDesktop) {
  for (const char* href : {"report.pdf", "report.pdf#page=3"}) {
    auto r = call("workspace_open_link", {{"workspaceId", workspace_}, {"href", href}});
    EXPECT_EQ(r, Json(nullptr)) << href;
  }
  // The command opens the resolved path, so the expected one is made canonical too, in case the
  // temporary folder itself lies behind a link.
  const std::string uri = os::file_uri(fs::canonical(folder_ / "report.pdf"));
  EXPECT_EQ(desktop_.opened, (std::vector<std::string>{uri, uri}));
}

}  // namespace
}  // namespace larkspur::pages
