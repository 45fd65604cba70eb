#pragma once
// The browser of browser.fetch and browser.screenshot: a headless Chromium driven by Playwright in
// a Python virtual environment of its own, installed once, with the user's consent, into the
// program's browser folder. Each call writes the embedded driver program there when it is missing
// or differs, writes its request into a file, runs the driver with the environment's Python and
// reads its one-line answer from another file.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "proc/shell_command.hpp"
#include "tools/browser_calls.hpp"
#include "tools/call_outcome.hpp"

namespace larkspur::proc {

inline constexpr std::string_view kPlaywrightVersion = "1.55.0";
inline constexpr std::string_view kUvVersion = "0.12.22";

// The driver program, byte for byte as it is written into the browser folder.
extern const std::string_view kBrowserDriverProgram;

struct BrowserOptions {
  std::optional<std::filesystem::path> home = default_home();
  // Where uv is looked for before the folders of `path` ("~/" needs a home folder).
  std::vector<std::string> uv_folders = {"~/.local/bin", "~/.cargo/bin", "/usr/local/bin"};
  // Python 3 interpreters, in order; the search path is not searched for Python.
  std::vector<std::filesystem::path> pythons = {"/usr/local/bin/python3", "/usr/bin/python3"};
  std::optional<std::string> path = default_path();  // the inherited PATH
  std::chrono::seconds install_limit{600};
  std::chrono::seconds step_floor{10};  // each install step gets at least this much
  std::chrono::seconds driver_limit{90};
  // uv downloads when neither uv nor Python 3 is there: the machine's architecture, and the
  // SHA-256 of the release archive for each architecture that has one.
  std::string architecture = default_architecture();
  std::map<std::string, std::string, std::less<>> uv_digests;
  std::string uv_downloads = "https://github.com/astral-sh/uv/releases/download";
  std::filesystem::path curl = "/usr/bin/curl";
  std::filesystem::path tar = "/usr/bin/tar";
  SpawnLimits spawn;

  static std::optional<std::filesystem::path> default_home();
  static std::optional<std::string> default_path();
  static std::string default_architecture();
};

// What installs the environment: uv, or a Python 3 interpreter.
struct Installer {
  enum class Kind { uv, python };
  Kind kind;
  std::filesystem::path program;
  bool operator==(const Installer&) const = default;
};

// The environment's interpreter in `folder`.
std::filesystem::path browser_interpreter(const std::filesystem::path& folder);

// True when installed.json parses and names this Playwright version, and something (a link
// counts) is at the environment's interpreter.
bool browser_is_installed(const std::filesystem::path& folder);

// The approval card's text for the install; it says when uv must be fetched first.
std::string browser_install_consent_text(const BrowserOptions& options = {});

// uv in the uv folders and then the search path (the first file wins), else the first Python 3
// that is a file, else nothing.
std::optional<Installer> find_uv_or_python(const BrowserOptions& options);

// The variables every process of the browser folder gets over the inherited ones.
EnvPairs browser_environment(const std::filesystem::path& folder, const BrowserOptions& options);

// Reports "$ {arguments}" on the sink, runs the step in the folder and streams its output.
// Fails with spawn_in_job's text, "the browser's install took over {} s at `{}`" or "the
// browser's install failed at `{}` (exit code {}): {last lines}".
std::expected<void, std::string> run_install_step(const std::vector<std::string>& arguments,
                                                  const std::filesystem::path& folder,
                                                  std::chrono::seconds limit,
                                                  const OutputSink& sink,
                                                  const BrowserOptions& options);

// Installs the environment, Playwright and its Chromium under one process-wide lock; at once when
// already installed. Fails with the step's or the folder's text; nothing is marked installed then.
std::expected<void, std::string> install_browser(const std::filesystem::path& folder,
                                                 const OutputSink& sink,
                                                 const BrowserOptions& options);

// The driver's answer line as the call's outcome: its value within the limits (16,000 characters
// without images, at most 3 images of 320,000 bytes each), a refusal for its "refused: " errors,
// or a failure.
tools::CallOutcome read_browser_answer(std::string_view text);

// Installs when needed, then runs one request of `kind` ("browser.fetch" or "browser.screenshot")
// with the call's arguments and the address prefixes that pass unchecked. Blocking.
tools::CallOutcome run_browser_driver(const std::filesystem::path& folder, std::string_view kind,
                                      const nlohmann::json& arguments,
                                      const std::vector<std::string>& prefixes,
                                      const OutputSink& sink, const BrowserOptions& options = {});

// The client-call command's browser over this module, with the Hub's address from `hub_url`.
tools::BrowserService browser_service(std::function<std::optional<std::string>()> hub_url,
                                      BrowserOptions options = {});

}  // namespace larkspur::proc
