/*
 * Answers a browser call: it settles the one-time install first, then runs the browser on the
 * blocking pool and waits. Refusals by the browser itself come back as an ordinary answer, while
 * policy refusals and pool errors come back as the error text.
 */
#include "tools/browser_calls.hpp"

#include "policy/gate.hpp"
#include "policy/workspace_calls.hpp"
#include "tools/client_calls.hpp"
#include "tools/tool_text.hpp"

namespace larkspur::tools {

std::optional<std::string> hub_page_base(const std::optional<std::string>& hub_url) {
  if (!hub_url) return std::nullopt;
  std::string_view base = trim_white(*hub_url);
  // Every trailing slash goes, so " host// " becomes "host/p/", and an address of slashes alone
  // counts as none.
  while (base.ends_with('/'))
    base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  return std::string(base) + "/p/";
}

std::expected<Json, std::string> browser_call(const ClientCall& call,
                                              const ClientCallServices& services,
                                              const std::optional<fs::path>& folder) {
  const BrowserService& browser = services.browser;
  if (!browser.run)
    return tool_answer(CallOutcome::refused("not available yet in this app version"));
  auto data = services.places.config_dir();
  if (!data) return std::unexpected(data.error());
  fs::path browser_folder = *data / "browser";

  // A missing is_installed counts as not installed, so the user's consent is sought rather than
  // skipped.
  if (!browser.is_installed || !browser.is_installed(browser_folder)) {
    std::string text = browser.install_consent_text ? browser.install_consent_text() : "";
    policy::ClientCallRequest request{call.workspace_id, call.session_id, "browser.install",
                                      Json{{"command", text}}, call.consent};
    policy::WorkspaceCallContext context;
    context.places = &services.places;
    context.folder = folder.value_or(browser_folder);
    context.check = false;
    context.check_probe = services.check_probe;
    context.memory = services.memory;
    context.lock = services.lock;
    policy::Verdict verdict = policy::decide_workspace_call(request, context);
    if (const auto* refused = std::get_if<policy::Refused>(&verdict))
      return std::unexpected(refused->text);
    // An answer ends the call here, and a question goes through the gate below. With any other
    // verdict, control falls through to the run.
    if (const auto* answered = std::get_if<policy::Answered>(&verdict)) return answered->result;
    if (const auto* ask = std::get_if<policy::Ask>(&verdict))
      return policy::run_gate_merging_value(
          *ask, Json{{"for", "browser.install"},
                     {"command", text},
                     {"message", text + ": waiting for the user's yes"}});
  }

  std::vector<std::string> prefixes;
  if (auto base = hub_page_base(browser.hub_url ? browser.hub_url() : std::nullopt))
    prefixes.push_back(std::move(*base));
  OutputSink sink = channel_sink(call.output);
  // The job captures locals by reference, which holds because run returns only after the job has
  // ended or was never queued.
  auto outcome = services.pool->run([&] {
    return tool_answer(browser.run(browser_folder, call.kind, call.args, prefixes, sink));
  });
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(*outcome);
}

}  // namespace larkspur::tools
