// open_url: which addresses leave the program, and the texts of its two failures.

#include <gtest/gtest.h>

#include "app/commands.hpp"

namespace larkspur::app {
namespace {

using ipc::Args;
using ipc::CommandResult;
using ipc::CommandTable;
using ipc::Json;

// Stands in for the system's opener: it records each address it receives and either succeeds or
// fails with the given text.
struct Opened {
  std::vector<std::string> urls;
  std::string fail;  // when set, the opener fails with it
};

// Registers the commands in a fresh table for each call. The opener holds `opened` by reference,
// so the caller can inspect it once the handler returns.
CommandResult open_url(Opened& opened, const Json& args) {
  CommandTable table;
  register_commands(table, [&opened](const std::string& url) -> std::expected<void, std::string> {
    // Recorded before the failure check, so an attempt that fails still shows in `urls`.
    opened.urls.push_back(url);
    if (!opened.fail.empty()) return std::unexpected(opened.fail);
    return {};
  });
  return table.find("open_url")->handler(Args("open_url", args));
}

TEST(OpenUrl, HandsOnOnlyWebAndMailAddresses) {
  struct Case {
    std::string url;
    bool opened;
  };
  const std::vector<Case> cases = {
      // Handed to the opener as they are.
      {"https://example.com/a?b=c#d", true},
      {"http://127.0.0.1:8080/", true},
      {"http://", true},
      {"mailto:someone@example.com?subject=Hi", true},
      {"https://example.com/a b;touch /tmp/x", true},
      // Refused: other schemes, capitals, no scheme.
      {"HTTPS://example.com", false},
      {"Mailto:a@b.c", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"larkspur://connect?app=x", false},
      {"//example.com", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A new recorder for each case keeps addresses from earlier cases out of the comparison.
    Opened opened;
    auto answer = open_url(opened, Json{{"url", c.url}});
    if (c.opened) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_TRUE(answer->is_null());
      // One element, equal to the input: the opener ran once and got the address unchanged, spaces
      // and semicolon included.
      EXPECT_EQ(opened.urls, std::vector<std::string>{c.url});
    } else {
      ASSERT_FALSE(answer);
      // The refusal repeats the address as given, so for the empty one the text ends right after
      // "open ".
      EXPECT_EQ(answer.error(), "refusing to open " + c.url);
      EXPECT_TRUE(opened.urls.empty());
    }
  }
}

TEST(OpenUrl, SaysWhyTheOpenerFailed) {
  Opened opened{.urls = {},
                .fail = "Failed to execute child process “nosuch” (No such file or directory)"};
  auto answer = open_url(opened, Json{{"url", "https://example.com"}});
  ASSERT_FALSE(answer);
  // The command adds only the "open: " prefix; the rest is the opener's own text.
  EXPECT_EQ(answer.error(),
            "open: Failed to execute child process “nosuch” (No such file or directory)");
}

TEST(OpenUrl, NeedsItsUrl) {
  Opened opened;
  // A missing key differs from an empty url, which reaches the scheme check and is refused there.
  auto answer = open_url(opened, Json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "command open_url missing required key url");
}

}  // namespace
}  // namespace larkspur::app
