/*
 * Checks who may call which command, how the window and its content policy are set up, which URIs
 * count as the app's own pages, and how the embedded front-end build is served. The tests share no
 * fixture and each fetches the objects it needs. The asset tests build on one another's facts: one
 * compares the embedded table with the build directory, and others pass the same table through
 * serve_asset and look at status, type and body. The script hashes link the two halves, since the
 * policy sent with a page must be the one computed from the table's own hashes.
 */
#include "context/context.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur::context {
namespace {

namespace fs = std::filesystem;

TEST(Acl, GrantsEveryOwnCommandToMainOnItsOwnPagesOnly) {
  const Acl& acl = Acl::standard();
  // The 66 keys expected at the end are these 59 plus the seven shell commands, so a new own
  // command changes both numbers.
  ASSERT_EQ(own_commands().size(), 59u);
  for (const auto& name : own_commands()) {
    SCOPED_TRACE(name);
    // From the one allowed combination, each of the next two checks changes a single input, the
    // window label or the own-page flag, so either one alone is enough to refuse.
    EXPECT_EQ(acl.check(name, "main", true), AclVerdict::allowed);
    EXPECT_EQ(acl.check(name, "kob", true), AclVerdict::not_allowed);
    EXPECT_EQ(acl.check(name, "main", false), AclVerdict::not_allowed);
  }
  for (const auto& name : granted_shell_commands())
    EXPECT_EQ(acl.check(name, "main", true), AclVerdict::allowed) << name;
  // Nothing else has a key: the own commands and the seven shell commands the front end calls.
  EXPECT_EQ(acl.keys().size(), 66u);
}

TEST(Acl, OwnManifestHasAnAllowAndADenyPerCommand) {
  const auto& manifest = Acl::standard().app_manifest();
  // 118 is 2 x 59: one allow and one deny entry for each own command.
  ASSERT_EQ(manifest.size(), 118u);
  // Gives the manifest's end iterator for an unknown identifier, which is why each lookup is
  // asserted before it is dereferenced.
  auto find = [&](std::string_view id) {
    return std::ranges::find_if(manifest, [&](const Permission& p) { return p.identifier == id; });
  };
  // Identifiers use hyphens where command names use underscores: workspace_switch is granted by
  // allow-workspace-switch.
  auto allow = find("allow-workspace-switch");
  ASSERT_NE(allow, manifest.end());
  EXPECT_EQ(allow->allow, std::vector<std::string>{"workspace_switch"});
  EXPECT_TRUE(allow->deny.empty());
  auto deny = find("deny-workspace-nested-instructions");
  ASSERT_NE(deny, manifest.end());
  EXPECT_EQ(deny->deny, std::vector<std::string>{"workspace_nested_instructions"});
}

TEST(Acl, WindowPatternsAreGlobs) {
  EXPECT_TRUE(label_matches("main", "main"));
  // Without a star the pattern must equal the whole label, case included. A prefix match would let
  // "main2" through.
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_FALSE(label_matches("main", "Main"));
  EXPECT_TRUE(label_matches("kob-*", "kob-connect"));
}

TEST(Config, WindowAndPolicy) {
  const auto& c = app_config();
  EXPECT_EQ(c.identity.identifier, "ai.velmor.larkspur");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Larkspur");
  EXPECT_EQ(std::pair(c.window.width, c.window.height), std::pair(1100, 760));
  EXPECT_EQ(std::pair(c.window.min_width, c.window.min_height), std::pair(640, 480));
  EXPECT_EQ(main_window_url(), "larkspur-app://localhost/index.html");

  // The hashes go in with their quotes already on, and must come out behind 'self' in the same
  // order.
  const std::vector<std::string> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  const std::string csp = content_security_policy(hashes);
  EXPECT_NE(csp.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB='"), std::string::npos) << csp;
  // The leading "; " pins style-src as the start of a directive rather than text inside another
  // one.
  EXPECT_NE(csp.find("; style-src 'self' 'unsafe-inline'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("frame-src larkspur-page: http: https:"), std::string::npos) << csp;
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos) << csp;
  // The searches above would not notice an extra directive; the number of separators does.
  EXPECT_EQ(std::ranges::count(csp, ';'), 9);
}

TEST(Config, OnlyTheAppSchemesOwnHostIsAnOwnPage) {
  struct Case {
    const char* uri;
    bool own;
  };
  for (auto [uri, own] : std::initializer_list<Case>{
           {"larkspur-app://localhost/index.html", true},
           {"larkspur-app://localhost/", true},
           {"larkspur-app://localhost.evil/index.html", false},
           {"larkspur-app://other/index.html", false},
           {"larkspur-page://localhost/index.html", false},
           {"https://localhost/index.html", false},
           {"about:blank", false},
           {"", false},
       })
    EXPECT_EQ(is_app_page_uri(uri), own) << uri;
}

// The table compiled into the program is the front end's build, byte for byte.
TEST(Assets, EmbeddedTableEqualsTheFrontEndsBuild) {
  const AssetTable& table = AssetTable::embedded();
  const fs::path dist = LARKSPUR_UI_DIST;
  std::size_t files = 0, scripts = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys are the path below the build directory with a leading slash and forward slashes on
    // every platform: assets/a.js becomes "/assets/a.js".
    std::string key = "/";
    key += fs::relative(e.path(), dist).generic_string();
    if (key.ends_with(".js")) ++scripts;
    SCOPED_TRACE(key);
    const AssetRecord* record = table.find(key);
    ASSERT_NE(record, nullptr);
    // Compression can make a tiny or already compressed file slightly larger, so the stored size
    // may exceed the plain size by up to 15 bytes.
    EXPECT_LT(record->brotli.size(), record->plain_size + 16);
    EXPECT_EQ(decompress(*record), test::read_file(e.path()));
  }
  // The loop shows that each file on disk has a record. Equal counts add the reverse, that no
  // record is left over from a file that is gone.
  EXPECT_EQ(table.size(), files);
  EXPECT_EQ(table.script_hashes().size(), scripts);
  // 53 characters are 8 for the opening quote and "sha256-", 44 for the base64 of a 32-byte digest
  // with its padding, and 1 for the closing quote.
  for (const auto& h : table.script_hashes())
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='") && h.size() == 53) << h;
}

TEST(Assets, ServesTypedFilesWithThePolicyAndMissingOnesAs404) {
  const AssetTable& table = AssetTable::embedded();
  auto page = serve_asset(table, "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Larkspur</title>"), std::string::npos);
  // Returns the first value under exactly this name, or an empty string when there is none, so
  // comparing with "" below checks for an absent header.
  auto header = [](const HttpResponse& r, std::string_view name) -> std::string {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return {};
  };
  EXPECT_EQ(header(page, "Content-Security-Policy"),
            content_security_policy(table.script_hashes()));
  EXPECT_EQ(header(page, "X-Content-Type-Options"), "nosniff");

  // Keys are looked up literally: the leading slash is required, "/" does not stand for the index
  // page, and ".." is not resolved.
  for (const char* missing : {"/nope.js", "index.html", "/", "/../index.html"}) {
    auto r = serve_asset(table, missing);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_EQ(header(r, "Content-Security-Policy"), "") << missing;
  }

  // A record whose stream does not match its size is an error, never a short file.
  static const std::uint8_t junk[] = {1, 2, 3};
  // Three bytes that claim to unpack to 10. The key is found, so the answer is 500 and not the 404
  // of a missing file.
  const AssetRecord bad{"/bad.js", junk, 10};
  AssetTable corrupt(std::span(&bad, 1), {});
  EXPECT_EQ(serve_asset(corrupt, "/bad.js").status, 500);
}

// The app tiles' logos are part of the build: a brand whose mark ships is served as an SVG, in the
// simple marks' box or in its collection's own, and one without artwork (its tile draws a glyph or
// a letter) has no file to show broken.
TEST(Assets, ServesTheAppLogosThatShip) {
  const AssetTable& table = AssetTable::embedded();
  const auto logo = serve_asset(table, "/app-logos/gmail.svg");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.content_type, "image/svg+xml");
  // Only the opening is compared, which fixes the viewBox and leaves the drawing itself free to
  // change.
  EXPECT_TRUE(
      logo.body.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"))
      << logo.body;
  EXPECT_NE(logo.body.find("<path fill=\"#"), std::string::npos);
  EXPECT_EQ(serve_asset(table, "/app-logos/google_sheets.svg").status, 200);
  const auto collection = serve_asset(table, "/app-logos/slack.svg");
  EXPECT_EQ(collection.status, 200);
  EXPECT_TRUE(collection.body.starts_with(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 256 256\"><path fill=\"#"))
      << collection.body;
  EXPECT_EQ(serve_asset(table, "/app-logos/harvest.svg").status, 404);
  EXPECT_EQ(serve_asset(table, "/app-logos/microsoft_sharepoint.svg").status, 404);
}

// The type comes from the key's text alone, so these files need not exist in the table. Text types
// name their charset, and an extension without a type of its own, such as .bin, falls back to
// plain bytes.
TEST(Assets, ContentTypesFollowTheExtension) {
  for (auto [key, type] : std::initializer_list<std::pair<const char*, const char*>>{
           {"/assets/index-x.js", "text/javascript; charset=utf-8"},
           {"/assets/index-x.css", "text/css; charset=utf-8"},
           {"/app-logos/x.svg", "image/svg+xml"},
           {"/assets/inter.woff2", "font/woff2"},
           {"/icon.png", "image/png"},
           {"/data.bin", "application/octet-stream"},
       })
    EXPECT_EQ(content_type_for(key), type) << key;
}

}  // namespace
}  // namespace larkspur::context
