/*
 * Checks that file bytes come out as normalised text or as a named refusal. Reading and decoding
 * are separate steps: read_file_capped brings in at most kReadCap bytes and decode_text_file
 * judges them, so an oversized file reads without error and is refused by the decoder. The digest
 * helpers are checked against known SHA-256 values.
 */
#include "store/text_file.hpp"

#include <gtest/gtest.h>

#include "store/digest.hpp"
#include "support/temp_dir.hpp"

namespace larkspur::store {
namespace {

TEST(TextFile, DecodeNormalisesText) {
  struct Case {
    std::string in, want;
  };
  // A leading byte order mark is dropped, and CRLF and a lone CR each become one newline. In
  // "\r\r\n" the first CR stands alone and the second pairs with the LF, so two newlines come out.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF"
       "a\r\nb\rc",
       "a\nb\nc"},
      {"\xEF\xBB\xBF", ""},
      {"\r\r\n", "\n\n"},
      {"h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_text_file(c.in).value(), c.want);
  }
}

TEST(TextFile, DecodeRefusesBadUtf8) {
  // In order: a byte that never occurs in UTF-8, an overlong slash, an encoded surrogate, a code
  // point above U+10FFFF, and a three-byte sequence cut off after two bytes.
  for (std::string bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "abc\xE2\x82"}) {
    SCOPED_TRACE(bad);
    auto r = decode_text_file(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code_text(), "not_utf8");
  }
}

TEST(TextFile, SizeLimitIsExact) {
  test::TempDir dir;
  test::write_file(dir / "at", std::string(kTextFileLimit, 'a'));
  test::write_file(dir / "over", std::string(kTextFileLimit + 1, 'a'));
  test::write_file(dir / "far", std::string(kTextFileLimit * 3, 'a'));

  auto at = read_file_capped(dir / "at");
  ASSERT_TRUE(at);
  EXPECT_TRUE(decode_text_file(*at));

  for (const char* name : {"over", "far"}) {
    SCOPED_TRACE(name);
    auto bytes = read_file_capped(dir / name);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), kReadCap);  // reading stops one byte past the limit
    auto r = decode_text_file(*bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code_text(), "too_large");
  }
}

TEST(TextFile, ReadPassesSystemErrorsThrough) {
  test::TempDir dir;
  auto missing = read_file_capped(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "nope").string() + ": No such file or directory");
  auto folder = read_file_capped(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), dir.path().string() + ": Is a directory");
}

TEST(Digest, Sha256HexOfKnownInputs) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string hex = "x";
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // The helper appends, so the leading x must survive, and 0x00 and 0x0f must keep their zeros.
  append_lower_hex(hex, bytes);
  EXPECT_EQ(hex, "x000fa0ff");
}

}  // namespace
}  // namespace larkspur::store
