#pragma once
// A credential store held in memory that counts its calls and can be told to fail.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "os/credential_store.hpp"

namespace larkspur::test {

class FakeCredentialStore final : public os::CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                              std::string_view account) override {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(read_delay_ms.load()));
    std::lock_guard lock(mutex_);
    if (failing) return std::unexpected(std::string("credential store unavailable: test"));
    auto it = items_.find(key(service, account));
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  std::expected<void, std::string> write(std::string_view service, std::string_view account,
                                         std::string_view, std::string_view secret) override {
    ++writes;
    std::unique_lock lock(mutex_);
    if (failing) return std::unexpected(std::string("credential store unavailable: test"));
    items_[key(service, account)] = std::string(secret);
    lock.unlock();
    if (after_write) after_write();
    return {};
  }

  std::expected<void, std::string> remove(std::string_view service,
                                          std::string_view account) override {
    ++removes;
    std::lock_guard lock(mutex_);
    if (failing) return std::unexpected(std::string("credential store unavailable: test"));
    items_.erase(key(service, account));
    return {};
  }

  // Direct access, as another program changing the keyring would have.
  void put(std::string_view service, std::string_view account, std::string secret) {
    std::lock_guard lock(mutex_);
    items_[key(service, account)] = std::move(secret);
  }
  std::optional<std::string> peek(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key(service, account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  std::atomic<bool> failing{false};
  std::atomic<int> read_delay_ms{0};  // widens the window of a racing first read
  std::atomic<int> reads{0}, writes{0}, removes{0};
  // Runs once a write has reached the store, before it returns (set before the threads start).
  std::function<void()> after_write;

 private:
  static std::pair<std::string, std::string> key(std::string_view s, std::string_view a) {
    return {std::string(s), std::string(a)};
  }
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace larkspur::test
