#pragma once
// One set of JSON rules for every record the program stores or exchanges.
//
// Reading: one JSON value followed only by white space, at most 128 levels deep; a key given
// twice in any object refuses the whole text. A record reads from an object (unknown keys
// skipped, keys matched exactly) or from an array holding its fields in declared order.
// Writing: records keep their declared field order (OrderedJson); values built as answers use
// Json, whose objects hold their keys in ascending byte order.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspur::store {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 128;

// Parses a record's text by the rules above. Fails with the reader's error text.
std::expected<Json, std::string> parse_record_json(std::string_view text);

// Reads the fields of one record out of an object or array value. Every failure is a text that
// begins with the record's name ("struct FolderRecord: missing field `path`").
class RecordReader {
 public:
  // `fields` in declared order; they give the array form its meaning.
  static std::expected<RecordReader, std::string> open(
      const Json& value, std::string_view name, std::initializer_list<std::string_view> fields);

  // The field's value; nullptr when the key is missing or holds null.
  const Json* get(std::string_view field) const;

  std::expected<const Json*, std::string> required(std::string_view field) const;

  std::expected<std::string, std::string> text(std::string_view field) const;
  std::expected<std::optional<std::string>, std::string> optional_text(
      std::string_view field) const;
  std::expected<std::uint64_t, std::string> u64(std::string_view field) const;
  std::expected<std::optional<std::uint64_t>, std::string> optional_u64(
      std::string_view field) const;
  std::expected<bool, std::string> boolean(std::string_view field) const;
  std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view field) const;

  // A failure text in this record's name.
  std::string error(std::string_view what) const;

 private:
  RecordReader(const Json& value, std::string name, std::vector<std::string_view> fields)
      : value_(&value), name_(std::move(name)), fields_(std::move(fields)) {}

  std::expected<std::optional<std::string>, std::string> as_text(std::string_view f,
                                                                 const Json* v) const;
  std::expected<std::optional<std::uint64_t>, std::string> as_u64(std::string_view f,
                                                                  const Json* v) const;
  std::expected<std::optional<bool>, std::string> as_bool(std::string_view f, const Json* v) const;

  const Json* value_;
  std::string name_;
  std::vector<std::string_view> fields_;
};

// A JSON type's name for error texts ("string", "array", ...).
std::string_view json_type_name(const Json& v);

// The pretty form of every stored document: two spaces a level, ": " after keys, standard
// escaping of quote, backslash and control characters only, no final line break.
std::string json_pretty_text(const OrderedJson& doc);
std::string json_pretty_text(const Json& doc);

// The compact form: no white space between elements.
std::string json_compact_text(const OrderedJson& doc);
std::string json_compact_text(const Json& doc);

}  // namespace larkspur::store
