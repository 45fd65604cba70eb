/*
 * Exercises the launch log through the files it leaves: replacement of an old log, line format,
 * the time window, silence when no file can be written, and concurrent writers. Opening a log
 * writes a first "launch" line, so line counts are one more than the lines written. Time is moved
 * by shifting the log's start instead of sleeping.
 */
#include "store/launch_log.hpp"

#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur::store {
namespace {

using namespace std::chrono_literals;

// getline drops the newline and yields nothing after a final one, so the count equals the number
// of lines written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

TEST(LaunchLog, ReplacesFileAndFormatsLines) {
  test::TempDir dir;
  auto folder = dir / "Larkspur" / "Logs";
  std::filesystem::create_directories(folder);
  test::write_file(folder / "launch.log", "old content that must go\n");

  LaunchLog log;
  log.open(folder);
  log.write_line("page: boot");
  auto lines = lines_of(test::read_file(folder / "launch.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\+ {1,5}\d{1,5}ms launch)"))) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("ms page: boot"));
}

TEST(LaunchLog, PadsMillisecondsAndStopsAfterWindow) {
  test::TempDir dir;
  LaunchLog log;
  log.open(dir.path());
  log.shift_start_for_test(1234ms);
  log.write_line("a");
  // The two shifts add up to 120001 ms, which puts the next line past the window; only "launch"
  // and "a" remain.
  log.shift_start_for_test(120'001ms - 1234ms);
  log.write_line("dropped");
  auto lines = lines_of(test::read_file(dir / "launch.log"));
  ASSERT_EQ(lines.size(), 2u);
  // 1234 ms, or more on a busy machine: right-aligned in six characters after the "+".
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(R"(\+( *)(\d+)ms a)"))) << lines[1];
  // Spaces and digits together fill six places: 1234 gets two spaces in front.
  EXPECT_EQ(m[1].length() + m[2].length(), 6) << lines[1];
  EXPECT_GE(std::stoll(m[2].str()), 1234);
}

TEST(LaunchLog, SilentWithoutFolderOrBeforeOpen) {
  LaunchLog unopened;
  unopened.write_line("nothing");  // no start instant: nothing happens

  LaunchLog log;
  log.open(std::nullopt);
  log.write_line("still silent");

  test::TempDir dir;
  // Without write permission on the parent, "sub" cannot be created. Root is not held by
  // permission bits, hence the geteuid check below.
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  LaunchLog readonly;
  readonly.open(dir / "sub");  // cannot be created: the log stays silent
  readonly.write_line("x");
  if (::geteuid() != 0) {
    EXPECT_FALSE(std::filesystem::exists(dir / "sub"));
  }
}

TEST(LaunchLog, ConcurrentLinesStayWhole) {
  test::TempDir dir;
  LaunchLog log;
  log.open(dir.path());
  auto writer = [&](char c) {
    // One repeated character per thread makes any mixing of two lines visible in the body.
    for (int i = 0; i < 500; ++i)
      log.write_line(std::string(200, c));
  };
  std::jthread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  auto lines = lines_of(test::read_file(dir / "launch.log"));
  // Two writers of 500 lines each, plus the "launch" line.
  ASSERT_EQ(lines.size(), 1001u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Skips the elapsed time, which differs from line to line, by cutting after the first "ms ".
    auto body = lines[i].substr(lines[i].find("ms ") + 3);
    ASSERT_TRUE(body == std::string(200, 'a') || body == std::string(200, 'b')) << lines[i];
  }
}

TEST(LaunchLog, StepLineAcceptsOnlyPlainSteps) {
  EXPECT_EQ(launch_step_line("boot"), "page: boot");
  EXPECT_EQ(launch_step_line("a-b.c/d:e_f 9"), "page: a-b.c/d:e_f 9");
  EXPECT_EQ(launch_step_line(std::string(60, 'x')), "page: " + std::string(60, 'x'));
  // One character over the 60 accepted above, an empty step, a character outside the accepted set,
  // a non-ASCII letter, and a newline, which would split the log line.
  for (std::string bad : {std::string(61, 'x'), std::string(), std::string("a#b"),
                          std::string("caf\xC3\xA9"), std::string("a\nb")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(launch_step_line(bad));
  }
}

}  // namespace
}  // namespace larkspur::store
