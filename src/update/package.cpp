/*
 * Turns manifest JSON into checked values and verifies Ed25519 signatures over a fixed statement
 * text. parse_manifest checks form alone; the signature is proved later, when a caller passes
 * package_statement's text and the bytes from decode_public_key to verify_signature. Both the key
 * and the signature go through decode_base64, so the same strict rules hold for each.
 */
#include "update/package.hpp"

#include <fmt/format.h>
#include <memory>

#include <openssl/evp.h>

#include "update/release.hpp"

namespace larkspur::update {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// True for empty text, so the caller checks the length as well.
bool is_lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // OpenSSL's decoder tolerates white space around the text; this loop refuses it, so one value
  // has one accepted spelling.
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=';
    if (!ok) return std::nullopt;
  }
  const auto pad = text.ends_with("==") ? 2u : text.ends_with('=') ? 1u : 0u;
  // Padding may stand only at the end: "QQ==" passes, while "Q=Q=" is refused here.
  if (text.substr(0, text.size() - pad).find('=') != std::string_view::npos) return std::nullopt;
  // Four characters give three bytes, and the decoder counts padding as zero bytes. A 32-byte key
  // has 44 characters: 44 / 4 * 3 = 33, less 1 for the one "=", leaves 32. A 64-byte signature has
  // 88: 66 less 2.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Stops at the first field that is wrong, so a Manifest that is returned has each required field
// in the form the download relies on.
std::expected<Manifest, std::string> parse_manifest(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(std::string("the manifest is not a JSON object"));
  // A missing key and a value of another type are treated alike, so get never throws here.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Manifest m;
  auto version = text("version");
  if (!version || !parse_version(*version))
    return std::unexpected(std::string("the manifest has no version of three numbers"));
  m.version = *version;
  auto url = text("url");
  if (!url || !(url->starts_with("https://") || url->starts_with("http://")))
    return std::unexpected(std::string("the manifest has no http or https download address"));
  m.url = *url;
  auto size = json.find("size");
  // Negative numbers, fractions and numbers in quotes are not unsigned integers and fail here, as
  // does zero.
  if (size == json.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0)
    return std::unexpected(std::string("the manifest has no package size"));
  m.size = size->get<std::uint64_t>();
  if (m.size > kMaxPackageBytes)
    return std::unexpected(fmt::format("the package is larger than {} bytes", kMaxPackageBytes));
  auto sha = text("sha256");
  if (!sha || sha->size() != 64 || !is_lower_hex(*sha))
    return std::unexpected(std::string("the manifest has no SHA-256 of the package"));
  m.sha256 = *sha;
  auto signature = text("signature");
  if (!signature || signature->empty())
    return std::unexpected(std::string("the manifest has no signature"));
  auto bytes = decode_base64(*signature);
  if (!bytes || bytes->size() != 64)
    return std::unexpected(std::string("the manifest's signature is not an Ed25519 signature"));
  m.signature = std::move(*bytes);
  // The only optional field: absent or malformed notes become empty text and don't block an
  // update.
  m.notes = text("notes").value_or("");
  return m;
}

// The signer must produce this text byte for byte. A change to a space, the order or the last
// newline makes existing signatures fail.
std::string package_statement(std::string_view version, std::uint64_t size,
                              std::string_view sha256) {
  return fmt::format("larkspur-update 1\nversion {}\ntarget {}\narch {}\nsize {}\nsha256 {}\n",
                     version, kTarget, kArch, size, sha256);
}

std::expected<std::string, std::string> decode_public_key(std::string_view base64) {
  if (base64.empty()) return std::unexpected(std::string("no updater key is configured"));
  auto bytes = decode_base64(base64);
  // Only the length can be judged here; whether the key is the right one shows when a signature is
  // verified.
  if (!bytes || bytes->size() != 32)
    return std::unexpected(std::string("the updater key is not an Ed25519 public key"));
  return std::move(*bytes);
}

bool verify_signature(std::string_view public_key, std::string_view message,
                      std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
      public_key.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing, and for the same reason the
  // message is passed whole in one call below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // A bad signature gives 0 and other errors may give a negative value, so only a comparison with
  // 1 is right; a plain truth test would take an error for success.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace larkspur::update
