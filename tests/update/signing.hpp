/*
 * Makes a fresh Ed25519 key pair and uses it to produce update manifests the way a release would.
 * manifest() hashes the package, builds the statement with update::package_statement, signs it and
 * stores the signature as Base64. The public half goes to the code under test as raw bytes or as
 * Base64, so a test can check a manifest against the right key or a different one.
 */
#pragma once
// Key pairs made by the tests, and packages signed with them.

#include <memory>
#include <string>

#include <openssl/evp.h>

#include "store/digest.hpp"
#include "update/package.hpp"

namespace larkspur::test {

class SigningKey {
 public:
  SigningKey() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &raw);
    // Key generation allocates the key into `raw`, and from here key_ owns and frees it.
    key_.reset(raw);
  }

  // The 32 public-key bytes, and their Base64 text as the build setting holds it.
  std::string public_bytes() const {
    std::string out(32, '\0');
    std::size_t len = out.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(out.data()), &len);
    return out;
  }
  std::string public_base64() const { return base64(public_bytes()); }

  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 hashes the message itself, so OpenSSL wants a null digest here and the whole message
    // in one EVP_DigestSign call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return sig;
  }

  static std::string base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock adds. Two bytes give room for 5, the call returns 4, and the resize drops
    // the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

  // The manifest of `package` as the release script writes it, signed with this key.
  nlohmann::json manifest(const std::string& version, const std::string& url,
                          const std::string& package) const {
    const std::string sha = store::sha256_hex(package);
    return {{"version", version},
            {"url", url},
            {"size", package.size()},
            {"sha256", sha},
            {"signature", base64(sign(update::package_statement(version, package.size(), sha)))},
            {"notes", ""}};
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
};

}  // namespace larkspur::test
