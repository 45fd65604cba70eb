#pragma once
// The Hub address and the token as one pair: every Hub-bound command gets its client here, and
// the writers change the pair so that a token is never left beside another Hub's address.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hub/client.hpp"
#include "signin/hub_settings.hpp"
#include "signin/hub_token.hpp"

namespace larkspur::signin {

// Where settings.json lives; fails with the resolver's text.
using SettingsFolder = std::function<std::expected<fs::path, std::string>()>;

// The application configuration folder ($XDG_CONFIG_HOME/ai.velmor.larkspur). Fails with the
// resolver's text.
std::expected<fs::path, std::string> default_settings_folder();

// The program's home folder (LARKSPUR_HOME, else ~/.larkspur), where earlier versions kept the
// Hub address in the user's own settings.json; nullopt when there is none.
std::optional<fs::path> legacy_settings_folder();

class HubCredentials {
 public:
  // `legacy` names the folder whose settings.json may still hold the Hub address of an earlier
  // version; that file is only ever read.
  HubCredentials(SettingsFolder folder, HubTokenCache& tokens, hub::HubClientOptions options = {},
                 std::function<std::optional<fs::path>()> legacy = {})
      : folder_(std::move(folder)),
        legacy_(std::move(legacy)),
        tokens_(tokens),
        options_(options) {}

  std::expected<fs::path, std::string> folder() const { return folder_(); }
  HubTokenCache& tokens() { return tokens_; }

  // The saved Hub address, or nullopt when none is configured. When the folder has no
  // settings.json yet but the legacy file holds a "hub_url", that address is taken and written
  // to the folder's own file (once; the legacy file stays as it is). Fails with the resolver's
  // text.
  std::expected<std::optional<Settings>, std::string> load();

  // A client for any address, with these credentials' transport limits.
  hub::HubClient client_for(std::string_view hub_url, std::string_view token) const {
    return hub::HubClient(hub_url, token, options_);
  }

  // The client for the saved Hub with the stored token. Fails, checked in this order, with the
  // folder resolver's text, "settings: not configured" or "settings: no token in the keyring".
  std::expected<hub::HubClient, std::string> client_from_settings();

  // Makes `token` the token of `hub_url`: both are saved, or neither. The token goes to the
  // keyring first; when settings.json then can't be written the previous token is put back
  // (or removed when there was none). Fails with the resolver's text, "keyring: ..." or the
  // file's "{path}: {system error}".
  std::expected<void, std::string> save(std::string_view hub_url, std::string_view token);

  // Replaces the token of the saved Hub, but only while settings.json still names `hub_url`
  // (the address the new token came from); false when it names another Hub by now.
  std::expected<bool, std::string> replace_token(std::string_view hub_url, std::string_view token);

  // Deletes the token, never while the pair is being changed. Fails with "keyring: ...".
  std::expected<void, std::string> remove_token();

 private:
  // load() with the pair's lock held.
  std::expected<std::optional<Settings>, std::string> load_locked();

  SettingsFolder folder_;
  std::function<std::optional<fs::path>()> legacy_;
  HubTokenCache& tokens_;
  hub::HubClientOptions options_;
  // Held while the pair is read or changed, never across a Hub call.
  std::mutex pair_mutex_;
};

// The process's pair: settings.json in the configuration folder and the keyring's token.
HubCredentials& hub_credentials();

// hub_credentials().client_from_settings(), for every command that talks to the Hub.
std::expected<hub::HubClient, std::string> hub_client_from_settings();

}  // namespace larkspur::signin
