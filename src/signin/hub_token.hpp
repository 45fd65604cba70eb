#pragma once
// The Hub token: kept in the credential store (never in a file), with one process-wide copy so
// that Hub-bound commands don't each ask the store.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/credential_store.hpp"

namespace larkspur::signin {

inline constexpr std::string_view kCredentialService = "larkspur";
inline constexpr std::string_view kHubTokenAccount = "hub-token";

// Every failing write or delete reads "keyring: {the store's text}".
class HubTokenCache {
 public:
  explicit HubTokenCache(std::shared_ptr<os::CredentialStore> store) : store_(std::move(store)) {}

  // The token, or nullopt when none is stored or the store can't be asked. Only a definite
  // "no such item" is remembered; after a store failure the next call asks again. The first
  // call holds the lock while it asks, so concurrent callers share that one answer.
  std::optional<std::string> read();

  // The same read, telling a store failure ("keyring: ...") apart from no token.
  std::expected<std::optional<std::string>, std::string> lookup();

  // Stores the token as given. A failure leaves the cached value as it was.
  std::expected<void, std::string> store(std::string_view token);

  // Deletes the item; a missing item is success. After a failure the next read asks the store.
  std::expected<void, std::string> remove();

 private:
  enum class State { not_loaded, no_token, token };

  std::shared_ptr<os::CredentialStore> store_;
  // Held by a write or delete from its keyring call until the cache says the same, so two of
  // them never leave the cache and the keyring disagreeing. Readers don't wait on it.
  std::mutex write_mutex_;
  std::mutex mutex_;  // guards state_ and token_; taken after write_mutex_
  State state_ = State::not_loaded;
  std::string token_;
};

// The process's cache over the Secret Service.
HubTokenCache& hub_token_cache();

}  // namespace larkspur::signin
