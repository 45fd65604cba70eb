/*
 * Runs follow_turn against a scripted DevHub and compares two records: what reached the
 * RecordingChannel and which requests the Hub logged. A test sets the script and the Faults first,
 * then calls follow_turn, which posts a body or attaches to a known turn id and resumes after a
 * break with the id of the last complete event. transcript and request_lines flatten the two
 * records into strings, so an expected list shows order, loss and repeats at once. The fixture
 * holds one Hub and one channel per test; loops over cases use a channel of their own and reset or
 * replace what the Hub remembers. The last tests use Hubs of their own to check the give-up
 * window, the back-off steps and stop requests.
 */
#include "hub/follow.hpp"

#include <gtest/gtest.h>

#include "devhub/devhub.hpp"
#include "recording_channel.hpp"

namespace larkspur::hub {
namespace {

using devhub::DevHub;
using devhub::Faults;
using devhub::ScriptStep;
using testing::RecordingChannel;
using namespace std::chrono_literals;

// Short pauses, and a silence no test waits out but the one about silence: a stream's first bytes
// can be late on a loaded machine, and a stream taken for silent posts its turn again.
FollowTiming fast_timing() {
  FollowTiming t;
  t.silence = 5s;
  // With doubling from the unit up to the cap, the pauses are 10, 20, 40, 80 and then 100 ms, so a
  // test with a few retries stays well inside the 3 s window.
  t.backoff_unit = 10ms;
  t.backoff_cap = 100ms;
  t.give_up = 3000ms;
  return t;
}

Json token(const std::string& text) {
  return Json{{"type", "token"}, {"text", text}};
}

// turn_start, tokens t1..tN, message_done; ids numbered by the stand-in from 1.
std::vector<ScriptStep> numbered_turn(int tokens, const std::string& turn_id = "turn-x") {
  std::vector<ScriptStep> steps;
  steps.push_back(ScriptStep::event({{"type", "turn_start"}, {"turn_id", turn_id}}));
  // turn_start takes id 1, so tN carries id N+1: a request with after=4 means t3 was the last
  // token received whole. The drop counts in the faults include turn_start in the same way.
  for (int i = 1; i <= tokens; ++i)
    steps.push_back(ScriptStep::event(token("t" + std::to_string(i))));
  steps.push_back(ScriptStep::event({{"type", "message_done"}, {"content", "done"}}));
  return steps;
}

// The texts of the token events and the markers of the other events, in channel order.
std::vector<std::string> transcript(const RecordingChannel& channel) {
  // A reconnecting marker keeps its attempt number, which lets a test tell a counter that went on
  // from one that started again. A missing type or attempt turns into "?" or 0 and so shows up as
  // a mismatch in the compared list.
  std::vector<std::string> out;
  for (const auto& m : channel.messages()) {
    const std::string type = m.value("type", "?");
    if (type == "token") {
      out.push_back(m.value("text", ""));
    } else if (type == "reconnecting") {
      out.push_back("reconnecting " + std::to_string(m.value("attempt", 0)));
    } else {
      out.push_back(type);
    }
  }
  return out;
}

// One "METHOD path" string per logged request, in log order. The path includes the query, so the
// resume cursor can be checked as part of the line.
std::vector<std::string> request_lines(const DevHub& hub) {
  std::vector<std::string> out;
  for (const auto& r : hub.requests()) {
    out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
  }
  return out;
}

class FollowTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    devhub::Options options;
    options.token_interval = 0ms;
    // Longer than the silence limits used with this Hub (1 s to 10 s at most), so a keep-alive
    // does not come in time to hide a silent stream. The keep-alive test replaces this Hub with
    // one that pings every 100 ms.
    options.ping_interval = 10s;
    hub_ = std::make_unique<DevHub>(options);
    ASSERT_TRUE(hub_->start());
  }

  // Built anew on each call from the current hub_, so a test that replaces the Hub gets a client
  // for the new address and token.
  HubClient client() const { return HubClient(hub_->base_url(), hub_->token()); }

  // Posts a new turn for session s-1 with no turn id set, and records into channel_. A second call
  // in one test would add to the same record.
  std::expected<void, ClientError> send(FollowTiming timing = fast_timing()) {
    FollowRequest request;
    request.session_id = "s-1";
    request.body = Json{{"text", "hello"}, {"turn_key", "k1"}};
    return follow_turn(client(), request, &channel_, timing);
  }

  std::unique_ptr<DevHub> hub_;
  RecordingChannel channel_;
};

TEST_F(FollowTurn, CutInTheMiddleOfAnEventResumesFromTheLastIdWithoutLossOrRepeat) {
  hub_->set_script(numbered_turn(6));
  Faults f;
  f.drop_after = 4;         // turn_start, t1, t2, t3 and half of t4
  f.replay_old_ids = true;  // the resumed stream starts again from id 1
  hub_->set_faults(f);
  ASSERT_TRUE(send());
  // Half of t4 had arrived before the cut and must be thrown away: t4 appears once, after the
  // marker. The replayed ids 1 to 4 must be dropped too, or turn_start and t1 to t3 would show up
  // twice.
  EXPECT_EQ(transcript(channel_),
            (std::vector<std::string>{"turn_start", "t1", "t2", "t3", "reconnecting 1", "t4", "t5",
                                      "t6", "message_done"}));
  // The cursor is 4, the id of t3. Id 5 belongs to the half-read t4 and does not count until the
  // event is complete.
  EXPECT_EQ(request_lines(*hub_),
            (std::vector<std::string>{"POST /sessions/s-1/turns",
                                      "GET /sessions/s-1/turns/turn-x/events?after=4"}));
  for (const auto& r : hub_->requests()) {
    EXPECT_EQ(r["accept"], "text/event-stream");
    EXPECT_TRUE(r["authorized"]);
  }
  EXPECT_EQ(hub_->requests()[0]["body"], (Json{{"text", "hello"}, {"turn_key", "k1"}}));
  // Its members in the order the turn events are told in, as the page sees them.
  EXPECT_EQ(channel_.texts()[4], R"({"type":"reconnecting","session_id":"s-1","attempt":1})");
}

// Long turns arrive in many pieces, read while the next ones arrive: every event once, in order,
// a break anywhere in them resumed from the last id, and nothing read past the turn's end.
TEST_F(FollowTurn, ALongTurnArrivesWholeAndInOrderAndStopsAtItsEnd) {
  struct Case {
    int tokens;
    int drop_after;  // -1: no break
  } cases[] = {{20000, -1}, {20000, 15001}, {3000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drop_after);
    // Replaces the fixture's Hub with a fresh one for each case, so no turn, fault or logged
    // request carries over from the case before.
    SetUp();
    RecordingChannel channel;
    auto steps = numbered_turn(c.tokens);
    // After the end, in the same stream: never read.
    steps.push_back(ScriptStep::event(token("after the end")));
    hub_->set_script(steps);
    Faults f;
    f.drop_after = c.drop_after;
    f.replay_old_ids = true;
    hub_->set_faults(f);
    FollowRequest request;
    request.session_id = "s-1";
    request.body = Json{{"text", "hello"}};
    // A stand-in that takes its time over so many events is not silent.
    FollowTiming timing = fast_timing();
    timing.silence = 10s;
    ASSERT_TRUE(follow_turn(client(), request, &channel, timing));
    std::vector<std::string> want{"turn_start"};
    for (int i = 1; i <= c.tokens; ++i) {
      // drop_after counts turn_start, so the token with that same number is the first one after
      // the break. With 15001, turn_start and t1 to t15000 come first, then the marker, then
      // t15001. With -1 no token matches and no marker is expected.
      if (i == c.drop_after) want.push_back("reconnecting 1");
      want.push_back("t" + std::to_string(i));
    }
    want.push_back("message_done");
    ASSERT_EQ(transcript(channel), want);
  }
}

// A turn id that would name another path once decoded never reaches a request, token and all.
TEST_F(FollowTurn, ATurnIdHoldingAPathIsRefusedBeforeAnyRequest) {
  hub_->set_script(numbered_turn(2, "../../auth/refresh"));
  Faults f;
  f.drop_after = 1;  // after turn_start: the next request would be the resume
  hub_->set_faults(f);
  auto r = send();
  ASSERT_FALSE(r);
  EXPECT_EQ(store::client_error_display(r.error()),
            "refused: /sessions/s-1/turns/../../auth/refresh/events is not a Hub path");
  // The post itself went through and its stream delivered the turn id; the refusal comes when the
  // resume path is built, so the log stays at one request.
  EXPECT_EQ(request_lines(*hub_), (std::vector<std::string>{"POST /sessions/s-1/turns"}));
}

TEST_F(FollowTurn, SilenceResumesTheStream) {
  hub_->set_script(numbered_turn(4));
  Faults f;
  f.silent_after = 3;
  hub_->set_faults(f);
  auto timing = fast_timing();
  // Shorter than the default 5 s because this test has to sit through the whole silence once.
  timing.silence = 1s;
  ASSERT_TRUE(send(timing));
  EXPECT_EQ(transcript(channel_),
            (std::vector<std::string>{"turn_start", "t1", "t2", "reconnecting 1", "t3", "t4",
                                      "message_done"}));
  // Events 1 to 3 (turn_start, t1, t2) came before the silence, hence after=3.
  EXPECT_EQ(request_lines(*hub_).back(), "GET /sessions/s-1/turns/turn-x/events?after=3");
}

TEST_F(FollowTurn, KeepAliveCommentsKeepASlowStreamAlive) {
  hub_->stop();
  devhub::Options options;
  options.ping_interval = 100ms;
  hub_ = std::make_unique<DevHub>(options);
  ASSERT_TRUE(hub_->start());
  auto steps = numbered_turn(1);
  // Index 2 puts the wait after turn_start and t1 and before message_done. The gap of 2500 ms is
  // more than twice the silence limit of 1 s, so without the pings the stream would count as
  // silent and a reconnecting marker would appear.
  steps.insert(steps.begin() + 2, ScriptStep::wait(2500ms));
  hub_->set_script(steps);
  auto timing = fast_timing();
  timing.silence = 1s;
  ASSERT_TRUE(send(timing));
  EXPECT_EQ(transcript(channel_), (std::vector<std::string>{"turn_start", "t1", "message_done"}));
}

TEST_F(FollowTurn, StreamThatEndsBeforeTurnStartPostsTheBodyAgain) {
  hub_->set_script(numbered_turn(2));
  Faults f;
  // Cut before the first event: no turn id is known yet, so there is no events path to resume from
  // and the only way on is the post.
  f.drop_after = 0;
  hub_->set_faults(f);
  ASSERT_TRUE(send());
  EXPECT_EQ(transcript(channel_),
            (std::vector<std::string>{"reconnecting 1", "turn_start", "t1", "t2", "message_done"}));
  const auto log = hub_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(request_lines(*hub_)[1], "POST /sessions/s-1/turns");
  // The second post must repeat the first body unchanged, turn_key included.
  EXPECT_EQ(log[0]["body"], log[1]["body"]);
}

TEST_F(FollowTurn, EachBreakAfterDataStartsTheBackOffAgain) {
  hub_->set_script(numbered_turn(6));
  Faults f;
  // Two events per stream, twice: turn_start and t1, then t2 and t3, and the third stream runs to
  // the end.
  f.drop_after = 2;
  f.drop_times = 2;
  hub_->set_faults(f);
  ASSERT_TRUE(send());
  // Both markers say 1 because events arrived between the breaks. A counter that ran on would give
  // "reconnecting 2" before t4.
  EXPECT_EQ(transcript(channel_),
            (std::vector<std::string>{"turn_start", "t1", "reconnecting 1", "t2", "t3",
                                      "reconnecting 1", "t4", "t5", "t6", "message_done"}));
}

TEST_F(FollowTurn, ResumedRequestsAnswered502Or503Or504AreRetried) {
  for (int status : {502, 503, 504}) {
    SCOPED_TRACE(status);
    RecordingChannel channel;
    hub_->set_script(numbered_turn(3));
    Faults f;
    f.drop_after = 2;
    f.resume_status = status;
    // The cut itself is attempt 1; its request gets the status, which leads to attempt 2, refused
    // again, and attempt 3 succeeds. The failed answers bring no events, so the count goes on
    // instead of starting again.
    f.resume_times = 2;
    hub_->set_faults(f);
    FollowRequest request{
        .session_id = "s-1", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
    ASSERT_TRUE(follow_turn(client(), request, &channel, fast_timing()));
    EXPECT_EQ(transcript(channel),
              (std::vector<std::string>{"turn_start", "t1", "reconnecting 1", "reconnecting 2",
                                        "reconnecting 3", "t2", "t3", "message_done"}));
  }
}

// A 502 here ends the call, although the same status on a resume is retried: before any stream has
// opened, the failure goes straight back to the caller and the channel stays empty.
TEST_F(FollowTurn, FirstPostFailuresAreNotRetried) {
  struct Case {
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {502, "the stand-in Hub was told to fail"},
      {500, R"(http 500: {"detail":"the stand-in Hub was told to fail"})"},
      {401, "auth: the Hub rejected the token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    RecordingChannel channel;
    // The cases share one Hub, so the log must be emptied for the count of one request below to
    // refer to this case alone.
    hub_->clear_requests();
    Faults f;
    f.post_status = c.status;
    hub_->set_faults(f);
    FollowRequest request{
        .session_id = "s-1", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
    auto result = follow_turn(client(), request, &channel, fast_timing());
    ASSERT_FALSE(result);
    EXPECT_EQ(store::client_error_display(result.error()), c.error);
    EXPECT_TRUE(channel.messages().empty());
    EXPECT_EQ(hub_->requests().size(), 1u);
  }
}

TEST_F(FollowTurn, ResumedRequestFailuresThatAreNotRetriedEndTheTurn) {
  struct Case {
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {500, R"(http 500: {"detail":"the stand-in Hub was told to fail"})"},
      {401, "auth: the Hub rejected the token"},
      {422, "the stand-in Hub was told to fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    RecordingChannel channel;
    hub_->clear_requests();
    hub_->set_script(numbered_turn(3));
    Faults f;
    f.drop_after = 2;
    f.resume_status = c.status;
    hub_->set_faults(f);
    FollowRequest request{
        .session_id = "s-1", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
    auto result = follow_turn(client(), request, &channel, fast_timing());
    ASSERT_FALSE(result);
    EXPECT_EQ(store::client_error_display(result.error()), c.error);
    // The marker is told before the resumed request goes out, so it stands in the channel even
    // though that request then fails for good.
    EXPECT_EQ(transcript(channel),
              (std::vector<std::string>{"turn_start", "t1", "reconnecting 1"}));
    // One post and one resume.
    EXPECT_EQ(hub_->requests().size(), 2u) << "no request after the failure";
  }
}

TEST_F(FollowTurn, NotFoundOnAResumeEndsWithTheGoneEvent) {
  Faults f;
  f.resume_status = 404;
  hub_->set_faults(f);
  // A turn id without a body attaches to a turn already known, so the first request is a GET from
  // the cursor and no post is made.
  FollowRequest request{
      .session_id = "s-1", .turn_id = "turn-9", .body = std::nullopt, .cursor = 0};
  // The call succeeds although the Hub answered 404: the end of the turn is told as an event in
  // the channel, not as an error result. No reconnecting marker precedes it, since this was the
  // first request.
  ASSERT_TRUE(follow_turn(client(), request, &channel_, fast_timing()));
  ASSERT_EQ(channel_.messages().size(), 1u);
  EXPECT_EQ(channel_.texts()[0],
            R"({"type":"error","session_id":"s-1","kind":"gone","retryable":false,"message":")" +
                std::string(kGoneMessage) + "\"}");
  EXPECT_EQ(request_lines(*hub_),
            (std::vector<std::string>{"GET /sessions/s-1/turns/turn-9/events?after=0"}));
}

TEST_F(FollowTurn, AttachDropsTheIdItStartsAfter) {
  // Explicit ids, beginning at 0, make the first event's id equal to the cursor that the attach
  // below starts from.
  std::vector<ScriptStep> steps = {ScriptStep::event(token("zero"), "0"),
                                   ScriptStep::event(token("one"), "1"),
                                   ScriptStep::event({{"type", "message_done"}}, "2")};
  hub_->set_script(steps, "turn-a");
  // The turn exists once a post started it; attach then follows it from 0.
  RecordingChannel first;
  ASSERT_TRUE(send());
  FollowRequest attach{.session_id = "s-1", .turn_id = "turn-a", .body = std::nullopt, .cursor = 0};
  ASSERT_TRUE(follow_turn(client(), attach, &first, fast_timing()));
  // The cursor names the last event already seen, so "zero" with id 0 is left out and delivery
  // begins at id 1.
  EXPECT_EQ(transcript(first), (std::vector<std::string>{"one", "message_done"}));
}

TEST_F(FollowTurn, EventIdsMoveTheCursorOnlyWhenTheyAreUnsigned64BitNumbers) {
  struct Case {
    std::vector<std::string> ids;  // of the tokens after turn_start (id 1)
    std::string after;
  };
  // A leading plus is accepted and dropped, and 2^64-1 is the largest id that counts. One more
  // overflows and leaves the cursor at 5, as do a minus sign, trailing letters and a sign with no
  // digits.
  const std::vector<Case> cases = {
      {{"+7"}, "7"},
      {{"18446744073709551615"}, "18446744073709551615"},
      {{"5", "18446744073709551616"}, "5"},
      {{"5", "-3", "5a", "+"}, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    RecordingChannel channel;
    hub_->clear_requests();
    std::vector<ScriptStep> steps = {
        ScriptStep::event({{"type", "turn_start"}, {"turn_id", "turn-x"}}, "1")};
    for (const auto& id : c.ids)
      steps.push_back(ScriptStep::event(token(id), id));
    steps.push_back(ScriptStep::event(token("cut here"), "-"));
    hub_->set_script(steps);
    Faults f;
    // Everything but the last step arrives whole. For one id there are three steps, so the cut
    // falls after the second, inside "cut here", and the cursor rests on the ids under test.
    f.drop_after = static_cast<int>(steps.size()) - 1;
    // Answering the resume with 404 ends the turn right after the one request whose after value is
    // checked.
    f.resume_status = 404;
    hub_->set_faults(f);
    FollowRequest request{
        .session_id = "s-1", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
    ASSERT_TRUE(follow_turn(client(), request, &channel, fast_timing()));
    EXPECT_EQ(request_lines(*hub_).back(),
              "GET /sessions/s-1/turns/turn-x/events?after=" + c.after);
    EXPECT_EQ(channel.types().back(), "error");
  }
}

TEST_F(FollowTurn, HostileTurnIdsStayInsideTheirOwnPathSegment) {
  for (std::string hostile : {"../../auth/refresh", "x/../../../me?a=", "%2e%2e", "..", "a b#c"}) {
    SCOPED_TRACE(hostile);
    RecordingChannel channel;
    hub_->clear_requests();
    hub_->set_script({ScriptStep::event({{"type", "turn_start"}, {"turn_id", hostile}}),
                      ScriptStep::event(token("cut here")),
                      ScriptStep::event({{"type", "message_done"}})});
    Faults f;
    // The cut comes straight after turn_start, so the next request would have to carry the id just
    // received.
    f.drop_after = 1;
    hub_->set_faults(f);
    FollowRequest request{
        .session_id = "s-1", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
    auto result = follow_turn(client(), request, &channel, fast_timing());
    for (const auto& line : request_lines(*hub_)) {
      EXPECT_TRUE(line.starts_with("POST /sessions/s-1/turns") ||
                  line.starts_with("GET /sessions/s-1/turns/"))
          << line;
      // These look for plain slashes. An id whose slashes were percent-encoded stays one segment
      // of the turn's path and does not match.
      EXPECT_EQ(line.find("/auth/"), std::string::npos) << line;
      EXPECT_EQ(line.find("/me"), std::string::npos) << line;
    }
    if (result) {
      // The id reached the turn's own events path: the turn ended, or the Hub knew no such
      // turn (the gone event).
      const auto last = channel.types().back();
      EXPECT_TRUE(last == "message_done" || last == "error") << last;
    } else {
      // The URL builder refused the encoded id (a dot segment): not retried.
      EXPECT_EQ(result.error().kind, ClientErrorKind::Refused);
    }
  }
}

TEST_F(FollowTurn, EmptyTurnIdIsRefusedBeforeAnythingIsSent) {
  // An empty id is still a present id, unlike nullopt: it selects the attach path, and the doubled
  // slash it leaves in the path is what gets refused.
  FollowRequest request{.session_id = "s-1", .turn_id = "", .body = std::nullopt, .cursor = 0};
  auto result = follow_turn(client(), request, &channel_, fast_timing());
  ASSERT_FALSE(result);
  EXPECT_EQ(store::client_error_display(result.error()),
            "refused: /sessions/s-1/turns//events is not a Hub path");
  EXPECT_TRUE(hub_->requests().empty());
}

TEST_F(FollowTurn, OverlongLineTakesTheResumePath) {
  hub_->set_script(numbered_turn(2));
  Faults f;
  f.huge_line = 4096;
  hub_->set_faults(f);
  auto timing = fast_timing();
  // The 4096-byte line is four times this limit, so it counts as a broken stream. No turn_start
  // has been read by then, so the retry shows its marker ahead of the whole turn.
  timing.max_pending_bytes = 1024;
  ASSERT_TRUE(send(timing));
  EXPECT_EQ(transcript(channel_),
            (std::vector<std::string>{"reconnecting 1", "turn_start", "t1", "t2", "message_done"}));
}

TEST(FollowTurnGiveUp, UnreachableHubIsRetriedThenGivenUpInsideTheWindow) {
  // A port nothing listens on: every try fails at once.
  DevHub closed;
  ASSERT_TRUE(closed.start());
  // The address has to be read while the Hub is running; stopping it afterwards leaves a port that
  // was valid a moment ago.
  const std::string base = closed.base_url();
  closed.stop();
  RecordingChannel channel;
  FollowTiming timing;
  timing.backoff_unit = 20ms;
  timing.backoff_cap = 200ms;
  timing.give_up = 2400ms;
  timing.silence = 1s;
  FollowRequest attach{.session_id = "s", .turn_id = "t", .body = std::nullopt, .cursor = 0};
  const auto started = std::chrono::steady_clock::now();
  auto result = follow_turn(HubClient(base, "tok"), attach, &channel, timing);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(store::client_error_display(result.error()), "stream: " + std::string(kGaveUpText));
  // Pauses 20, 40, 80, 160, then 200: at most fourteen tries fit the window, fewer when each
  // failing connect takes a while on a busy machine; they are numbered from 1 without a gap.
  const auto got = transcript(channel);
  // The first four pauses add up to 300 ms and ten more of 200 ms bring the total to 2300. An
  // eleventh would end at 2500, past the 2400 ms window, hence fourteen at most.
  ASSERT_GE(got.size(), 8u);
  ASSERT_LE(got.size(), 14u);
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], "reconnecting " + std::to_string(i + 1));
  // It gives up once the next pause would end past the window, so never before the window
  // less the longest pause (it used to expect 2300 ms, which a slow connect could undercut).
  EXPECT_GE(elapsed, timing.give_up - timing.backoff_cap);
}

// Uses the default timing: a unit of 1 s and a cap of 10 s. The attempt is counted from 0 here, so
// 0 gives the unit itself; attempt 4 would double to 16000 and is held at 10000.
TEST(FollowBackoff, DoublesFromTheUnitUpToTheCap) {
  FollowTiming t;
  std::vector<long> got;
  for (std::uint32_t a = 0; a < 7; ++a)
    got.push_back(follow_backoff(t, a).count());
  EXPECT_EQ(got, (std::vector<long>{1000, 2000, 4000, 8000, 10000, 10000, 10000}));
}

}  // namespace
}  // namespace larkspur::hub

namespace larkspur::hub {
namespace {

TEST(FollowTurnStop, AStopRequestEndsAPauseAndAnOpenStream) {
  using namespace std::chrono_literals;
  // During a long back-off pause.
  {
    DevHub closed;
    ASSERT_TRUE(closed.start());
    const std::string base = closed.base_url();
    closed.stop();
    std::stop_source stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(100ms);
      stop.request_stop();
    });
    FollowRequest attach{.session_id = "s", .turn_id = "t", .body = std::nullopt, .cursor = 0};
    const auto started = std::chrono::steady_clock::now();
    // The default first pause lasts 1 s, so a stop after 100 ms falls inside it when the connect
    // fails at once. This call also runs without a channel.
    auto result =
        follow_turn(HubClient(base, "tok"), attach, nullptr, FollowTiming{}, stop.get_token());
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable would terminate the whole program.
    stopper.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ClientErrorKind::Stream);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  // While a silent stream is open.
  {
    devhub::Options options;
    options.token_interval = 0ms;
    DevHub hub(options);
    ASSERT_TRUE(hub.start());
    // The stream stays open but quiet for 30 s after turn_start, far beyond the 5 s allowed below,
    // so a return in time cannot come from the script running out.
    hub.set_script(
        {ScriptStep::event({{"type", "turn_start"}, {"turn_id", "t"}}), ScriptStep::wait(30s)});
    std::stop_source stop;
    RecordingChannel channel;
    std::thread stopper([&] {
      // Waits until turn_start has reached the channel, so that the stop meets a stream already
      // open and not the connect. The channel is read here while follow_turn writes to it on the
      // other thread.
      while (channel.messages().empty())
        std::this_thread::sleep_for(2ms);
      stop.request_stop();
    });
    FollowRequest request{.session_id = "s", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
    const auto started = std::chrono::steady_clock::now();
    auto result = follow_turn(HubClient(hub.base_url(), hub.token()), request, &channel,
                              FollowTiming{}, stop.get_token());
    stopper.join();
    ASSERT_FALSE(result);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

}  // namespace
}  // namespace larkspur::hub
