/*
 * Answers the two update commands, which work together through the shared PendingUpdate.
 * check_update stores the offered manifest there under its mutex and install_update takes it out,
 * so an install needs an earlier check that found an installable update. Failures travel as text
 * and reach the command's caller as JSON strings.
 */
#include "update/commands.hpp"

#include <cstdio>
#include <fmt/format.h>

#include "hub/transport.hpp"
#include "signin/hub_settings.hpp"
#include "update/release.hpp"

namespace larkspur::update {

namespace {

using Json = nlohmann::json;

// The updater's check of the manifest endpoint: the update it offers, none (nullopt), or why it
// couldn't tell.
std::expected<std::optional<Json>, std::string> check_manifest(const UpdateServices& s,
                                                               const std::string& base,
                                                               const std::string& url) {
  // The key and the layout are tested only to learn whether an install could work at all, before
  // any request is sent. install_update reads both again.
  if (auto key = decode_public_key(s.public_key); !key) return std::unexpected(key.error());
  if (auto layout = layout_of(s.executable); !layout) return std::unexpected(layout.error());
  hub::TransportRequest request;
  request.url = url;
  request.accept = "application/json";
  auto answer = hub::perform_hub_exchange(hub::HubClient(base, "", s.client_options), request);
  if (!answer) return std::unexpected(store::client_error_display(answer.error()));
  // These two statuses mean that there is no update to offer, so they must be handled before
  // check_hub_status can treat them as errors.
  if (answer->status == 204 || answer->status == 404) return std::optional<Json>();
  if (auto error = hub::check_hub_status(answer->status, answer->final_url, answer->body))
    return std::unexpected(store::client_error_display(*error));
  // With exceptions turned off, invalid JSON becomes a discarded value that is left to
  // parse_manifest. The parsed form is dropped and the raw JSON returned, because that is what
  // stays pending.
  Json manifest = Json::parse(answer->body, nullptr, false);
  if (auto parsed = parse_manifest(manifest); !parsed) return std::unexpected(parsed.error());
  return std::optional<Json>(std::move(manifest));
}

}  // namespace

// Null covers several quiet cases: no settings loaded, no release at the Hub, or no update info
// built from it. Other failures of the release request are returned as errors.
std::expected<Json, std::string> check_update(const UpdateServices& s) {
  auto folder = s.settings_folder();
  if (!folder) return std::unexpected(folder.error());
  auto settings = signin::load_settings_file(*folder);
  if (!settings) return Json(nullptr);
  std::string base = settings->hub_url;
  // Trailing slashes are cut so that paths added to the base don't begin with a double slash.
  while (base.ends_with('/'))
    base.pop_back();

  auto release = hub::send_hub_request(hub::HubClient(base, "", s.client_options), "GET",
                                       "/releases/latest", std::nullopt);
  if (!release) {
    if (release.error().kind == store::ClientErrorKind::NotFound) return Json(nullptr);
    return std::unexpected(store::client_error_display(release.error()));
  }
  auto info = build_update_info(*release, base, s.current_version);
  if (!info) return Json(nullptr);

  auto updater = release->find(kUpdaterKey);
  // Only a JSON true starts the updater check. Otherwise the release is still reported, but
  // without "installable".
  if (updater != release->end() && *updater == Json(true)) {
    const std::string endpoint = fill_endpoint(update_endpoint(base), s.current_version);
    if (!hub::url_origin(endpoint)) return std::unexpected(fmt::format("{}: not a URL", endpoint));
    auto offered = check_manifest(s, base, endpoint);
    // A failed updater check is only logged, so the caller still hears of the release. An offer
    // counts only when its version equals the announced one, so that what was shown is what gets
    // installed.
    if (!offered) {
      std::fprintf(stderr, "larkspur: the updater could not check %s: %s\n", base.c_str(),
                   offered.error().c_str());
    } else if (*offered && (**offered)["version"] == (*info)["version"]) {
      (*info)["installable"] = true;
      std::lock_guard lock(s.pending->mutex);
      s.pending->update = std::move(**offered);
    }
  }
  // Command answers are built values: their keys go out in byte order.
  return Json(*info);
}

// Nothing running is disturbed until the new version is installed, and this process is told to
// quit only after the new one has started.
std::expected<void, std::string> install_update(const UpdateServices& s) {
  std::optional<Json> taken;
  {
    std::lock_guard lock(s.pending->mutex);
    // Taking the manifest and emptying the slot under one lock keeps two calls from installing the
    // same update. A failed attempt therefore needs a new check first.
    taken = std::exchange(s.pending->update, std::nullopt);
  }
  if (!taken) return std::unexpected(std::string("no update to install: check again"));
  auto failed = [](std::string why) {
    return std::unexpected(fmt::format("the update failed: {}", why));
  };

  auto manifest = parse_manifest(*taken);
  if (!manifest) return failed(manifest.error());
  auto key = decode_public_key(s.public_key);
  if (!key) return failed(key.error());
  auto layout = layout_of(s.executable);
  if (!layout) return failed(layout.error());

  auto package = download_package(
      hub::HubClient(manifest->url, "", s.client_options), *manifest, *key, layout->versions(),
      [&](std::uint64_t received, std::uint64_t total) {
        if (s.on_progress) s.on_progress(Json{{"received", received}, {"total", total}});
      },
      s.download);
  if (!package) return failed(package.error());
  // The downloaded package is removed whether or not the install worked, and an error in removing
  // it is ignored. `previous` is kept because restore_current needs it if the new program doesn't
  // start.
  auto previous = install_package(*layout, *package, manifest->version);
  std::error_code ec;
  fs::remove(*package, ec);
  if (!previous) return failed(previous.error());

  // Left until the install has succeeded, so a failed download doesn't end the background
  // processes.
  if (s.stop_processes) s.stop_processes();
  auto started = start_and_wait(layout->current_link() / kProgramPath, s.args, s.start_wait);
  if (!started) {
    // The program in place stays the one that starts.
    (void)restore_current(*layout, *previous);
    // Comes after the restore, so the folder is deleted only once the switch back has been
    // attempted.
    fs::remove_all(layout->versions() / manifest->version, ec);
    return failed(started.error());
  }
  if (s.quit) s.quit();
  return {};
}

// The handlers outlive this call, so they share one read-only copy of the services. `pending` is a
// plain pointer inside it and must stay valid as long as the commands can run.
void register_commands(ipc::CommandTable& table, UpdateServices services) {
  auto shared = std::make_shared<const UpdateServices>(std::move(services));
  table.add("check_update", ipc::CommandKind::async,
            [shared](const ipc::Args&) -> ipc::CommandResult {
              auto r = check_update(*shared);
              if (!r) return std::unexpected(Json(r.error()));
              return std::move(*r);
            });
  table.add("install_update", ipc::CommandKind::async,
            [shared](const ipc::Args&) -> ipc::CommandResult {
              auto r = install_update(*shared);
              if (!r) return std::unexpected(Json(r.error()));
              return Json(nullptr);
            });
}

}  // namespace larkspur::update
