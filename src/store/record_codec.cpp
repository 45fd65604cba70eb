/*
 * Turns JSON text into a value while refusing repeated keys and excessive nesting, reads typed
 * fields out of such values, and writes documents back as text. A reader points at the value it
 * was opened on and does not copy it, so that value must outlive the reader. Each typed getter
 * finds its field by key or position, then hands the pointer to a converter shared by the required
 * and optional forms. A null pointer stands for an absent field, and only the required forms turn
 * it into an error.
 */
#include "store/record_codec.hpp"

#include <algorithm>
#include <set>

namespace larkspur::store {
namespace {

using Event = Json::parse_event_t;

// Tracks keys per open object while the parser runs; the parser itself keeps the last of two
// equal keys, which would let a second "mode" override the first unseen.
struct DuplicateGuard {
  // One entry per open container, innermost last. Arrays take an entry too, so that each end event
  // pops the container it closes; in {"a":[{"a":1}]} the inner "a" lands in its own set and is no
  // duplicate.
  std::vector<std::optional<std::set<std::string>>> open;  // nullopt for arrays
  std::string failure;

  // Returning false makes the parser drop the value and read on, not stop. The first failure is
  // therefore kept, and later events are refused before they touch `open`, which may no longer
  // match the nesting.
  bool operator()(int, Event event, Json& parsed) {
    if (!failure.empty()) return false;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        // Tested before the push: the 128th level enters with 127 open, the 129th is refused.
        if (open.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
          failure = "recursion limit exceeded: more than 128 levels";
          return false;
        }
        open.emplace_back(event == Event::object_start
                              ? std::optional<std::set<std::string>>(std::in_place)
                              : std::nullopt);
        break;
      case Event::object_end:
      case Event::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Event::key: {
        auto& keys = open.back();
        const auto& k = parsed.get_ref<const std::string&>();
        if (keys && !keys->insert(k).second) {
          failure = "duplicate key `" + k + "`";
          return false;
        }
        break;
      }
      case Event::value:
        break;
    }
    return true;
  }
};

}  // namespace

std::expected<Json, std::string> parse_record_json(std::string_view text) {
  DuplicateGuard guard;
  Json out;
  try {
    // The parser keeps its callback in a copying function object; std::ref makes it work on this
    // `guard`, whose `failure` is read below. A syntax error throws, so its text wins over a
    // duplicate key noted earlier.
    out = Json::parse(text.begin(), text.end(), std::ref(guard), /*allow_exceptions=*/true);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!guard.failure.empty()) return std::unexpected(guard.failure);
  return out;
}

std::string_view json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

// The views in `fields` are copied but not their characters, so the names must outlive the reader,
// as string literals do.
std::expected<RecordReader, std::string> RecordReader::open(
    const Json& value, std::string_view name, std::initializer_list<std::string_view> fields) {
  std::vector<std::string_view> f(fields);
  // `get` indexes an array without a bounds check, so the length has to match here; an object's
  // missing fields show only when they are read.
  if (value.is_array() && value.size() != f.size())
    return std::unexpected(std::string(name) + ": invalid length " + std::to_string(value.size()) +
                           ", expected " + std::to_string(f.size()) + " elements");
  if (!value.is_object() && !value.is_array())
    return std::unexpected(std::string(name) + ": invalid type: " +
                           std::string(json_type_name(value)) + ", expected " + std::string(name));
  return RecordReader(value, std::string(name), std::move(f));
}

std::string RecordReader::error(std::string_view what) const {
  return name_ + ": " + std::string(what);
}

// An object is searched by key without consulting `fields_`; an array uses the name's position
// there, so with fields {a, b}, `b` reads element 1.
const Json* RecordReader::get(std::string_view field) const {
  const Json* v = nullptr;
  if (value_->is_object()) {
    auto it = value_->find(field);
    if (it != value_->end()) v = &*it;
  } else {
    auto pos = std::find(fields_.begin(), fields_.end(), field);
    if (pos != fields_.end()) v = &(*value_)[static_cast<std::size_t>(pos - fields_.begin())];
  }
  return (v && !v->is_null()) ? v : nullptr;
}

std::expected<const Json*, std::string> RecordReader::required(std::string_view field) const {
  const Json* v = get(field);
  if (!v) return std::unexpected(error("missing field `" + std::string(field) + "`"));
  return v;
}

std::expected<std::optional<std::string>, std::string> RecordReader::as_text(std::string_view f,
                                                                             const Json* v) const {
  if (!v) return std::nullopt;
  if (!v->is_string())
    return std::unexpected(error("field `" + std::string(f) + "`: invalid type: " +
                                 std::string(json_type_name(*v)) + ", expected a string"));
  return v->get<std::string>();
}

// The parser stores non-negative integers as unsigned; the signed branch serves values built in
// code from signed integers. 5.0 is refused as floating point, and so is 18446744073709551616,
// which the parser can only hold as a double.
std::expected<std::optional<std::uint64_t>, std::string> RecordReader::as_u64(std::string_view f,
                                                                              const Json* v) const {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::unexpected(error("field `" + std::string(f) +
                               "`: invalid value: " + std::string(json_type_name(*v)) +
                               ", expected a non-negative integer"));
}

std::expected<std::optional<bool>, std::string> RecordReader::as_bool(std::string_view f,
                                                                      const Json* v) const {
  if (!v) return std::nullopt;
  if (!v->is_boolean())
    return std::unexpected(error("field `" + std::string(f) + "`: invalid type: " +
                                 std::string(json_type_name(*v)) + ", expected a boolean"));
  return v->get<bool>();
}

std::expected<std::string, std::string> RecordReader::text(std::string_view field) const {
  auto v = required(field);
  if (!v) return std::unexpected(v.error());
  auto r = as_text(field, *v);
  if (!r) return std::unexpected(r.error());
  // Unwraps the expected, then the optional, which is filled because `required` never succeeds
  // with a null pointer.
  return **r;
}

std::expected<std::optional<std::string>, std::string> RecordReader::optional_text(
    std::string_view field) const {
  return as_text(field, get(field));
}

std::expected<std::uint64_t, std::string> RecordReader::u64(std::string_view field) const {
  auto v = required(field);
  if (!v) return std::unexpected(v.error());
  auto r = as_u64(field, *v);
  if (!r) return std::unexpected(r.error());
  return **r;
}

std::expected<std::optional<std::uint64_t>, std::string> RecordReader::optional_u64(
    std::string_view field) const {
  return as_u64(field, get(field));
}

std::expected<bool, std::string> RecordReader::boolean(std::string_view field) const {
  auto v = required(field);
  if (!v) return std::unexpected(v.error());
  auto r = as_bool(field, *v);
  if (!r) return std::unexpected(r.error());
  return **r;
}

std::expected<std::optional<bool>, std::string> RecordReader::optional_boolean(
    std::string_view field) const {
  return as_bool(field, get(field));
}

std::string json_pretty_text(const OrderedJson& doc) {
  // Bytes that aren't valid UTF-8 become U+FFFD, where the default handler would throw; `false`
  // leaves non-ASCII text unescaped.
  return doc.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}
std::string json_pretty_text(const Json& doc) {
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}
std::string json_compact_text(const OrderedJson& doc) {
  return doc.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
std::string json_compact_text(const Json& doc) {
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace larkspur::store
