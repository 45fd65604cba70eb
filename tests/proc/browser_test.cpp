/*
 * Runs the browser's install and its driver against shell stubs, so no real uv, Python, Playwright
 * or page is needed. The fixture points BrowserOptions at those stubs under a temporary folder.
 * Tests then steer them through control files in the browser folder and judge the result by the
 * returned value, by stub.log and by the files left behind. Control files, the log and changed
 * options last until the test changes them, so the steps within a test build on one another and
 * their order matters. The final test needs no fixture: it hands answer texts straight to
 * read_browser_answer.
 */
#include "proc/browser.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/digest.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using tools::CallOutcome;
using Json = nlohmann::json;

// Stands in for uv, Python 3 and the environment's interpreter: it logs each run to "stub.log"
// in its working folder (the browser folder) and does what the real step would leave behind. Its
// behaviour comes from files there: "fail-{step}" makes a step print three lines and exit 1,
// "slow-{step}" makes it sleep; a driver run copies its request to "seen-request.json", prints
// "stub-stderr" to standard error, answers with "stub-answer", sleeps "stub-sleep" seconds and
// exits with "stub-exit".
constexpr std::string_view kStub = R"sh(#!/bin/sh
echo "$(basename "$0") $*" >> stub.log
step=
case "$1 $2" in
  "-m venv") step=venv; dir=$3 ;;
  "venv --quiet") step=venv; dir=$3 ;;
  "pip install"|"-m pip") step=pip ;;
  "-m playwright") step=playwright ;;
esac
if [ -n "$step" ]; then
  if [ -f "fail-$step" ]; then echo one; echo two; echo three >&2; exit 1; fi
  [ -f "slow-$step" ] && sleep 30
  if [ "$step" = venv ]; then mkdir -p "$dir/bin" && cp "$0" "$dir/bin/python"; fi
  exit 0
fi
if [ "$1" = -I ]; then
  cp "$3" seen-request.json
  [ -f stub-stderr ] && cat stub-stderr >&2
  [ -f stub-answer ] && cat stub-answer > "$4"
  [ -f stub-sleep ] && sleep "$(cat stub-sleep)"
  [ -f stub-exit ] && exit "$(cat stub-exit)"
  exit 0
fi
echo "unexpected: $*" >&2
exit 2
)sh";

// Writes the URL's content given as its file name to the -o path.
constexpr std::string_view kFakeCurl = R"sh(#!/bin/sh
echo "curl $*" >> stub.log
out=
while [ $# -gt 1 ]; do
  if [ "$1" = -o ]; then out=$2; fi
  shift
done
cp "$(dirname "$0")/archive.tar.gz" "$out"
)sh";

// Each test gets a new tree: tools/ for the stub interpreter, home/ as the user's home and
// config/browser as the browser folder. The constructor leaves that last folder uncreated, so a
// test that puts control files before its first install creates it first, directly or through
// mark_installed.
class Browser : public ::testing::Test {
 protected:
  Browser() {
    // Resolving links in the temporary folder's own path keeps root_ in the form a program would
    // print after resolving its paths; log() depends on that text matching.
    root_ = fs::canonical(dir_.path());
    fs::create_directories(root_ / "tools");
    fs::create_directories(root_ / "home");
    install_stub(root_ / "tools" / "python3", kStub);
    // An empty path and a home without uv keep the host's own tools out of the search. With these
    // defaults an install goes through the stub python3, and a test that wants uv has to put a
    // stub in place itself.
    options_.home = root_ / "home";
    options_.uv_folders = {"~/.local/bin"};
    options_.pythons = {root_ / "tools" / "python3"};
    options_.path = "";
    options_.spawn.exit_grace = std::chrono::milliseconds(100);
  }
  // The stubs are started as programs, so the owner's execute permission has to be set after the
  // write.
  static void install_stub(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    test::write_file(path, text);
    fs::permissions(path, fs::perms::owner_all);
  }
  fs::path folder() const { return root_ / "config" / "browser"; }
  // Fakes a finished install with the two things browser_is_installed asks for. The interpreter is
  // the stub, so a driver run ends up in its -I branch. The version here must follow the expected
  // Playwright version; otherwise drive would start an install first and log extra runs.
  void mark_installed() {
    fs::create_directories(folder() / "venv" / "bin");
    install_stub(browser_interpreter(folder()), kStub);
    test::write_file(folder() / "installed.json", R"({"at":1,"playwright":"1.55.0"})");
  }
  // For the fail- and slow- files an empty text is enough, since the stub checks just that they
  // exist.
  void put(std::string_view name, std::string_view text) {
    test::write_file(folder() / name, text);
  }
  // Gives the stub runs so far, oldest first, with the temporary folder's name taken out so that
  // tests can compare whole lines. No log file means that nothing ran, which gives an empty list.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    if (!fs::exists(folder() / "stub.log")) return lines;
    std::string text = test::read_file(folder() / "stub.log");
    std::string folder_text = folder().string();
    // Searching from the start each time still ends, because the "B" put in can't contain the
    // longer folder path. A line such as "python3 -m venv {folder}/venv" becomes "python3 -m venv
    // B/venv".
    for (std::size_t at; (at = text.find(folder_text)) != std::string::npos;)
      text.replace(at, folder_text.size(), "B");
    std::size_t start = 0;
    // A line counts once its newline is there; a last piece without one is left out.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
  // Keeps standard output and drops the rest. The text gathers in shown_ across all installs of a
  // test, and the returned function holds this, so it must not outlive the fixture.
  OutputSink sink() {
    return [this](std::string_view stream, std::string_view text) {
      if (stream == "stdout") shown_ += text;
    };
  }
  // Reads options_ at the time of the call, so a test can change a limit between two runs.
  CallOutcome drive(std::string_view kind, Json args, std::vector<std::string> prefixes = {}) {
    return run_browser_driver(folder(), kind, args, prefixes, sink(), options_);
  }

  test::TempDir dir_;
  fs::path root_;
  BrowserOptions options_;
  std::string shown_;
};

// Both halves are needed: a marker that is a JSON object with the expected version, and an
// interpreter at its place. The last case links to a target that doesn't exist and still counts as
// installed, which a check that follows links would deny.
TEST_F(Browser, IsInstalledOnlyWithItsMarkerAndInterpreter) {
  struct Case {
    const char* what;
    const char* marker;  // nullptr: none
    bool interpreter;
    bool installed;
  } cases[] = {
      {"nothing there", nullptr, false, false},
      {"no interpreter", R"({"at":1,"playwright":"1.55.0"})", false, false},
      {"another version", R"({"at":1,"playwright":"1.54.0"})", true, false},
      {"not JSON", "1.55.0", true, false},
      {"not an object", R"(["1.55.0"])", true, false},
      {"installed", R"({"at":1,"playwright":"1.55.0"})", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the folder drops the previous case's marker and link; a link left over would make
    // create_symlink throw.
    fs::remove_all(folder());
    fs::create_directories(folder() / "venv" / "bin");
    if (c.marker) put("installed.json", c.marker);
    // The interpreter is looked at without following its link.
    if (c.interpreter) fs::create_symlink("/nonexistent/python3", browser_interpreter(folder()));
    EXPECT_EQ(browser_is_installed(folder()), c.installed);
  }
}

TEST_F(Browser, FindsUvBeforePythonInItsOrder) {
  fs::path local_uv = root_ / "home" / ".local" / "bin" / "uv";
  fs::path path_uv = root_ / "p2" / "uv";
  install_stub(path_uv, kStub);
  fs::create_directories(root_ / "p1" / "uv");  // a folder named uv is no uv
  // The search path reads "p1::p2". The folder named uv in p1 and the empty entry between the
  // colons must both be passed over for the search to reach p2/uv.
  options_.path = (root_ / "p1").string() + "::" + (root_ / "p2").string();
  EXPECT_EQ(find_uv_or_python(options_), (Installer{Installer::Kind::uv, path_uv}));
  // With a uv in both places, the one from uv_folders wins over the one on the search path.
  install_stub(local_uv, kStub);
  EXPECT_EQ(find_uv_or_python(options_), (Installer{Installer::Kind::uv, local_uv}));
  options_.home.reset();  // "~/" folders need a home folder
  EXPECT_EQ(find_uv_or_python(options_), (Installer{Installer::Kind::uv, path_uv}));

  // With home and path both unset no uv can be found, so the Python list decides. It is tried in
  // order, and the missing first entry is skipped.
  options_.path.reset();
  options_.pythons = {root_ / "missing" / "python3", root_ / "tools" / "python3"};
  EXPECT_EQ(find_uv_or_python(options_),
            (Installer{Installer::Kind::python, root_ / "tools" / "python3"}));
  options_.pythons = {root_ / "missing" / "python3"};
  EXPECT_EQ(find_uv_or_python(options_), std::nullopt);
}

// The text is the plain one while Python is there, and also when neither tool exists but no digest
// is known for the architecture. Adding a digest for x86_64 is what brings in the sentence about
// fetching uv.
TEST_F(Browser, ConsentTextNamesTheDownloadOnlyWhenOneWillHappen) {
  const std::string base =
      "install Larkspur's browser (Playwright 1.55.0 and headless Chromium, about 150 MB, once)";
  EXPECT_EQ(browser_install_consent_text(options_), base);
  options_.pythons.clear();
  options_.architecture = "x86_64";
  EXPECT_EQ(browser_install_consent_text(options_), base);
  options_.uv_digests["x86_64"] = std::string(64, '0');
  EXPECT_EQ(browser_install_consent_text(options_),
            base +
                ", first fetching uv 0.12.22 from GitHub (about 20 MB, with the Python it brings): "
                "this computer has neither uv nor Python 3");
}

TEST_F(Browser, InstallsWithPythonOnceAndAgainAfterAVersionChange) {
  ASSERT_TRUE(install_browser(folder(), sink(), options_));
  const std::string python = (root_ / "tools" / "python3").string();
  // The program names show who runs what: the system's python3 makes the environment, and the
  // environment's own python, a copy of the stub, does the other two steps.
  const std::vector<std::string> steps = {"python3 -m venv B/venv",
                                          "python -m pip install --quiet playwright==1.55.0",
                                          "python -m playwright install --only-shell chromium"};
  EXPECT_EQ(log(), steps);
  EXPECT_NE(shown_.find("$ " + python + " -m venv " + (folder() / "venv").string() + "\n"),
            std::string::npos)
      << shown_;
  Json marker = Json::parse(test::read_file(folder() / "installed.json"));
  EXPECT_EQ(marker["playwright"], "1.55.0");
  // The bound is a moment in September 2020 when read as Unix seconds, so a made-up value such as
  // the 1 in the hand-written markers would fail.
  EXPECT_GT(marker["at"].get<std::int64_t>(), 1'600'000'000);
  EXPECT_TRUE(browser_is_installed(folder()));

  // Installed: nothing runs.
  ASSERT_TRUE(install_browser(folder(), sink(), options_));
  EXPECT_EQ(log().size(), 3u);

  // Another version: the old environment goes and everything runs again.
  put("installed.json", R"({"at":1,"playwright":"1.40.0"})");
  // The stub's venv step merely adds to an existing folder, so this file can disappear only if the
  // installer removes the old environment itself. stub.log lies outside venv and survives, which
  // is why the count goes from 3 to 6.
  test::write_file(folder() / "venv" / "old-file", "x");
  ASSERT_TRUE(install_browser(folder(), sink(), options_));
  EXPECT_FALSE(fs::exists(folder() / "venv" / "old-file"));
  EXPECT_EQ(log().size(), 6u);
}

// The stub python3 is still on offer here, so the log also proves that uv is preferred. uv makes
// the environment and installs the package, while the browser download still runs through the
// environment's python.
TEST_F(Browser, InstallsWithUv) {
  install_stub(root_ / "home" / ".local" / "bin" / "uv", kStub);
  ASSERT_TRUE(install_browser(folder(), sink(), options_));
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "uv venv --quiet B/venv",
                       "uv pip install --quiet --python B/venv/bin/python playwright==1.55.0",
                       "python -m playwright install --only-shell chromium"}));
}

TEST_F(Browser, AFailedOrSlowStepEndsTheInstallUnmarked) {
  fs::create_directories(folder());
  put("fail-pip", "");
  auto failed = install_browser(folder(), sink(), options_);
  ASSERT_FALSE(failed);
  // The stub writes "one" and "two" to standard output and "three" to standard error. The message
  // draws on both streams and puts the latest line first.
  EXPECT_EQ(failed.error(), "the browser's install failed at `" +
                                browser_interpreter(folder()).string() +
                                " -m pip install` (exit code Some(1)): three | two | one");
  EXPECT_FALSE(fs::exists(folder() / "installed.json"));

  fs::remove(folder() / "fail-pip");
  put("slow-playwright", "");
  // Each step gets what is left of the whole install's time, but never less than its floor.
  options_.install_limit = std::chrono::seconds(1);
  // At most 1 s is left for the step, which is below the floor, so the step gets 2 s. That is the
  // figure in the message, and the stub's 30 s sleep is sure to exceed it.
  options_.step_floor = std::chrono::seconds(2);
  auto slow = install_browser(folder(), sink(), options_);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "the browser's install took over 2 s at `" +
                              browser_interpreter(folder()).string() + " -m playwright install`");
  // The environment's interpreter exists by now, but the marker doesn't, so a half-finished
  // install isn't taken for a complete one.
  EXPECT_FALSE(browser_is_installed(folder()));

  options_.pythons = {root_ / "tools" / "no-such-python"};
  options_.architecture = "riscv64";
  auto none = install_browser(folder(), sink(), options_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "the browser needs uv or Python 3 to install, and this computer (riscv64) has neither: "
            "install uv (curl -LsSf https://astral.sh/uv/install.sh | sh) and try again");
}

// Takes the route for a computer without uv or Python: fetch the archive, compare its digest,
// unpack it and install with the uv inside. The wrong digest comes first, to show that nothing
// from the archive runs before the check.
TEST_F(Browser, DownloadsUvOnlyWhenItsChecksumMatches) {
  // An archive as the release would hold it, with the stub as its uv.
  fs::path pack = root_ / "pack" / "uv-x86_64-unknown-linux-gnu";
  install_stub(pack / "uv", kStub);
  ASSERT_EQ(std::system(("/usr/bin/tar -czf '" + (root_ / "tools" / "archive.tar.gz").string() +
                         "' -C '" + (root_ / "pack").string() + "' uv-x86_64-unknown-linux-gnu")
                            .c_str()),
            0);
  // The fake curl copies archive.tar.gz from its own folder, so both have to sit in tools/.
  install_stub(root_ / "tools" / "curl", kFakeCurl);
  std::string digest = store::sha256_hex(test::read_file(root_ / "tools" / "archive.tar.gz"));
  options_.pythons.clear();
  options_.architecture = "x86_64";
  options_.curl = root_ / "tools" / "curl";
  options_.uv_downloads = "https://downloads.example/uv";

  std::string wrong = digest;
  // Changing one hex digit to a different one keeps the length and form valid, so only the
  // comparison itself can refuse the archive.
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  options_.uv_digests["x86_64"] = wrong;
  auto refused = install_browser(folder(), sink(), options_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "uv 0.12.22 as downloaded didn't match its checksum: not used");
  EXPECT_FALSE(fs::exists(folder() / "uv"));
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "curl --proto =https --tlsv1.2 -fsSL -o B/uv/uv.tar.gz "
                       "https://downloads.example/uv/0.12.22/uv-x86_64-unknown-linux-gnu.tar.gz"}));

  options_.uv_digests["x86_64"] = digest;
  ASSERT_TRUE(install_browser(folder(), sink(), options_));
  std::vector<std::string> runs = log();
  // One run is left from the refused try. The second adds curl, uv venv, uv pip and playwright,
  // which makes 5 and puts uv venv at index 2.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[2], "uv venv --quiet B/venv");
  EXPECT_TRUE(browser_is_installed(folder()));
}

TEST_F(Browser, WritesTheDriverAndItsRequestAndReadsTheAnswer) {
  mark_installed();
  // The blank lines ahead of the JSON must be skipped for the answer to be found.
  put("stub-answer", "\n  \n{\"ok\": true, \"value\": {\"title\": \"T\"}}\n");
  CallOutcome out =
      drive("browser.fetch", {{"url", "https://example.com"}, {"action", "screenshot"}},
            {"https://hub.example/p/"});
  ASSERT_TRUE(out.is_ok()) << out.message;
  EXPECT_EQ(out.value, (Json{{"title", "T"}}));
  // The kind decides the action, not the arguments; the prefixes always go along.
  EXPECT_EQ(Json::parse(test::read_file(folder() / "seen-request.json")),
            (Json{{"action", "fetch"},
                  {"prefixes", {"https://hub.example/p/"}},
                  {"url", "https://example.com"}}));
  EXPECT_EQ(test::read_file(folder() / "browser_driver.py"), kBrowserDriverProgram);
  // Ties the program built into the code to its source file, so that a change to one without the
  // other fails here.
  EXPECT_EQ(kBrowserDriverProgram, test::read_file(LARKSPUR_BROWSER_DRIVER_SOURCE));
  std::vector<std::string> runs = log();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].starts_with("python -I B/browser_driver.py B/request-")) << runs[0];
  // The request and answer files must be gone after the run; the request can still be examined
  // because the stub copied it to seen-request.json.
  for (const auto& entry : fs::directory_iterator(folder())) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("request-") || name.starts_with("answer-")) << name;
  }

  // A driver with one byte changed is written again; arguments that are no object are dropped.
  std::string changed(kBrowserDriverProgram);
  // Flipping one bit keeps the length the same, so a check of the size alone would miss the
  // change.
  changed[100] ^= 1;
  put("browser_driver.py", changed);
  ASSERT_TRUE(drive("browser.screenshot", Json::array({1})).is_ok());
  EXPECT_EQ(test::read_file(folder() / "browser_driver.py"), kBrowserDriverProgram);
  EXPECT_EQ(Json::parse(test::read_file(folder() / "seen-request.json")),
            (Json{{"action", "screenshot"}, {"prefixes", Json::array()}}));
}

TEST_F(Browser, ADriverThatSaysNothingOrTakesTooLongFails) {
  mark_installed();
  // Four lines go in and three come out, newest first: "Traceback: boom", "c", "b". The "a" is
  // cut.
  put("stub-stderr", "a\nb\nc\nTraceback: boom\n");
  put("stub-exit", "3");
  CallOutcome silent = drive("browser.fetch", {{"url", "https://example.com"}});
  EXPECT_EQ(silent.kind, CallOutcome::Kind::failed);
  EXPECT_EQ(silent.message,
            "the browser gave no answer (exit code Some(3)): Traceback: boom | c | b");

  // stub-stderr and stub-exit are still in place, yet the message carries neither: they are quoted
  // when the driver wrote nothing, not when it wrote something unreadable.
  put("stub-answer", "not json\n");
  EXPECT_EQ(drive("browser.fetch", {{"url", "x"}}).message, "the browser gave no answer");

  // The stub writes its answer before it sleeps, so the run that goes over the limit has an answer
  // file, and the time limit still decides the message.
  put("stub-sleep", "30");
  options_.driver_limit = std::chrono::seconds(1);
  CallOutcome slow = drive("browser.fetch", {{"url", "https://example.com"}});
  EXPECT_EQ(slow.message, "the page took over 1 s: try it again, or a lighter page");
  for (const auto& entry : fs::directory_iterator(folder()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("request-"));

  // An install that fails is the run's answer, and no driver runs.
  fs::remove(folder() / "installed.json");
  put("fail-venv", "");
  // Starting a new log makes the final count cover this call alone: one failed venv step, with no
  // later step and no driver run.
  fs::remove(folder() / "stub.log");
  CallOutcome unmade = drive("browser.fetch", {{"url", "https://example.com"}});
  EXPECT_EQ(unmade.kind, CallOutcome::Kind::failed);
  EXPECT_TRUE(unmade.message.starts_with("the browser's install failed at `")) << unmade.message;
  EXPECT_EQ(log().size(), 1u);
}

TEST(ReadBrowserAnswer, LimitsAndErrors) {
  // The size counts the characters of data, the figure the image limit applies to: 320000 passes
  // and 320001 doesn't.
  auto image = [](std::size_t bytes) {
    return Json{{"data", std::string(bytes, 'A')}, {"mime", "image/jpeg"}};
  };
  // dump() without an indent writes a single line, which the reader relies on: it takes the first
  // line that isn't blank and ignores what follows.
  auto ok = [](Json value) { return Json{{"ok", true}, {"value", std::move(value)}}.dump(); };
  // {"text": "..."} measures 12 more than its text.
  const std::string fits(16000 - 12, 'x'), too_long(16001 - 12, 'x');
  // The 12 includes a space after the colon, which dump() doesn't write. So 15988 + 12 = 16000
  // just fits and 15989 + 12 = 16001 doesn't, though its compact form has 16000 characters. Image
  // data stays out of this sum, as the case with three full images shows.
  struct Case {
    const char* what;
    std::string text;
    CallOutcome::Kind kind;
    std::string message;
  } cases[] = {
      {"three full images and a short text",
       ok({{"images", {image(320000), image(320000), image(320000)}}, {"text", "t"}}),
       CallOutcome::Kind::value, ""},
      {"four images", ok({{"images", {image(1), image(1), image(1), image(1)}}}),
       CallOutcome::Kind::failed, "the screenshot was too large to send: ask for less"},
      {"an image too large", ok({{"images", {image(320001)}}}), CallOutcome::Kind::failed,
       "the screenshot was too large to send: ask for less"},
      {"a value at the limit", ok({{"text", fits}}), CallOutcome::Kind::value, ""},
      {"a value past the limit", ok({{"text", too_long}}), CallOutcome::Kind::failed,
       "the result was too large to send: ask for less"},
      {"no value", R"({"ok": true})", CallOutcome::Kind::value, ""},
      {"refused", R"({"ok": false, "error": "refused: 10.0.0.1 is on a private network"})",
       CallOutcome::Kind::refused, "10.0.0.1 is on a private network"},
      {"no error", R"({"ok": false})", CallOutcome::Kind::failed, "the browser failed"},
      {"ok not true", R"({"ok": "true", "value": 1})", CallOutcome::Kind::failed,
       "the browser failed"},
      {"a long error", Json{{"ok", false}, {"error", std::string(600, 'e')}}.dump(),
       CallOutcome::Kind::failed, std::string(500, 'e')},
      {"blank lines first", "\n \r\n" + ok({{"n", 1}}) + "\r\nrest", CallOutcome::Kind::value, ""},
      {"not JSON", "{\"ok\": true", CallOutcome::Kind::failed, "the browser gave no answer"},
      {"nothing", " \n\n", CallOutcome::Kind::failed, "the browser gave no answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallOutcome out = read_browser_answer(c.text);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.message, c.message);
  }
  // The table compares kind and message but not the value, so these two lines cover it: a missing
  // value becomes an empty object, and a given one comes through unchanged.
  EXPECT_EQ(read_browser_answer(R"({"ok": true})").value, Json::object());
  EXPECT_EQ(read_browser_answer(ok({{"n", 1}})).value, (Json{{"n", 1}}));
}

}  // namespace
}  // namespace larkspur::proc
