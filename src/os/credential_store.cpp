#include "os/credential_store.hpp"

#include <memory>
#include <mutex>
#include <string>

#include <libsecret/secret.h>

namespace larkspur::os {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Items are matched on the two attributes only, so an item written by another build (or under
// an older schema name) is still found and replaced rather than duplicated.
const SecretSchema* schema() {
  static const SecretSchema s = {"ai.velmor.larkspur.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// The store's failures (no bus, no secret service, no login collection, a locked collection,
// an autolaunch that can't start) all leave the same situation for the user: no keyring to use.
std::string unavailable(const ErrorPtr& e) {
  std::string reason = e && e->message ? e->message : "no reason given";
  return "credential store unavailable: " + reason;
}

// One call at a time: each sync call opens a secret service session of its own, and neither
// libsecret nor the keyring daemon is safe with sessions negotiated at once from several threads.
// The calls are short, so the queue costs nothing.
class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                              std::string_view account) override {
    const std::string s(service), a(account);
    std::lock_guard one(mutex_);
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", s.c_str(),
                                                      "account", a.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error) return std::unexpected(unavailable(error));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? length : 0));
  }

  std::expected<void, std::string> write(std::string_view service, std::string_view account,
                                         std::string_view label, std::string_view secret) override {
    const std::string s(service), a(account), l(label);
    // Binary form: the secret keeps every byte, NUL included, and travels as text/plain.
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    std::lock_guard one(mutex_);
    GError* raw = nullptr;
    const gboolean ok = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), value.get(), nullptr, &raw, "service",
        s.c_str(), "account", a.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error || !ok) return std::unexpected(unavailable(error));
    return {};
  }

  std::expected<void, std::string> remove(std::string_view service,
                                          std::string_view account) override {
    const std::string s(service), a(account);
    std::lock_guard one(mutex_);
    GError* raw = nullptr;
    // FALSE without an error means nothing matched, which is what the caller wanted.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(),
                               nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(unavailable(error));
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() {
  static const auto store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace larkspur::os
