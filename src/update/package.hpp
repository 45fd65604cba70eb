#pragma once
// The update manifest the Hub serves and the signature that binds a package to it.
//
// The manifest is a JSON object:
//   {"version": "0.3.25", "url": "https://hub/downloads/larkspur-0.3.25-linux-x86_64.tar.gz",
//    "size": 12345678, "sha256": "<64 hex digits>", "signature": "<Base64 of 64 bytes>",
//    "notes": "..."}
// The signature is Ed25519 over the statement text (package_statement), so a package can only be
// installed as the version, system and size it was signed for. The public key is the Base64
// text of the 32-byte Ed25519 key, a build setting of the program.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace larkspur::update {

struct Manifest {
  std::string version;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;     // lower-case hex
  std::string signature;  // the 64 signature bytes
  std::string notes;
};

// Packages larger than this are refused before anything is downloaded.
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

// Reads a manifest; fails with what is wrong ("the manifest has no signature", ...).
std::expected<Manifest, std::string> parse_manifest(const nlohmann::json& json);

// The text that is signed: "larkspur-update 1\nversion V\ntarget T\narch A\nsize N\nsha256 H\n".
std::string package_statement(std::string_view version, std::uint64_t size,
                              std::string_view sha256);

// The 32 key bytes of a Base64 public key; fails "the updater key is not an Ed25519 public key"
// (or "no updater key is configured" when it is empty).
std::expected<std::string, std::string> decode_public_key(std::string_view base64);

// True when `signature` is the key's Ed25519 signature of `message`.
bool verify_signature(std::string_view public_key, std::string_view message,
                      std::string_view signature);

// Standard Base64 (with padding) to bytes; nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace larkspur::update
