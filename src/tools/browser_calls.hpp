#pragma once
// The client-call path of browser.fetch and browser.screenshot. The browser itself lives with the
// process tools; this side judges its one-time install as the call kind browser.install, finds the
// Hub's page base and runs the driver on the blocking pool.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/call_outcome.hpp"
#include "tools/tool_runner.hpp"

namespace larkspur::tools {

namespace fs = std::filesystem;

struct ClientCall;
struct ClientCallServices;

// What the browser path needs of the browser. Without `run`, the browser kinds answer that they
// are not available.
struct BrowserService {
  std::function<bool(const fs::path& folder)> is_installed;
  std::function<std::string()> install_consent_text;
  // The Hub's address from the settings, as stored; none when no Hub is set.
  std::function<std::optional<std::string>()> hub_url;
  // Installs when needed and runs one request; blocking.
  std::function<CallOutcome(const fs::path& folder, std::string_view kind, const Json& args,
                            const std::vector<std::string>& prefixes, const OutputSink& sink)>
      run;
};

// The prefix of the Hub's pages, "{hub}/p/" with the address trimmed and without its trailing
// slashes; none without an address.
std::optional<std::string> hub_page_base(const std::optional<std::string>& hub_url);

// A browser call. `folder` is the workspace's registered folder, none when the id is not
// registered (the browser's folder then stands in for the verdict). Error texts reject the invoke.
std::expected<Json, std::string> browser_call(const ClientCall& call,
                                              const ClientCallServices& services,
                                              const std::optional<fs::path>& folder);

}  // namespace larkspur::tools
