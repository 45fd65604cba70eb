#include "signin/hub_credentials.hpp"

#include "store/home.hpp"

namespace larkspur::signin {

std::expected<fs::path, std::string> default_settings_folder() {
  store::Home home = store::app_home_dir();
  if (!home.home) return std::unexpected("no home folder: neither LARKSPUR_HOME nor HOME is set");
  return fs::path(*home.home);
}

std::expected<hub::HubClient, std::string> HubCredentials::client_from_settings() {
  std::lock_guard lock(pair_mutex_);
  auto folder = folder_();
  if (!folder) return std::unexpected(folder.error());
  auto settings = load_settings_file(*folder);
  if (!settings) return std::unexpected(std::string("settings: not configured"));
  auto token = tokens_.read();
  if (!token) return std::unexpected(std::string("settings: no token in the keyring"));
  return client_for(settings->hub_url, *token);
}

std::expected<void, std::string> HubCredentials::save(std::string_view hub_url,
                                                      std::string_view token) {
  std::lock_guard lock(pair_mutex_);
  auto folder = folder_();
  if (!folder) return std::unexpected(folder.error());
  // The token that goes with the current address, to put back if the address can't change.
  auto previous = tokens_.lookup();
  if (!previous) return std::unexpected(previous.error());
  if (auto stored = tokens_.store(token); !stored) return stored;
  auto saved = save_settings_file(*folder, Settings{std::string(hub_url)});
  if (saved) return {};
  auto restored = *previous ? tokens_.store(**previous) : tokens_.remove();
  // Can't put the old one back: no token at all is still better than one beside the wrong Hub.
  if (!restored) (void)tokens_.remove();
  return saved;
}

std::expected<bool, std::string> HubCredentials::replace_token(std::string_view hub_url,
                                                               std::string_view token) {
  std::lock_guard lock(pair_mutex_);
  auto folder = folder_();
  if (!folder) return std::unexpected(folder.error());
  auto settings = load_settings_file(*folder);
  if (!settings ||
      hub::HubClient(settings->hub_url, "").base() != hub::HubClient(hub_url, "").base())
    return false;
  if (auto stored = tokens_.store(token); !stored) return std::unexpected(stored.error());
  return true;
}

HubCredentials& hub_credentials() {
  static HubCredentials credentials(default_settings_folder, hub_token_cache());
  return credentials;
}

std::expected<hub::HubClient, std::string> hub_client_from_settings() {
  return hub_credentials().client_from_settings();
}

}  // namespace larkspur::signin
