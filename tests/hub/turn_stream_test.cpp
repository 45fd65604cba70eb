/*
 * Checks the two halves of following a turn: TurnStreamReader, which cuts arriving bytes into
 * events, and handle_stream_events, which forwards them to a channel and moves a StreamCursor. The
 * reader is compared with a table of expected events, with itself under different cuts, and with a
 * deliberately simple second reading on random streams. The handler tests feed it ready-made
 * events and look at what the RecordingChannel kept, where the cursor stands and whether the turn
 * was reported as ended.
 */
#include "hub/turn_stream.hpp"

#include <random>

#include <gtest/gtest.h>

#include "recording_channel.hpp"
#include "store/utf8.hpp"

namespace larkspur::hub {
namespace {

using testing::RecordingChannel;
using namespace std::string_literals;

// One reader takes a case's pieces in order and the events of all calls are joined, so whatever a
// piece leaves unfinished must be carried to the next. "da", `ta: {"a"`, ":1}\n" and "\n" give one
// event, and it comes out with the last piece.
TEST(TurnStreamReader, FramesFieldsAsTheStreamFormatSays) {
  struct Case {
    const char* name;
    std::vector<std::string_view> pieces;
    std::vector<std::pair<std::string, std::optional<std::string>>> events;  // data, id
  };
  const std::vector<Case> cases = {
      {"lf", {"data: x\n\n"}, {{"x", std::nullopt}}},
      {"crlf", {"data: x\r\n\r\n"}, {{"x", std::nullopt}}},
      {"inner cr stays", {"data: a\rdata: b\n\n"}, {{"a\rdata: b", std::nullopt}}},
      {"no space", {"data:x\n\n"}, {{"x", std::nullopt}}},
      {"two spaces keep one", {"data:  x\n\n"}, {{" x", std::nullopt}}},
      {"two data lines", {"data: a\ndata: b\n\n"}, {{"a\nb", std::nullopt}}},
      {"blank line clears a pending id", {"id: 4\n\ndata: x\n\n"}, {{"x", std::nullopt}}},
      {"id belongs to its event",
       {"id: 1\ndata: a\n\ndata: b\n\n"},
       {{"a", "1"}, {"b", std::nullopt}}},
      {"later id wins", {"id: 1\nid: 2\ndata: a\n\n"}, {{"a", "2"}}},
      {"comment and retry ignored", {": hello\nretry: 10\ndata: a\n\n"}, {{"a", std::nullopt}}},
      {"bare data", {"data\n\n"}, {{"", std::nullopt}}},
      {"names are case-sensitive", {"Data: a\ndata: b\n\n"}, {{"b", std::nullopt}}},
      {"three pieces", {"da", "ta: {\"a\"", ":1}\n", "\n"}, {{"{\"a\":1}", std::nullopt}}},
      {"cr lf split across pieces", {"data: x\r", "\n\r\n"}, {{"x", std::nullopt}}},
      {"invalid utf-8 replaced",
       {"data: a\xFF\x62\n\n"},
       {{"a\xEF\xBF\xBD"
         "b",
         std::nullopt}}},
      {"unfinished event waits", {"data: a\n"}, {}},
      {"valid text past the first word",
       {"data: abcdefg\xC3\xA9h\n\n"},
       {{"abcdefg\xC3\xA9h", std::nullopt}}},
      {"invalid byte past the first word",
       {"data: abcdefghijk\xC3(\n\n"},
       {{"abcdefghijk\xEF\xBF\xBD(", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TurnStreamReader reader;
    std::vector<StreamEvent> got;
    for (auto piece : c.pieces) {
      auto events = reader.split_stream_lines(piece);
      ASSERT_TRUE(events);
      for (auto& e : *events)
        got.push_back(std::move(e));
    }
    // Stops the case here on a mismatch, since the loop below indexes both lists by the same `i`.
    ASSERT_EQ(got.size(), c.events.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].data, c.events[i].first);
      EXPECT_EQ(got[i].id, c.events[i].second);
    }
  }
}

// The reader reads lines where they lie in a piece: cut anywhere, through a buffer that is
// overwritten once each piece is read, a stream gives the events it gives whole.
TEST(TurnStreamReader, CutAnywhereGivesTheSameEvents) {
  // Holds six events: the turn_start, "one\ntwo", " spaced" with id 3 and name x, the one with the
  // invalid byte, an empty one from the bare "data", and "last". Pinning that count below keeps a
  // wrong whole reading from serving as the reference.
  const std::string stream =
      "id: 1\ndata: {\"type\":\"turn_start\"}\n\n: note\ndata: one\ndata: two\n\n"
      "id: 3\r\nevent: x\r\ndata:  spaced\r\n\r\ndata: a\xFF\n\ndata\n\nid: 9\ndata: last\n\n";
  TurnStreamReader whole_reader;
  const auto whole = whole_reader.split_stream_lines(stream);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 6u);
  // A cut of 1 feeds single bytes, so each CR LF and each field name is split; a cut of the full
  // size feeds the stream as one piece.
  for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    TurnStreamReader reader;
    std::vector<StreamEvent> got;
    std::string buffer;
    for (std::size_t off = 0; off < stream.size(); off += cut) {
      // assign() stops at the end of the stream, so the last piece may be shorter than `cut`.
      buffer.assign(stream, off, cut);
      auto events = reader.split_stream_lines(buffer);
      ASSERT_TRUE(events);
      for (auto& e : *events)
        got.push_back(std::move(e));
      // Same length, so the same memory is overwritten. An unfinished line that the reader still
      // held as a view into this buffer would turn into Zs and fail the comparison.
      buffer.assign(buffer.size(), 'Z');
    }
    ASSERT_EQ(got.size(), whole->size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].data, (*whole)[i].data);
      EXPECT_EQ(got[i].id, (*whole)[i].id);
      EXPECT_EQ(got[i].event, (*whole)[i].event);
    }
  }
}

// The stream format read the plain way: the whole stream in one buffer, each line cut from its
// front, decoded and handled one by one.
std::vector<StreamEvent> plain_events(std::string_view stream) {
  std::vector<StreamEvent> out;
  std::vector<std::string> data;
  std::optional<std::string> id, event;
  std::string rest(stream);
  // Text after the last newline is left unread: an unfinished line adds nothing.
  for (std::size_t nl; (nl = rest.find('\n')) != std::string::npos;) {
    std::string line = rest.substr(0, nl);
    rest.erase(0, nl + 1);
    // Only a CR right before the newline belongs to the line ending. "a\rb" keeps its CR as data.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = store::lossy_utf8(line);
    if (line.empty()) {
      // Tests for data lines, not for text: a bare "data" line stores one empty string and so
      // still makes an event, whereas a block with only an id makes none.
      if (!data.empty()) {
        StreamEvent e;
        for (std::size_t i = 0; i < data.size(); ++i)
          e.data += (i ? "\n" : "") + data[i];
        e.id = id;
        e.event = event;
        out.push_back(std::move(e));
      }
      // Cleared at each blank line, whether or not an event came out, so an id never passes to the
      // next event. "id: 4", blank, "data: x", blank gives x without an id.
      data.clear();
      id.reset();
      event.reset();
      continue;
    }
    if (line[0] == ':') continue;
    const auto colon = line.find(':');
    // Without a colon, substr(0, npos) takes the whole line as the name, and the value stays
    // empty.
    const std::string name = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    // Drops one space at most: "data:  x" gives " x".
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    // Data lines pile up until the blank line, while a later id or event name replaces the earlier
    // one. Other names, "Data" among them, match nothing and are ignored.
    if (name == "data") data.push_back(value);
    if (name == "id") id = value;
    if (name == "event") event = value;
  }
  return out;
}

// Random streams of the lines events are made of, the odd ones included: ids, data, names,
// comments, unknown fields, CR LF, bytes that are not UTF-8, lines longer than a block.
std::string random_stream(std::mt19937& rng) {
  // The empty string stands three times among 21 entries, so about one line in seven closes an
  // event. Fewer would make events longer and rarer.
  static const std::string lines[] = {
      "id: 7",
      "id:12",
      "id",
      "id: " + std::string(30, '9'),
      "id: 4\xC3\xA9",
      "data: {\"type\":\"token\",\"text\":\"a piece of the reply\"}",
      "data:x",
      "data",
      "data: caf\xC3\xA9 \xE2\x82\xAC",
      "data: bad \xFF byte",
      "data: cut \xE2\x82",
      "data:  two spaces",
      "data: a\rstill the same line",
      "event: e",
      "event",
      ": a comment",
      "retry: 5",
      "Data: y",
      "",
      "",
      "",
  };
  std::uniform_int_distribution<std::size_t> pick(0, std::size(lines) - 1);
  // One line in four ends in CR LF, the others in LF, mixed within a stream.
  std::uniform_int_distribution<int> count(1, 40), crlf(0, 3);
  std::string s;
  for (int i = count(rng); i > 0; --i)
    s += lines[pick(rng)] + (crlf(rng) == 0 ? "\r\n" : "\n");
  // No blank line is added at the end, so a stream may stop in the middle of an event. Both
  // readings must then hold that event back.
  return s;
}

// The reader keeps views into the piece it reads where it can: cut into random pieces, each in
// a buffer overwritten once it is read, random streams give the events the plain reading gives.
TEST(TurnStreamReader, AnswersAsThePlainReadingOnRandomStreams) {
  // The fixed seed repeats the same rounds on each run. Streams and cuts draw from the same
  // generator, so a change to either shifts all later rounds.
  std::mt19937 rng(29);
  std::uniform_int_distribution<std::size_t> cut(1, 48);
  for (int round = 0; round < 3000; ++round) {
    const std::string stream = random_stream(rng);
    const auto want = plain_events(stream);
    TurnStreamReader reader;
    std::vector<StreamEvent> got;
    std::string buffer;
    for (std::size_t off = 0; off < stream.size();) {
      // The draw can pass the end of the stream, so it is held to the bytes left; `off` then lands
      // exactly on the size and the loop ends.
      const std::size_t n = std::min(cut(rng), stream.size() - off);
      buffer.assign(stream, off, n);
      auto events = reader.split_stream_lines(buffer);
      ASSERT_TRUE(events);
      for (auto& e : *events)
        got.push_back(std::move(e));
      buffer.assign(buffer.size(), 'Z');
      off += n;
    }
    ASSERT_EQ(got.size(), want.size()) << stream;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].data, want[i].data) << stream;
      EXPECT_EQ(got[i].id, want[i].id) << stream;
      EXPECT_EQ(got[i].event, want[i].event) << stream;
    }
    // EXPECT failures do not leave the test, so this stops after the first bad round instead of
    // printing up to 3000 streams.
    if (HasFailure()) return;
  }
}

// The constructor argument is the limit in bytes. It holds for one line and for the data gathered
// for one event, and passing it makes the call return an error instead of events.
TEST(TurnStreamReader, BoundsAnUnfinishedLineAndAnEvent) {
  {
    TurnStreamReader reader(64);
    ASSERT_TRUE(reader.split_stream_lines(std::string(40, 'x')));
    // Neither piece is over 64 by itself, but the line has no newline yet, so the two add up to
    // 80.
    auto over = reader.split_stream_lines(std::string(40, 'x'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, ClientErrorKind::Stream);
  }
  {
    // Many short data lines of one event add up too.
    TurnStreamReader reader(64);
    std::string lines;
    // Each line has 16 bytes and would pass alone. With no blank line between them their values
    // gather in one event, 200 bytes in the end.
    for (int i = 0; i < 20; ++i)
      lines += "data: 0123456789\n";
    EXPECT_FALSE(reader.split_stream_lines(lines));
  }
  {
    TurnStreamReader reader(64);
    // 6 bytes of "data: " and 50 of text make 56, inside the limit.
    auto ok = reader.split_stream_lines("data: " + std::string(50, 'y') + "\n\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 1u);
  }
  // A whole event in one piece: each of its lines is bounded, the id line too (64 bytes pass).
  const std::pair<std::string, bool> whole[] = {
      {"data: " + std::string(58, 'y') + "\n\n", true},
      {"data: " + std::string(59, 'y') + "\n\n", false},
      {"id: " + std::string(60, '1') + "\ndata: x\n\n", true},
      {"id: " + std::string(61, '1') + "\ndata: x\n\n", false},
  };
  // The field name counts and the newline does not: 6 + 58 = 64 passes and 6 + 59 = 65 fails, as
  // do 4 + 60 and 4 + 61 for the id. The passing id line is followed by a data line, 71 bytes
  // together, so an id line is not added to the data.
  for (const auto& [stream, passes] : whole) {
    TurnStreamReader reader(64);
    EXPECT_EQ(reader.split_stream_lines(stream).has_value(), passes) << stream;
  }
}

// One leading plus and any number of zeros are accepted, so length alone cannot decide overflow: a
// 28-character "5" fits, and so do 19 nines, but 20 nines do not. The values ending in 616 and 620
// lie just past the maximum, one overflowing with its last digit added, the other already when
// multiplied by ten.
TEST(ParseEventId, ReadsUnsigned64BitDecimalOnly) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"5", 5},
      {"+5", 5},
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"018446744073709551615", UINT64_MAX},
      {"9999999999999999999", 9999999999999999999u},
      {"0000000000000000000000000005", 5},
      {"18446744073709551616", std::nullopt},
      {"18446744073709551620", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-5", std::nullopt},
      {"5a", std::nullopt},
      {" 5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"++5", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_event_id(text), value);
  }
}

// Pairs are id then data. An empty id leaves the event without one, so this helper cannot make an
// event whose id is present but empty.
std::vector<StreamEvent> events_of(std::vector<std::pair<std::string, std::string>> items) {
  std::vector<StreamEvent> out;
  for (auto& [id, data] : items) {
    StreamEvent e;
    e.data = data;
    if (!id.empty()) e.id = id;
    out.push_back(std::move(e));
  }
  return out;
}

TEST(HandleStreamEvents, DropsWhatAResumedRequestAlreadyDelivered) {
  RecordingChannel channel;
  // On a resumed request ids up to the cursor count as already delivered. 9 and 10 are dropped, 11
  // goes through and moves the cursor, and "+7" parses as 7 and is dropped. An event without an id
  // cannot be compared, so it is forwarded.
  StreamCursor state{.cursor = 10, .turn_id = "t", .resumed_request = true};
  auto events = events_of({{"9", R"({"type":"token","text":"9"})"},
                           {"10", R"({"type":"token","text":"10"})"},
                           {"11", R"({"type":"token","text":"11"})"},
                           {"", R"({"type":"token","text":"no id"})"},
                           {"+7", R"({"type":"token","text":"+7"})"}});
  EXPECT_FALSE(handle_stream_events(state, events, &channel));
  ASSERT_EQ(channel.messages().size(), 2u);
  EXPECT_EQ(channel.messages()[0]["text"], "11");
  EXPECT_EQ(channel.messages()[1]["text"], "no id");
  EXPECT_EQ(state.cursor, 11u);
}

// Without a resumed request nothing is filtered by id. 3 after 5 is still forwarded but does not
// pull the cursor back, and the two ids that do not parse are forwarded without touching it.
TEST(HandleStreamEvents, FirstResponseKeepsOutOfOrderIdsAndTheHighestCursor) {
  RecordingChannel channel;
  StreamCursor state;
  auto events = events_of({{"5", R"({"type":"token"})"},
                           {"3", R"({"type":"token"})"},
                           {"18446744073709551616", R"({"type":"token"})"},
                           {"5a", R"({"type":"token"})"}});
  handle_stream_events(state, events, &channel);
  EXPECT_EQ(channel.messages().size(), 4u);
  EXPECT_EQ(state.cursor, 5u);

  // The largest id is a valid cursor value, so it must not be taken for an overflow or for a
  // missing id.
  auto top = events_of({{"18446744073709551615", R"({"type":"token"})"}});
  handle_stream_events(state, top, &channel);
  EXPECT_EQ(state.cursor, UINT64_MAX);
}

TEST(HandleStreamEvents, DecodesDataKeepsTurnIdAndStopsAtTheEnd) {
  RecordingChannel channel;
  StreamCursor state;
  // Event 1 is not JSON and is dropped, while 42 is JSON and goes out although it is no object,
  // hence the "?" below. Whitespace after the value is allowed in event 5. message_done is itself
  // forwarded and then ends the turn, so event 7 is neither sent nor counted.
  auto events = events_of({{"1", "plain words"},
                           {"2", "42"},
                           {"3", R"({"type":"turn_start","turn_id":17})"},
                           {"4", R"({"type":"turn_start","turn_id":"t-1"})"},
                           {"5", "{\"type\":\"token\"} \r\n\t"},
                           {"6", R"({"type":"message_done"})"},
                           {"7", R"({"type":"token"})"}});
  EXPECT_TRUE(handle_stream_events(state, events, &channel));
  const auto got = channel.messages();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], 42);
  EXPECT_EQ(channel.types(),
            (std::vector<std::string>{"?", "turn_start", "turn_start", "token", "message_done"}));
  EXPECT_EQ(state.turn_id, "t-1");
  // The undecodable event did not move the cursor; the ones after it did.
  EXPECT_EQ(state.cursor, 6u);

  // An "error" event ends the turn just as message_done does, even without an id. The shared
  // channel does no harm, as its earlier messages were checked before this.
  StreamCursor again;
  auto error_first =
      events_of({{"", R"({"type":"error","message":"x"})"}, {"", R"({"type":"token"})"}});
  EXPECT_TRUE(handle_stream_events(again, error_first, &channel));
}

// The page sees an event's members in the order the Hub sent them, not sorted by name.
TEST(HandleStreamEvents, ForwardsTheHubsTextAsItStands) {
  RecordingChannel channel;
  StreamCursor state;
  // The members are out of alphabetical order on purpose. Parsing and dumping them would put
  // "call_id" first, so the comparison passes only if the original text was sent.
  const std::string text =
      R"({"type":"tool_start","tool":"web","call_id":"c1","inputs":{"q":1,"a":2}})";
  auto events = events_of({{"1", text}});
  handle_stream_events(state, events, &channel);
  EXPECT_EQ(channel.texts(), std::vector<std::string>{text});
}

// Wraps `inner` in `depth` objects: nested(2) is {"a":{"a":1}}, and nested(0) is `inner` itself.
std::string nested(std::size_t depth, std::string_view inner = "1") {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i)
    out += R"({"a":)";
  out += inner;
  out.append(depth, '}');
  return out;
}

// The page's engine refused a whole delivery script for one event in it: a NUL byte after the
// JSON value, "__proto__" named twice, nesting 100,000 deep. Each event now reaches the page in a
// form it takes, or not at all, and the events around it as before.
TEST(HandleStreamEvents, ForwardsEachEventInAFormThePageTakes) {
  using ipc::TextForm;
  struct Case {
    std::string data;
    // Forwarded (in `form`, as `text`), or not.
    bool forwarded;
    TextForm form = TextForm::literal;
    // Empty means the text expected is `data` unchanged. It is set only for the case with a
    // leading byte order mark, which must be gone from what is sent.
    std::string text = {};
  };
  const std::string proto_twice = R"({"type":"token","__proto__":1,"__proto__":{"x":2}})";
  const std::string proto_deep = R"({"type":"token","inputs":[{"\u005f_proto__":null}]})";
  // The outer object is a level too, so nested(limit - 1) inside it is exactly at the limit and
  // `deeper` is one past it. `deepest` and the case after it test the forwarding limit in the same
  // way.
  const std::string deep_ok =
      R"({"type":"tool_start","inputs":)" + nested(kMaxLiteralEventDepth - 1) + "}";
  const std::string deeper =
      R"({"type":"tool_start","inputs":)" + nested(kMaxLiteralEventDepth) + "}";
  const std::string deepest =
      R"({"type":"tool_start","inputs":)" + nested(kMaxForwardedEventDepth - 1) + "}";
  // The `s` suffix keeps the text after the embedded NUL; converting a plain literal to
  // std::string would stop at that byte and leave valid JSON.
  const Case cases[] = {
      // Valid and plain: the Hub's text as it stands.
      {R"({"type":"token","text":"a"})", true, TextForm::literal},
      {deep_ok, true, TextForm::literal},
      // Malformed: not JSON, so dropped.
      {"{\"type\":\"token\",\"text\":\"n\"}\0junk"s, false},
      {"{\"type\":\"token\"}\0"s, false},
      {R"({"type":"token"} {})", false},
      // Hostile: valid JSON that the page's engine would refuse or misread as a literal.
      {proto_twice, true, TextForm::parsed},
      {proto_deep, true, TextForm::parsed},
      {"\xEF\xBB\xBF" + proto_twice, true, TextForm::parsed, proto_twice},
      {deeper, true, TextForm::parsed},
      {deepest, true, TextForm::parsed},
      {R"({"type":"tool_start","inputs":)" + nested(kMaxForwardedEventDepth) + "}", false},
      {R"({"type":"tool_start","inputs":)" + nested(100000) + "}", false},
  };
  // Ids run on through the cases while each case gets a new cursor and channel. After a case `id`
  // is that of its "after" event, which the cursor must reach even if the middle event was
  // dropped.
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    // Cut short because the deepest case is some 600,000 bytes long.
    SCOPED_TRACE(c.data.substr(0, 80));
    RecordingChannel channel;
    StreamCursor state;
    auto events = events_of({{std::to_string(++id), R"({"type":"token","text":"before"})"},
                             {std::to_string(++id), c.data},
                             {std::to_string(++id), R"({"type":"token","text":"after"})"}});
    EXPECT_FALSE(handle_stream_events(state, events, &channel));
    std::vector<std::string> want_texts{R"({"type":"token","text":"before"})"};
    std::vector<TextForm> want_forms{TextForm::literal};
    if (c.forwarded) {
      want_texts.push_back(c.text.empty() ? c.data : c.text);
      want_forms.push_back(c.form);
    }
    want_texts.emplace_back(R"({"type":"token","text":"after"})");
    want_forms.push_back(TextForm::literal);
    // Texts and forms are parallel lists, so the neighbours are checked as well: both must arrive
    // unchanged and as literals.
    EXPECT_EQ(channel.texts(), want_texts);
    EXPECT_EQ(channel.forms(), want_forms);
    EXPECT_EQ(state.cursor, id);
  }

  // One too deep for the page still counts for the follower: it ends the turn.
  RecordingChannel channel;
  StreamCursor state;
  // The type is still read although the event is not forwarded. It moves the cursor to 1 and ends
  // the turn, so event 2 is not handled.
  auto ending = events_of({{"1", R"({"type":"message_done","x":)" + nested(100000) + "}"},
                           {"2", R"({"type":"token"})"}});
  EXPECT_TRUE(handle_stream_events(state, ending, &channel));
  EXPECT_TRUE(channel.texts().empty());
  EXPECT_EQ(state.cursor, 1u);
}

TEST(HandleStreamEvents, ChannelFailuresDoNotStopTheTurn) {
  // Only send() is overridden, so the count reaches 2 only if the delivery of each event ends up
  // there.
  struct ThrowingChannel : ipc::Channel {
    int sends = 0;
    void send(ipc::Json) override {
      ++sends;
      throw std::runtime_error("page gone");
    }
  } channel;
  StreamCursor state;
  auto events = events_of({{"1", R"({"type":"token"})"}, {"2", R"({"type":"message_done"})"}});
  // The exception must not escape, and the second event is still tried after the first one failed.
  // The cursor moves on regardless, so a message the page missed counts as handled.
  EXPECT_TRUE(handle_stream_events(state, events, &channel));
  EXPECT_EQ(channel.sends, 2);
  EXPECT_EQ(state.cursor, 2u);
}

}  // namespace
}  // namespace larkspur::hub
