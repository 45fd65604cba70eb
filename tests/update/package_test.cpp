// The update manifest and the signature over its statement.
#include "update/package.hpp"

#include <gtest/gtest.h>

#include "signing.hpp"

namespace larkspur::update {
namespace {

// The refused texts are an empty one, one without its padding, one with padding in the middle, one
// with a character outside the alphabet, and one with a newline after good text.
TEST(Base64, DecodesOnlyPaddedStandardText) {
  EXPECT_EQ(decode_base64("aGk="), "hi");
  EXPECT_EQ(decode_base64("aGV5"), "hey");
  for (const char* bad : {"", "aGk", "aG=k", "a*k=", "aGk=\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode_base64(bad));
  }
}

TEST(PublicKey, IsThirtyTwoBytesOfBase64) {
  test::SigningKey key;
  EXPECT_EQ(decode_public_key(key.public_base64()), key.public_bytes());
  EXPECT_EQ(decode_public_key("").error(), "no updater key is configured");
  // "aGk=" is valid Base64 but holds 2 bytes, not 32, so the length is checked after decoding.
  EXPECT_EQ(decode_public_key("aGk=").error(), "the updater key is not an Ed25519 public key");
}

TEST(Signature, BindsThePackageToItsStatement) {
  test::SigningKey key, other;
  const std::string statement = package_statement("0.3.25", 10, std::string(64, 'a'));
  // The signature covers these exact bytes. A change to the order, the spacing or the final
  // newline would make signatures over the old text fail.
  EXPECT_EQ(statement,
            "larkspur-update 1\nversion 0.3.25\ntarget linux\narch x86_64\nsize 10\nsha256 " +
                std::string(64, 'a') + "\n");
  const std::string sig = key.sign(statement);
  EXPECT_TRUE(verify_signature(key.public_bytes(), statement, sig));
  EXPECT_FALSE(verify_signature(other.public_bytes(), statement, sig));
  // Only the version differs, so a signature made for 0.3.25 can't be reused to pass the same
  // package off as 0.3.26.
  EXPECT_FALSE(verify_signature(key.public_bytes(),
                                package_statement("0.3.26", 10, std::string(64, 'a')), sig));
  std::string flipped = sig;
  flipped[5] ^= 1;
  EXPECT_FALSE(verify_signature(key.public_bytes(), statement, flipped));
  // 63 of the 64 signature bytes: a wrong length is refused like a wrong signature.
  EXPECT_FALSE(verify_signature(key.public_bytes(), statement, sig.substr(0, 63)));
}

TEST(Manifest, RefusesWhatIsMissingOrMalformed) {
  test::SigningKey key;
  const nlohmann::json good =
      key.manifest("0.3.25", "https://hub.test/downloads/p.tar.gz", "bytes");
  auto parsed = parse_manifest(good);
  ASSERT_TRUE(parsed) << parsed.error();
  // The length of the text "bytes", which stands in for a package.
  EXPECT_EQ(parsed->size, 5u);

  struct Case {
    const char* key;
    nlohmann::json value;  // null: removed
    const char* error;
  };
  // Each case spoils one field of a good manifest, so the error must name that field. 1ull << 31
  // is 2147483648, twice the limit in the message.
  const std::vector<Case> cases = {
      {"version", "0.3", "the manifest has no version of three numbers"},
      {"url", "file:///etc/passwd", "the manifest has no http or https download address"},
      {"size", 0, "the manifest has no package size"},
      {"size", -5, "the manifest has no package size"},
      {"size", 1ull << 31, "the package is larger than 1073741824 bytes"},
      {"sha256", "ABC", "the manifest has no SHA-256 of the package"},
      {"signature", nullptr, "the manifest has no signature"},
      {"signature", "", "the manifest has no signature"},
      {"signature", "aGk=", "the manifest's signature is not an Ed25519 signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    nlohmann::json m = good;
    if (c.value.is_null()) {
      m.erase(c.key);
    } else {
      m[c.key] = c.value;
    }
    auto r = parse_manifest(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // A signature cut short is no signature.
  nlohmann::json cut = good;
  // 64 bytes make 88 Base64 characters. The first 44 still decode, but to 33 bytes, so the length
  // check must refuse them and not the decoder.
  cut["signature"] = cut["signature"].get<std::string>().substr(0, 44);
  EXPECT_FALSE(parse_manifest(cut));
}

}  // namespace
}  // namespace larkspur::update
