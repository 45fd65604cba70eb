/*
 * Keeps one copy of the Hub token in front of the credential store. The first successful lookup
 * settles the state as token or no_token, and later ones are answered from memory. Writers call
 * the store under write_mutex_ and take mutex_ only afterwards to record the outcome, so lookups
 * of a loaded cache aren't held up by a keyring write.
 */
#include "signin/hub_token.hpp"

#include "store/text_file.hpp"

namespace larkspur::signin {
namespace {

constexpr std::string_view kTokenLabel = "Larkspur Hub token";

std::string keyring_error(const std::string& text) {
  return "keyring: " + text;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> HubTokenCache::lookup() {
  std::lock_guard lock(mutex_);
  if (state_ == State::not_loaded) {
    auto secret = store_->read(kCredentialService, kHubTokenAccount);
    if (!secret) return std::unexpected(keyring_error(secret.error()));
    // A secret that isn't text can't be sent as a bearer token: the same as none.
    if (*secret && store::is_valid_utf8(**secret)) {
      state_ = State::token;
      token_ = std::move(**secret);
    } else {
      state_ = State::no_token;
      token_.clear();
    }
  }
  if (state_ == State::token) return std::optional<std::string>(token_);
  return std::optional<std::string>();
}

std::optional<std::string> HubTokenCache::read() {
  auto token = lookup();
  // A store failure looks like "no token" here; callers that must tell them apart use lookup().
  if (!token) return std::nullopt;
  return std::move(*token);
}

std::expected<void, std::string> HubTokenCache::store(std::string_view token) {
  std::lock_guard writing(write_mutex_);
  if (auto written = store_->write(kCredentialService, kHubTokenAccount, kTokenLabel, token);
      !written)
    return std::unexpected(keyring_error(written.error()));
  // A lookup may have loaded the old token while the write ran; it is overwritten here.
  std::lock_guard lock(mutex_);
  state_ = State::token;
  token_.assign(token);
  return {};
}

std::expected<void, std::string> HubTokenCache::remove() {
  std::lock_guard writing(write_mutex_);
  auto removed = store_->remove(kCredentialService, kHubTokenAccount);
  std::lock_guard lock(mutex_);
  token_.clear();
  if (!removed) {
    // After a failed delete it isn't known whether the item is still there, so the cache claims
    // neither.
    state_ = State::not_loaded;
    return std::unexpected(keyring_error(removed.error()));
  }
  state_ = State::no_token;
  return {};
}

HubTokenCache& hub_token_cache() {
  static HubTokenCache cache(os::secret_service_store());
  return cache;
}

}  // namespace larkspur::signin
