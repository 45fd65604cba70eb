#pragma once
// Secrets kept by the desktop's credential store, one item per (service, account).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace larkspur::os {

// Every call may block on the store (a D-Bus round trip, possibly an unlock prompt): call it
// from a worker thread, never from the GTK main loop. Any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The item's secret, byte for byte; nullopt when there is no such item. Fails with a text
  // when the store can't be asked.
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                      std::string_view account) = 0;

  // Creates or replaces the item. `label` is what keyring managers show for it.
  virtual std::expected<void, std::string> write(std::string_view service, std::string_view account,
                                                 std::string_view label,
                                                 std::string_view secret) = 0;

  // Removes the item; an item that isn't there is success.
  virtual std::expected<void, std::string> remove(std::string_view service,
                                                  std::string_view account) = 0;
};

// The Secret Service (gnome-keyring, KWallet's bridge, ...) over the session bus. Every way the
// service can be missing (no session bus, nothing providing org.freedesktop.secrets, no default
// collection, a locked collection) fails alike with "credential store unavailable: {reason}".
std::shared_ptr<CredentialStore> secret_service_store();

}  // namespace larkspur::os
