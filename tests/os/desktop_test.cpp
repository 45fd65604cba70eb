// The real desktop layer, against a stand-in handler registered in a private XDG tree: what the
// handler receives shows how the program hands paths over.
#include "os/desktop.hpp"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os/browser.hpp"
#include "support/temp_dir.hpp"

namespace larkspur {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SystemDesktop : public ::testing::Test {
 protected:
  // GIO reads these folders once per process, so one tree serves every test of the suite.
  static void SetUpTestSuite() {
    root = new test::TempDir;
    const fs::path r = root->path();
    fs::create_directories(r / "data" / "applications");
    fs::create_directories(r / "config");
    fs::create_directories(r / "home");
    const fs::path handler = r / "handler";
    // Records its arguments and where its standard streams lead, one file per run.
    test::write_file(handler,
                     "#!/bin/sh\n"
                     "out=\"" +
                         (r / "runs").string() +
                         "/run.$$\"\n"
                         "mkdir -p \"" +
                         (r / "runs").string() +
                         "\"\n"
                         "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); "
                         "e=$(readlink /proc/$$/fd/2)\n"
                         "printf '%s\\n' \"$#\" \"$1\" \"$i\" \"$o\" \"$e\" > \"$out.tmp\"\n"
                         "mv \"$out.tmp\" \"$out\"\n");
    ::chmod(handler.c_str(), 0755);
    test::write_file(
        r / "data" / "applications" / "larkspur-test-handler.desktop",
        "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler.string() +
            " %f\nMimeType=text/plain;inode/directory;\nNoDisplay=true\n");
    test::write_file(
        r / "data" / "applications" / "larkspur-test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + handler.string() +
            " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n"
            "NoDisplay=true\n");
    test::write_file(r / "config" / "mimeapps.list",
                     "[Default Applications]\ntext/plain=larkspur-test-handler.desktop\n"
                     "inode/directory=larkspur-test-handler.desktop\n"
                     "x-scheme-handler/https=larkspur-test-browser.desktop\n"
                     "x-scheme-handler/mailto=larkspur-test-browser.desktop\n");
    ::setenv("XDG_DATA_HOME", (r / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (r / "config").c_str(), 1);
    ::setenv("HOME", (r / "home").c_str(), 1);
    // No file manager on this bus: reveal falls back to opening the folder.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (r / "no-bus").string()).c_str(), 1);
  }
  static void TearDownTestSuite() { delete root; }

  void SetUp() override { fs::remove_all(root->path() / "runs"); }

  // The lines one handler run wrote, waiting for it (it starts detached).
  static std::vector<std::string> next_run() {
    const fs::path runs = root->path() / "runs";
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(runs, ec)) {
        if (e.path().extension() == ".tmp") continue;
        std::vector<std::string> lines;
        std::string text = test::read_file(e.path()), line;
        for (char c : text) {
          if (c == '\n')
            lines.push_back(std::exchange(line, {}));
          else
            line += c;
        }
        return lines;
      }
    }
    return {};
  }

  static inline test::TempDir* root = nullptr;
};

TEST_F(SystemDesktop, HandsThePathAsOneArgumentWithQuietStreams) {
  const fs::path doc = root->path() / "a b; $(touch pwned) 'q'.txt";
  test::write_file(doc, "hello");
  auto r = os::system_desktop().open_uri(os::file_uri(doc));
  ASSERT_TRUE(r) << r.error();
  auto run = next_run();
  ASSERT_EQ(run.size(), 5u);
  EXPECT_EQ(run[0], "1");
  EXPECT_EQ(run[1], doc.string());
  EXPECT_EQ(run[2], "/dev/null");
  EXPECT_EQ(run[3], "/dev/null");
  EXPECT_EQ(run[4], "/dev/null");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(root->path() / "pwned"));
  // The handler was started through a child that is already waited for: nothing to reap.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SystemDesktop, RevealWithoutAFileManagerOpensTheFolder) {
  fs::create_directories(root->path() / "docs");
  test::write_file(root->path() / "docs" / "n.txt", "x");
  auto r = os::system_desktop().reveal(root->path() / "docs" / "n.txt");
  ASSERT_TRUE(r) << r.error();
  auto run = next_run();
  ASSERT_GE(run.size(), 2u);
  EXPECT_EQ(run[1], (root->path() / "docs").string());
}

// BROWSER for the length of a test; unset when `value` is null.
class BrowserVariable {
 public:
  explicit BrowserVariable(const char* value) {
    if (value)
      ::setenv("BROWSER", value, 1);
    else
      ::unsetenv("BROWSER");
  }
  ~BrowserVariable() { ::unsetenv("BROWSER"); }
};

// Children of this process that ended and were never waited for.
int zombie_children() {
  int zombies = 0;
  const std::string me = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string line = test::read_file(e.path() / "stat");
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") ++zombies;
  }
  return zombies;
}

TEST_F(SystemDesktop, BrowserGetsTheAddressAsItsOneArgumentWithQuietStreams) {
  const std::string handler = (root->path() / "handler").string();
  BrowserVariable browser(handler.c_str());
  const std::string url = "https://example.com/a b;$(touch pwned)&x='q'";
  auto r = os::open_in_browser(url, os::system_desktop());
  ASSERT_TRUE(r) << r.error();
  auto run = next_run();
  ASSERT_EQ(run.size(), 5u);
  EXPECT_EQ(run[0], "1");
  EXPECT_EQ(run[1], url);
  EXPECT_EQ(run[2], "/dev/null");
  EXPECT_EQ(run[3], "/dev/null");
  EXPECT_EQ(run[4], "/dev/null");
  EXPECT_FALSE(fs::exists("pwned"));
  // Nobody waits for the browser, yet once it ends it is reaped.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (zombie_children() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(SystemDesktop, WithoutBrowserTheSchemesDefaultHandlerOpensTheAddress) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value ? "BROWSER empty" : "BROWSER unset");
    SetUp();
    BrowserVariable browser(value);
    auto r = os::open_in_browser("mailto:someone@example.com", os::system_desktop());
    ASSERT_TRUE(r) << r.error();
    auto run = next_run();
    ASSERT_GE(run.size(), 2u);
    EXPECT_EQ(run[1], "mailto:someone@example.com");
  }
}

TEST_F(SystemDesktop, ABrowserThatCantStartFailsWithTheStartersText) {
  // The whole value is one program's name, blanks and all.
  BrowserVariable browser("larkspur-no-such-browser --new-window");
  auto r = os::open_in_browser("https://example.com", os::system_desktop());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("larkspur-no-such-browser --new-window"), std::string::npos)
      << r.error();
}

TEST_F(SystemDesktop, FailsWithTheDesktopsText) {
  auto missing = os::system_desktop().open_uri(os::file_uri(root->path() / "gone.txt"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos)
      << missing.error();
  auto unhandled = os::system_desktop().open_uri("larkspur-no-such-scheme:x");
  EXPECT_FALSE(unhandled);
}

}  // namespace
}  // namespace larkspur
