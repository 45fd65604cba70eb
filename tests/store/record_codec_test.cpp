/*
 * Checks the strict reading of JSON records and the exact text written back. Reading goes through
 * read_cookie, which parses the text, opens it as a record with named fields and takes each field
 * by type, passing on the first error as a string. Writing is checked for both JSON types: one
 * keeps insertion order, the other sorts its keys.
 */
#include "store/record_codec.hpp"

#include <gtest/gtest.h>

namespace larkspur::store {
namespace {

// A small record with every kind of field, read as a real record's codec would.
struct Cookie {
  std::string name;
  // Empty both when the key is absent and when its value is null.
  std::optional<std::string> domain;
  std::uint64_t saved_at;
  bool secure;
};

std::expected<Cookie, std::string> read_cookie(std::string_view text) {
  auto v = parse_record_json(text);
  if (!v) return std::unexpected(v.error());
  // The order of these names matters: the array form has no keys, so its values are matched to
  // fields by position.
  auto r = RecordReader::open(*v, "struct Cookie", {"name", "domain", "saved_at", "secure"});
  if (!r) return std::unexpected(r.error());
  auto name = r->text("name");
  auto domain = r->optional_text("domain");
  auto at = r->u64("saved_at");
  auto secure = r->boolean("secure");
  // All four fields are read before any is checked, so with several bad fields the error of the
  // earliest one here is returned.
  if (!name) return std::unexpected(name.error());
  if (!domain) return std::unexpected(domain.error());
  if (!at) return std::unexpected(at.error());
  if (!secure) return std::unexpected(secure.error());
  return Cookie{*name, *domain, *at, *secure};
}

TEST(RecordCodec, ReadsRecordsByTheRules) {
  // valid
  auto c = read_cookie(R"({"name":"s","saved_at":12,"secure":true,"note":{"any":[1,2]}})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->name, "s");
  EXPECT_FALSE(c->domain);
  EXPECT_EQ(c->saved_at, 12u);

  auto null_optional = read_cookie(R"({"name":"s","domain":null,"saved_at":0,"secure":false}  )");
  ASSERT_TRUE(null_optional) << null_optional.error();
  EXPECT_FALSE(null_optional->domain);

  auto array_form = read_cookie(R"(["s", "d", 7, false])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(array_form->domain, "d");
  EXPECT_EQ(array_form->saved_at, 7u);
}

TEST(RecordCodec, RefusesWhatTheRulesRefuse) {
  struct Case {
    const char* what;
    std::string text;
    // Only a part of the message, so rows don't depend on its full wording.
    std::string error_has;
  };
  // Unknown keys are ignored but not unchecked: a duplicate inside "x" still fails. "Name" counts
  // as unknown, which leaves `name` missing. 1e2 is refused although it equals 100, because a u64
  // field takes only a plain integer.
  const std::vector<Case> cases = {
      {"duplicate key", R"({"name":"a","name":"b","saved_at":1,"secure":true})",
       "duplicate key `name`"},
      {"nested duplicate", R"({"name":"a","saved_at":1,"secure":true,"x":{"k":1,"k":2}})",
       "duplicate key `k`"},
      {"missing required", R"({"name":"a","secure":true})",
       "struct Cookie: missing field `saved_at`"},
      {"negative", R"({"name":"a","saved_at":-1,"secure":true})", "saved_at"},
      {"fraction", R"({"name":"a","saved_at":1.5,"secure":true})", "saved_at"},
      {"exponent", R"({"name":"a","saved_at":1e2,"secure":true})", "saved_at"},
      {"text for bool", R"({"name":"a","saved_at":1,"secure":"yes"})", "secure"},
      {"keys match case", R"({"Name":"a","saved_at":1,"secure":true})", "missing field `name`"},
      {"short array", R"(["a", null, 1])", "invalid length 3"},
      {"trailing text", R"({"name":"a","saved_at":1,"secure":true} x)", "parse error"},
      {"not a record", R"("text")", "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_cookie(c.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error_has), std::string::npos) << r.error();
  }
}

TEST(RecordCodec, DepthIsCappedAt128) {
  // Builds n arrays inside one another, so n is exactly the depth: nest(2) is [[]].
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_record_json(nest(128)));
  EXPECT_FALSE(parse_record_json(nest(129)));
  EXPECT_FALSE(parse_record_json(nest(100000)));  // refused, not a stack overflow
}

TEST(RecordCodec, WritesDeclaredOrderOrSortedKeys) {
  OrderedJson rec;
  rec["name"] = "n";
  rec["value"] = "v";
  // A null member is written out as null, not left out.
  rec["domain"] = nullptr;
  rec["path"] = nullptr;
  rec["secure"] = true;
  EXPECT_EQ(json_compact_text(rec),
            R"({"name":"n","value":"v","domain":null,"path":null,"secure":true})");

  Json built;
  // Keys sort by byte value, so "Beta" comes before "alpha": capital B is 0x42, small a is 0x61.
  built["zeta"] = 1;
  built["alpha"] = 2;
  built["Beta"] = 3;
  EXPECT_EQ(json_compact_text(built), R"({"Beta":3,"alpha":2,"zeta":1})");

  OrderedJson doc;
  doc["a"] = OrderedJson::object();
  doc["b"] = OrderedJson::array();
  // Control characters and quotes are escaped, while the slash and the two UTF-8 bytes of é pass
  // through as they are. The empty object and array stay on one line even in the indented form.
  doc["c"] = "tab\there \x01 \"q\" / \xC3\xA9";
  EXPECT_EQ(
      json_pretty_text(doc),
      "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": \"tab\\there \\u0001 \\\"q\\\" / \xC3\xA9\"\n}");
}

}  // namespace
}  // namespace larkspur::store
