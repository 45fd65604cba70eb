#pragma once
// What the follower needs of one turn event, read from its JSON text in one pass that builds no
// value: whether the text is JSON at all, and the event's "type" and "turn_id" strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkspur::hub {

// A string as it stands between its quotes in a scanned text, already checked: a view into
// that text.
struct ScannedString {
  std::string_view text;
  // The text holds escapes, so the string's value differs from it.
  bool escaped = false;
  // The string's value, escapes decoded.
  std::string value() const;
};

// Its first members fill what would be padding before the strings: a head one word longer costs
// the follower a fifth of its speed per event.
struct EventHead {
  // The top-level value is an object.
  bool is_object = false;
  // Some object of the value, at any depth, has a member named "__proto__" (escapes decoded): a
  // script's literal reads that member as the object's prototype, and refuses it twice.
  bool has_proto_key = false;
  // The most containers open at once (an empty one counts): 0 for a scalar, 1 for a flat object.
  // An event's text is at most 16 MiB, so it fits.
  std::uint32_t depth = 0;
  // The last "type" and "turn_id" members of that object, when their values are strings. A
  // member whose last value is not a string is absent.
  std::optional<ScannedString> type;
  std::optional<ScannedString> turn_id;
};

// Nothing when `text` is not a JSON text. The texts accepted are those the JSON library's strict
// parser accepts: an optional UTF-8 byte order mark, one value with nothing but white space
// around it, strings of valid UTF-8 with paired surrogate escapes, numbers that fit a double, any
// depth. A NUL byte is never part of a JSON text (the library takes one after the value for the
// text's end; here it is something after the value).
std::optional<EventHead> scan_event_head(std::string_view text);

}  // namespace larkspur::hub
