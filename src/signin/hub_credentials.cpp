/*
 * Reads and changes the settings file and the keyring token under one mutex, so that a client
 * isn't built from a half-made change. Public methods take the lock and share load_locked() for
 * reading; calling load() from inside them would lock the same mutex twice. The lock ends with
 * each method, so a returned client is used without it.
 */
#include "signin/hub_credentials.hpp"

#include "store/home.hpp"

namespace larkspur::signin {

std::expected<fs::path, std::string> default_settings_folder() {
  return store::app_config_dir();
}

std::optional<fs::path> legacy_settings_folder() {
  store::Home home = store::app_home_dir();
  if (!home.home) return std::nullopt;
  return fs::path(*home.home);
}

std::expected<std::optional<Settings>, std::string> HubCredentials::load_locked() {
  auto folder = folder_();
  if (!folder) return std::unexpected(folder.error());
  if (auto settings = load_settings_file(*folder)) return settings;
  std::error_code ec;
  // symlink_status doesn't follow links, so even a dangling link counts as present. A file that is
  // there but can't be used gives "not configured" and doesn't bring the legacy address back.
  const bool missing = !fs::exists(fs::symlink_status(*folder / kSettingsFileName, ec));
  auto legacy = legacy_ ? legacy_() : std::nullopt;
  if (!missing || !legacy || *legacy == *folder) return std::optional<Settings>();
  auto settings = load_settings_file(*legacy);
  // Kept in the folder's own file from now on; should that fail, the next call reads it again.
  if (settings) (void)save_settings_file(*folder, *settings);
  return settings;
}

std::expected<std::optional<Settings>, std::string> HubCredentials::load() {
  std::lock_guard lock(pair_mutex_);
  return load_locked();
}

std::expected<hub::HubClient, std::string> HubCredentials::client_from_settings() {
  std::lock_guard lock(pair_mutex_);
  auto settings = load_locked();
  if (!settings) return std::unexpected(settings.error());
  if (!*settings) return std::unexpected(std::string("settings: not configured"));
  // read() gives nullopt for a keyring failure too, so both cases end in this text.
  auto token = tokens_.read();
  if (!token) return std::unexpected(std::string("settings: no token in the keyring"));
  return client_for((*settings)->hub_url, *token);
}

std::expected<void, std::string> HubCredentials::save(std::string_view hub_url,
                                                      std::string_view token) {
  std::lock_guard lock(pair_mutex_);
  auto folder = folder_();
  if (!folder) return std::unexpected(folder.error());
  // The token that goes with the current address, to put back if the address can't change.
  auto previous = tokens_.lookup();
  // Without knowing the old token there would be nothing to put back, so this fails before
  // anything is written.
  if (!previous) return std::unexpected(previous.error());
  if (auto stored = tokens_.store(token); !stored) return stored;
  auto saved = save_settings_file(*folder, Settings{std::string(hub_url)});
  if (saved) return {};
  // When there was no token before, undoing means removing the new one.
  auto restored = *previous ? tokens_.store(**previous) : tokens_.remove();
  // Can't put the old one back: no token at all is still better than one beside the wrong Hub.
  if (!restored) (void)tokens_.remove();
  // The caller gets the settings file's error, whether or not the old token could be restored.
  return saved;
}

std::expected<bool, std::string> HubCredentials::replace_token(std::string_view hub_url,
                                                               std::string_view token) {
  std::lock_guard lock(pair_mutex_);
  auto settings = load_locked();
  if (!settings) return std::unexpected(settings.error());
  // Both addresses pass through HubClient::base(), because the file keeps the address as typed
  // while refresh_token() hands in a base() already.
  if (!*settings ||
      hub::HubClient((*settings)->hub_url, "").base() != hub::HubClient(hub_url, "").base())
    return false;
  if (auto stored = tokens_.store(token); !stored) return std::unexpected(stored.error());
  return true;
}

std::expected<void, std::string> HubCredentials::remove_token() {
  std::lock_guard lock(pair_mutex_);
  return tokens_.remove();
}

HubCredentials& hub_credentials() {
  // The token cache is complete before this object is, so at exit it is destroyed after the
  // credentials that refer to it.
  static HubCredentials credentials(default_settings_folder, hub_token_cache(), {},
                                    legacy_settings_folder);
  return credentials;
}

std::expected<hub::HubClient, std::string> hub_client_from_settings() {
  return hub_credentials().client_from_settings();
}

}  // namespace larkspur::signin
