// The stand-in Hub itself: what the end-to-end runs and the other suites rely on.

#include "devhub/devhub.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>
#include <httplib.h>

#include "hub/client.hpp"
#include "hub/follow.hpp"
#include "recording_channel.hpp"
#include "store/utf8.hpp"

#ifndef LARKSPUR_DEVHUB_PROGRAM
#error "the path of larkspur-devhub is given by the build"
#endif

namespace larkspur::hub {
namespace {

using devhub::DevHub;
using namespace std::chrono_literals;

// The fixture gives each test a hub of its own, started before the test body and destroyed after
// it, so scripts, faults, files and chats set up in one test can't reach another.
class StandInHub : public ::testing::Test {
 protected:
  void SetUp() override {
    devhub::Options options;
    options.token_interval = 0ms;
    hub_ = std::make_unique<DevHub>(options);
    ASSERT_TRUE(hub_->start());
  }
  // Both clients are built anew on every call from the running hub's address, so they can be used
  // only after SetUp has started it. The anonymous one serves the sign-in and the "/_devhub"
  // requests, which these tests expect to work without the hub's token.
  HubClient signed_in() const { return HubClient(hub_->base_url(), hub_->token()); }
  HubClient anonymous() const { return HubClient(hub_->base_url(), ""); }

  std::unique_ptr<DevHub> hub_;
};

TEST_F(StandInHub, DeviceSignInConfirmsItselfAtTheSecondPoll) {
  auto start = send_hub_request(anonymous(), "POST", "/auth/login/start", Json{{"device", "pc"}});
  ASSERT_TRUE(start);
  for (const char* key : {"login_id", "user_code", "verification_uri", "interval"}) {
    EXPECT_TRUE(start->contains(key)) << key;
  }
  // The same body is sent for both polls, so the step from "pending" to "ok" has to come from what
  // the hub remembers about this login_id, not from the request.
  const Json poll{{"login_id", (*start)["login_id"]}, {"device", "pc"}};
  auto first = send_hub_request(anonymous(), "POST", "/auth/login/poll", poll);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["state"], "pending");
  auto second = send_hub_request(anonymous(), "POST", "/auth/login/poll", poll);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["state"], "ok");
  const std::string token = (*second)["token"];
  // Receiving a token isn't enough: a request that uses it shows that the hub accepts what it just
  // handed out.
  EXPECT_TRUE(
      send_hub_request(HubClient(hub_->base_url(), token), "GET", "/sessions", std::nullopt));
  // An unknown login_id is not a failed request. The call succeeds and the state in the answer
  // says "expired".
  auto unknown =
      send_hub_request(anonymous(), "POST", "/auth/login/poll", Json{{"login_id", "nope"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["state"], "expired");
}

TEST_F(StandInHub, ClientResultsAreTakenOnceSinglyOrInBatches) {
  // An await_answer step holds the script until the call with that id is answered, so message_done
  // can go out only after both "a" and "b" are in.
  hub_->set_script({devhub::ScriptStep::event({{"type", "turn_start"}, {"turn_id", "t"}}),
                    devhub::ScriptStep::event({{"type", "client_call"},
                                               {"call_id", "a"},
                                               {"kind", "fs.read"},
                                               {"args", {{"path", "x"}}}}),
                    devhub::ScriptStep::event({{"type", "client_call"},
                                               {"call_id", "b"},
                                               {"kind", "fs.read"},
                                               {"args", {{"path", "y"}}}}),
                    devhub::ScriptStep::await_answer("a"), devhub::ScriptStep::await_answer("b"),
                    devhub::ScriptStep::event({{"type", "message_done"}})});
  testing::RecordingChannel channel;
  // follow_turn returns when the turn is over, and this turn waits for answers, so it runs on a
  // thread of its own while the test thread posts them.
  std::thread follower([&] {
    FollowRequest request{.session_id = "s", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
    EXPECT_TRUE(follow_turn(signed_in(), request, &channel));
  });
  // Three messages are turn_start and the two client calls. Waiting for them makes sure both calls
  // are open before the first answer is posted.
  while (channel.messages().size() < 3)
    std::this_thread::sleep_for(2ms);

  const Json a{{"call_id", "a"}, {"kind", "fs.read"}, {"ok", true}, {"value", Json::object()}};
  const Json b{{"call_id", "b"}, {"kind", "fs.read"}, {"ok", true}, {"value", Json::object()}};
  ASSERT_TRUE(send_hub_request(signed_in(), "POST", "/sessions/s/client-results", a));
  // A repeat sent on its own is refused as an error, unlike a repeat inside a batch, which is
  // reported per entry further down.
  auto again = send_hub_request(signed_in(), "POST", "/sessions/s/client-results", a);
  ASSERT_FALSE(again);
  EXPECT_NE(store::client_error_display(again.error()).find("already answered"), std::string::npos);
  // The inner braces become a JSON array, since a and b are objects and not name and value pairs.
  // The results in the answer are in the same order.
  auto batch = send_hub_request(signed_in(), "POST", "/sessions/s/client-results",
                                Json{{"results", {a, b}}});
  ASSERT_TRUE(batch);
  // One repeat doesn't spoil the batch: "a" at index 0 was taken by the single post and is turned
  // down, while "b" at index 1 is new and is accepted.
  EXPECT_EQ((*batch)["results"][0]["accepted"], false);
  EXPECT_EQ((*batch)["results"][1]["accepted"], true);
  // Accepting "b" lets the script run to its end. The join must come before the last event is
  // read, as message_done may still be on its way until then.
  follower.join();
  EXPECT_EQ(channel.types().back(), "message_done");
  // "a" was posted three times and "b" once, yet two answers are kept, one for each call.
  EXPECT_EQ(hub_->answers().size(), 2u);
}

TEST_F(StandInHub, ClientResultFaultsFailThenRecover) {
  devhub::Faults faults;
  faults.results_status = 503;
  // The fault covers two posts: both loop rounds get 503, and the third post is handled in the
  // ordinary way.
  faults.results_times = 2;
  hub_->set_faults(faults);
  // No turn ever made this call, so the third post fails too, but with the ordinary "no such call"
  // error. That difference shows the fault is used up.
  const Json record{{"call_id", "none"}};
  for (int i = 0; i < 2; ++i) {
    auto failed = send_hub_request(signed_in(), "POST", "/sessions/s/client-results", record);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 503);
  }
  auto third = send_hub_request(signed_in(), "POST", "/sessions/s/client-results", record);
  ASSERT_FALSE(third);
  EXPECT_EQ(store::client_error_display(third.error()), "no such call: none");
}

TEST_F(StandInHub, UnreachableClientResultsGoUnansweredThenRecover) {
  hub_->set_script({devhub::ScriptStep::event({{"type", "turn_start"}, {"turn_id", "t"}}),
                    devhub::ScriptStep::event({{"type", "client_call"},
                                               {"call_id", "a"},
                                               {"kind", "fs.read"},
                                               {"args", {{"path", "x"}}}}),
                    devhub::ScriptStep::await_answer("a"),
                    devhub::ScriptStep::event({{"type", "message_done"}})});
  testing::RecordingChannel channel;
  std::thread follower([&] {
    FollowRequest request{.session_id = "s", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
    EXPECT_TRUE(follow_turn(signed_in(), request, &channel));
  });
  // Two messages are turn_start and the client call, so "a" is waiting for its answer when the
  // posts begin to get lost.
  while (channel.messages().size() < 2)
    std::this_thread::sleep_for(2ms);

  devhub::Faults faults;
  faults.results_unreachable = 2;
  hub_->set_faults(faults);
  const Json a{{"call_id", "a"}, {"kind", "fs.read"}, {"ok", true}, {"value", Json::object()}};
  for (int i = 0; i < 2; ++i) {
    auto lost = send_hub_request(signed_in(), "POST", "/sessions/s/client-results", a);
    ASSERT_FALSE(lost);
    // The kind is Unreachable and not a status such as 503, because the client gets no response at
    // all.
    EXPECT_EQ(lost.error().kind, store::ClientErrorKind::Unreachable);
    EXPECT_TRUE(store::client_error_display(lost.error()).starts_with("unreachable"))
        << store::client_error_display(lost.error());
  }
  EXPECT_TRUE(hub_->answers().empty()) << "a dropped post must not count as an answer";
  // The count goes down by one with each dropped post, from 2 to 0 over the loop, so the next post
  // gets through.
  EXPECT_EQ(hub_->faults().results_unreachable, 0);
  // The very same record is accepted now, which it could not be if a dropped post had marked the
  // call as answered. It also releases the script, so the follower can finish.
  EXPECT_TRUE(send_hub_request(signed_in(), "POST", "/sessions/s/client-results", a));
  follower.join();
  EXPECT_EQ(channel.types().back(), "message_done");
  EXPECT_EQ(hub_->answers().size(), 1u);

  auto set =
      send_hub_request(anonymous(), "POST", "/_devhub/faults", Json{{"results_unreachable", 1}});
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["results_unreachable"], 1);
  // By now "a" has been answered, so a post that got through would be refused as a repeat.
  // Unreachable shows that the drop takes effect whatever the record holds.
  auto lost = send_hub_request(signed_in(), "POST", "/sessions/s/client-results", a);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, store::ClientErrorKind::Unreachable);
}

TEST_F(StandInHub, FaultsCanBeSetOverHttp) {
  auto set = send_hub_request(anonymous(), "POST", "/_devhub/faults",
                              Json{{"drop_after", 3}, {"resume_status", 504}});
  ASSERT_TRUE(set);
  // The values are read from the hub object itself and not from the HTTP answer, to show that the
  // request changed the faults in force.
  EXPECT_EQ(hub_->faults().drop_after, 3);
  EXPECT_EQ(hub_->faults().resume_status, 504);
  // A value of the wrong type is turned down with 422.
  auto bad = send_hub_request(anonymous(), "POST", "/_devhub/faults", Json{{"drop_after", "x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().status, 422);
}

TEST_F(StandInHub, ChatFilesRoundTrip) {
  // The upload is a multipart form, so this test talks to the hub through httplib directly and has
  // to add the bearer token by itself.
  httplib::Client http(hub_->base_url());
  httplib::Headers headers{{"Authorization", "Bearer " + hub_->token()}};
  // The members of an item are the part's name, content, file name and content type. The second
  // part carries the chat id, under which the file is listed below.
  httplib::MultipartFormDataItems items = {{"file", "hello\n", "note.txt", "text/plain"},
                                           {"session_id", "s-1", "", ""}};
  auto uploaded = http.Post("/files", headers, items);
  ASSERT_TRUE(uploaded);
  ASSERT_EQ(uploaded->status, 200);
  const Json answer = Json::parse(uploaded->body);
  const std::string id = answer["file_id"];
  auto content = http.Get(("/files/" + id + "/content").c_str(), headers);
  ASSERT_TRUE(content);
  // The body is compared byte for byte, line end included, so a file that was trimmed or wrapped
  // in JSON would fail here.
  EXPECT_EQ(content->body, "hello\n");
  auto listed = send_hub_request(signed_in(), "GET", "/sessions/s-1/files", std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["name"], "note.txt");
}

// Every chat used to carry one fixed date, so the program filed them all under "Older".
TEST_F(StandInHub, ChatsCarryTheTimeTheyWereMadeNewestFirst) {
  // The two chats are usually made within the same second, and updated_at holds whole seconds, so
  // their times alone may not tell which is newer. The order is checked by id for that reason.
  auto first = send_hub_request(signed_in(), "POST", "/sessions", Json::object());
  auto second = send_hub_request(signed_in(), "POST", "/sessions", Json::object());
  ASSERT_TRUE(first && second);
  auto listed = send_hub_request(signed_in(), "GET", "/sessions", std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["id"], (*second)["id"]);
  EXPECT_EQ((*listed)[1]["id"], (*first)["id"]);
  for (const auto& chat : *listed) {
    std::tm tm{};
    const std::string at = chat["updated_at"];
    ASSERT_NE(strptime(at.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << at;
    // timegm reads the fields as UTC, which the "Z" in the text stands for. mktime would take them
    // as local time and be off by the zone's offset.
    const auto age = std::time(nullptr) - timegm(&tm);
    // Five seconds either way allow for a slow run and for rounding to whole seconds, while a
    // fixed date would fail.
    EXPECT_LE(std::abs(age), 5) << at;
  }
}

TEST_F(StandInHub, ServesTheChosenOrganizationsSkillsListedAndOneByOne) {
  // Skills belong to an organization, so asking before one is chosen is a 409 conflict, not an
  // empty list. The PUT below makes the same request succeed.
  auto before = send_hub_request(signed_in(), "GET", "/kob/skills", std::nullopt);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().status, 409);
  ASSERT_TRUE(send_hub_request(signed_in(), "PUT", "/kob/account/org", Json{{"uuid", "0a1b-ff"}}));

  auto listed = send_hub_request(signed_in(), "GET", "/kob/skills", std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_GE(listed->size(), 2u);
  for (const auto& one : *listed) {
    for (const char* key : {"handle", "description", "version", "public"})
      EXPECT_TRUE(one.contains(key)) << key;
    // The list carries only the summary. The text of a skill comes with the request for that one
    // skill, checked below.
    EXPECT_FALSE(one.contains("content"));
  }
  const std::string handle = (*listed)[0]["handle"];
  auto detail = send_hub_request(signed_in(), "GET", "/kob/skills/" + handle, std::nullopt);
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["handle"], handle);
  // The text must open with a header naming the skill: for a handle "abc" it starts with "---",
  // then "name: abc" on the next line.
  EXPECT_TRUE((*detail)["content"].get<std::string>().starts_with("---\nname: " + handle + "\n"));
  EXPECT_EQ((*detail)["files"][0], "SKILL.md");

  // A handle travels as one encoded path segment and comes back whole.
  ASSERT_TRUE(send_hub_request(
      anonymous(), "POST", "/_devhub/kob",
      Json{
          {"skills",
           Json::array({{{"handle", "my skill/x"}, {"content", ""}, {"files", Json::array()}}})}}));
  // "%20" is the space and "%2F" the slash. A bare slash would split the handle into two path
  // segments, and the request would no longer name one skill.
  auto odd = send_hub_request(signed_in(), "GET", "/kob/skills/my%20skill%2Fx", std::nullopt);
  ASSERT_TRUE(odd);
  EXPECT_EQ((*odd)["handle"], "my skill/x");
  auto missing = send_hub_request(signed_in(), "GET", "/kob/skills/nope", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, store::ClientErrorKind::NotFound);
}

TEST_F(StandInHub, StopEndsTheAgentsTurnAsStopped) {
  testing::RecordingChannel channel;
  // No script is set, so the hub's own agent runs the turn. It has to be followed on another
  // thread, since the stop is sent while it is still going.
  std::thread follower([&] {
    FollowRequest request{
        .session_id = "s-1", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
    EXPECT_TRUE(follow_turn(signed_in(), request, &channel));
  });
  // The agent waits for its first client call's answer; stop instead.
  for (;;) {
    // A copy is taken once a round, so begin and end belong to the same list even while the
    // follower adds events to the channel.
    const auto types = channel.types();
    if (std::find(types.begin(), types.end(), "client_call") != types.end()) break;
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(send_hub_request(signed_in(), "POST", "/sessions/s-1/stop", std::nullopt));
  follower.join();
  EXPECT_EQ(channel.messages().back()["type"], "message_done");
  // A stopped turn ends with the ordinary message_done, and only the "stopped" member tells it
  // from a finished one.
  EXPECT_EQ(channel.messages().back()["stopped"], true);
}

// The agent cut its reply every 12 bytes, through the middle of "é"; writing that half letter as
// JSON threw on the agent's thread and ended the whole stand-in, so every later turn failed. The
// chat's title, cut at 40 bytes, split the emoji the same way and broke the chat list.
TEST(StandInHubText, StreamsAccentsAndEmojiWholeTurnAfterTurn) {
  devhub::Options options;
  options.token_interval = 0ms;
  options.answer_wait = 1ms;  // no one answers the agent's client calls here
  // This test builds its hub by hand because the options are handed over at construction, and the
  // fixture sets no answer_wait.
  DevHub hub(options);
  ASSERT_TRUE(hub.start());
  const HubClient client(hub.base_url(), hub.token());
  auto chat = send_hub_request(client, "POST", "/sessions", Json::object());
  ASSERT_TRUE(chat);
  const std::string session_id = (*chat)["id"];
  // One word takes 20 bytes: 2 for "é", 2 for "ñ", 9 for the three Japanese characters, 4 for the
  // emoji and 3 spaces. In the message the second emoji fills bytes 37 to 40 counted from 0, so a
  // cut at 40 bytes would keep three of its four.
  const std::string word = "é ñ 日本語 😀";
  const std::string message = word + " " + word + " " + word;

  // The second turn uses the same hub and chat, so it works only if the first one left both in
  // order.
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn + 1));
    testing::RecordingChannel channel;
    FollowRequest request{
        .session_id = session_id, .turn_id = std::nullopt, .body = Json{{"text", message}}};
    FollowTiming timing;
    timing.give_up = 2s;
    ASSERT_TRUE(follow_turn(client, request, &channel, timing));
    std::string streamed;
    for (const auto& event : channel.messages()) {
      if (event.value("type", "") != "token") continue;
      const std::string text = event["text"];
      // Each piece must be valid alone, since it travels in a JSON event of its own. Two halves
      // that join up correctly later would not do.
      EXPECT_TRUE(store::is_valid_utf8(text));
      // These three bytes are U+FFFD, the replacement character. It is valid UTF-8, so the check
      // above would let it pass.
      EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "a replaced half letter";
      streamed += text;
    }
    const Json done = channel.messages().back();
    ASSERT_EQ(done["type"], "message_done");
    // The pieces put together must equal the final content, which rules out a cut that drops or
    // repeats bytes at the seams.
    EXPECT_EQ(done["content"], streamed);
    EXPECT_NE(streamed.find("*" + message + "*"), std::string::npos) << streamed;
  }

  auto listed = send_hub_request(client, "GET", "/sessions", std::nullopt);
  ASSERT_TRUE(listed) << store::client_error_display(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  const std::string title = (*listed)[0]["title"];
  EXPECT_FALSE(title.empty());
  EXPECT_TRUE(store::is_valid_utf8(title));
  // The title must be an exact beginning of the message, so a character that doesn't fit is left
  // out whole and not replaced by something else.
  EXPECT_TRUE(message.starts_with(title)) << title;
  auto opened = send_hub_request(client, "GET", "/sessions/" + session_id, std::nullopt);
  ASSERT_TRUE(opened);
  // Two turns leave four messages in the chat, two for each turn.
  EXPECT_EQ((*opened)["messages"].size(), 4u);
}

// The agent repeated the first 200 bytes of what a background command printed, cutting the "é"
// that straddled them in two, and the turn broke on it.
TEST_F(StandInHub, RepeatsWhatABackgroundCommandPrintedInWholeCharacters) {
  // The 199 letters fill bytes 0 to 198, and "é" takes bytes 199 and 200, so a cut after 200 bytes
  // falls between its two halves.
  const std::string printed = std::string(199, 'a') + "é and more";
  testing::RecordingChannel channel;
  std::thread follower([&] {
    FollowRequest request{
        .session_id = "s-1", .turn_id = std::nullopt, .body = Json{{"text", "background"}}};
    EXPECT_TRUE(follow_turn(signed_in(), request, &channel));
  });
  // Answers each client call once, the background command with its output, until the turn ends.
  std::set<std::string> answered;
  // An error ends the loop as well as message_done, so a broken turn is reported by the check
  // after it and doesn't keep the test waiting.
  for (bool ended = false; !ended;) {
    for (const auto& event : channel.messages()) {
      const std::string type = event.value("type", "");
      ended = ended || type == "message_done" || type == "error";
      // The channel gives back all events so far in each round. insert reports false for an id
      // already in the set, which keeps a call from being answered twice and refused by the hub.
      if (type != "client_call" || !answered.insert(event["call_id"]).second) continue;
      Json value = Json::object();
      // Only the background command needs a result with content; the other calls are answered with
      // an empty object.
      if (event["kind"] == "cmd.start") value = {{"output", printed}};
      EXPECT_TRUE(send_hub_request(signed_in(), "POST", "/sessions/s-1/client-results",
                                   Json{{"call_id", event["call_id"]},
                                        {"kind", event["kind"]},
                                        {"ok", true},
                                        {"value", value}}));
    }
    std::this_thread::sleep_for(2ms);
  }
  follower.join();
  const Json done = channel.messages().back();
  ASSERT_EQ(done["type"], "message_done") << done.dump();
  // The full stop right after the 199 letters shows that "é" was left out whole: the cut moved
  // back from 200 bytes to 199.
  EXPECT_NE(done["content"].get<std::string>().find("; it printed " + std::string(199, 'a') + "."),
            std::string::npos)
      << done["content"];
}

// A turn whose agent fails ends with an error event the program shows, and the stand-in lives
// on: here a scripted event holds a half letter, which JSON can't be written with.
TEST_F(StandInHub, AFailedTurnEndsWithAnErrorAndTheHubLivesOn) {
  // The first event is sound and goes out. In the second, 0xC3 opens a two-byte character whose
  // second byte is absent, so writing the event as JSON throws in the middle of the turn.
  hub_->set_script({devhub::ScriptStep::event({{"type", "turn_start"}, {"turn_id", "t-bad"}}),
                    devhub::ScriptStep::event({{"type", "token"}, {"text", "caf\xC3"}})});
  testing::RecordingChannel channel;
  FollowRequest request{.session_id = "s-1", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
  // Following succeeds even though the turn failed: an error event is a proper end of a turn, so
  // the failure is read from the channel and not from the return value.
  ASSERT_TRUE(follow_turn(signed_in(), request, &channel));
  ASSERT_EQ(channel.types(), (std::vector<std::string>{"turn_start", "error"}));
  const Json error = channel.messages().back();
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("the stand-in Hub failed: "))
      << error.dump();
  EXPECT_EQ(error["retryable"], false);
  EXPECT_EQ(error["session_id"], "s-1");

  hub_->set_script({});
  auto opened = send_hub_request(signed_in(), "GET", "/sessions/s-1", std::nullopt);
  ASSERT_TRUE(opened);
  // The chat has to be released on the failing path too; otherwise it would go on showing a turn
  // that is over.
  EXPECT_TRUE((*opened)["running"].is_null()) << "a failed turn still counted as running";
}

// A request whose handler fails is answered 500 with the reason, not an empty body, and the
// stand-in goes on answering.
TEST_F(StandInHub, AFailedRequestIsAnsweredWithItsReason) {
  auto chat = send_hub_request(signed_in(), "POST", "/sessions", Json::object());
  ASSERT_TRUE(chat);
  const std::string chat_path = "/sessions/" + (*chat)["id"].get<std::string>();
  // The path is a std::string because it is put together from the chat's id at run time; what only
  // labels the case in a failure message.
  struct Case {
    const char* what;
    std::string path;
    Json body;
  };
  const std::vector<Case> cases = {
      // hostile: members of the wrong type
      {"a turn whose text is a number", chat_path + "/turns", Json{{"text", 5}}},
      {"a zip whose name is a number", chat_path + "/workspace-zips/uploads",
       Json{{"name", 5}, {"size", 3}, {"purpose", "import"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto failed = send_hub_request(signed_in(), "POST", c.path, c.body);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 500);
    // Only the start of the message is fixed. What follows is the reason of the particular failure
    // and differs from case to case.
    EXPECT_NE(store::client_error_display(failed.error()).find("the stand-in Hub failed: "),
              std::string::npos)
        << store::client_error_display(failed.error());
  }
  auto opened = send_hub_request(signed_in(), "GET", chat_path, std::nullopt);
  ASSERT_TRUE(opened);
  // The first case fails while a turn is being started, so this checks that the chat wasn't marked
  // as running before its text was read.
  EXPECT_TRUE((*opened)["running"].is_null()) << "a turn that never began still runs";
  EXPECT_TRUE(send_hub_request(signed_in(), "GET", "/me", std::nullopt));
}

// The newest activity record named a chat "s-none" the stand-in never had, so the Activity
// panel's "Open chat" ended in a not-found error.
TEST_F(StandInHub, ActivityNamesOnlyChatsItHas) {
  // Collects the whole record page by page: the "next" of one answer becomes the "before" of the
  // following request, until "next" is not a string. Ten pages are the limit, so a chain without
  // an end can't hang the test.
  const auto all_records = [&] {
    std::vector<Json> items;
    std::string path = "/activity";
    for (int page = 0; page < 10; ++page) {
      auto answer = send_hub_request(signed_in(), "GET", path, std::nullopt);
      // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
      // vector. The break below then ends the collecting.
      EXPECT_TRUE(answer);
      if (!answer) break;
      for (const auto& item : (*answer)["items"])
        items.push_back(item);
      if (!(*answer)["next"].is_string()) break;
      path = "/activity?before=" + (*answer)["next"].get<std::string>();
    }
    return items;
  };
  const auto named = [](const std::vector<Json>& items) {
    std::vector<Json> out;
    for (const auto& item : items)
      if (item.contains("session_id")) out.push_back(item);
    return out;
  };

  // Without chats no record offers one to open.
  EXPECT_EQ(all_records().size(), 25u);
  EXPECT_TRUE(named(all_records()).empty());

  // The order matters: the titled chat is made second and is also the one given a turn, and the
  // untitled one stays as the fallback after the deletion.
  auto untitled = send_hub_request(signed_in(), "POST", "/sessions", Json::object());
  auto titled = send_hub_request(signed_in(), "POST", "/sessions", Json::object());
  ASSERT_TRUE(untitled && titled);
  // The script has no client calls, so the turn ends without answers and can be followed on this
  // thread. Its text becomes the chat's title.
  hub_->set_script({devhub::ScriptStep::event({{"type", "turn_start"}, {"turn_id", "t-q"}}),
                    devhub::ScriptStep::event({{"type", "message_done"}})});
  testing::RecordingChannel channel;
  FollowRequest request{.session_id = (*titled)["id"],
                        .turn_id = std::nullopt,
                        .body = Json{{"text", "Quarterly report"}}};
  ASSERT_TRUE(follow_turn(signed_in(), request, &channel));

  const auto with_chat = named(all_records());
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(with_chat.empty());
  for (const auto& item : with_chat) {
    SCOPED_TRACE(item.dump());
    EXPECT_EQ(item["session_id"], (*titled)["id"]) << "the chat last given a turn";
    EXPECT_EQ(item["session_title"], "Quarterly report");
    // Opens the chat by the id in the record, the same step a user takes from the panel.
    EXPECT_TRUE(send_hub_request(
        signed_in(), "GET", "/sessions/" + item["session_id"].get<std::string>(), std::nullopt));
  }

  // Once that chat is deleted the records name the one left, which has no title yet.
  ASSERT_TRUE(send_hub_request(signed_in(), "DELETE",
                               "/sessions/" + (*titled)["id"].get<std::string>(), std::nullopt));
  const auto after = named(all_records());
  // The same number of records must name a chat as before, so they move over to the chat that is
  // left and don't just lose their link.
  ASSERT_EQ(after.size(), with_chat.size());
  for (const auto& item : after) {
    SCOPED_TRACE(item.dump());
    EXPECT_EQ(item["session_id"], (*untitled)["id"]);
    // The member is absent altogether for a chat without a title, so a reader has to check for it
    // first.
    EXPECT_FALSE(item.contains("session_title"));
  }
}

// The program on its own, as the window tests and the demo start it.
class StandInHubRun {
 public:
  // Starts the program with its standard output on a pipe and returns once the first line is read.
  // If the pipe, the fork or the program fails, first_line stays without the address, which the
  // tests check before anything else.
  StandInHubRun() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      // The token is fixed here because client() signs in with the same one.
      execl(LARKSPUR_DEVHUB_PROGRAM, LARKSPUR_DEVHUB_PROGRAM, "--token", "t-42", nullptr);
      // Reached only when execl fails. _exit skips the exit handlers and buffered output that the
      // child copied from the test process and would otherwise run or print a second time.
      _exit(127);
    }
    // The parent must give up its own write end, or the read below would wait forever when the
    // program dies before printing a whole line.
    close(out[1]);
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n')
      first_line_ += c;
    close(out[0]);
  }
  ~StandInHubRun() {
    // After stop() the id is -1, so the program isn't signalled again. The test also matters for
    // kill itself, which takes -1 as every process it may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& first_line() const { return first_line_; }
  HubClient client() const {
    return HubClient("http://" + first_line_.substr(std::string("listening on ").size()), "t-42");
  }
  // Ends the program; true when it ended by itself with status 0.
  bool stop() {
    // Needs a program that was started, and may be called once, since the id is given up below.
    kill(pid_, SIGTERM);
    int status = 0;
    // The id is swapped for -1 as the process is waited for, because the system may give the
    // number to another process afterwards.
    waitpid(std::exchange(pid_, -1), &status, 0);
    // WIFEXITED is false when the signal itself killed the program, so true means that it handled
    // SIGTERM and left in its own time.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::string first_line_;
};

TEST(StandInHubProgram, PrintsItsAddressFirstAndServesIt) {
  StandInHubRun run;
  // This has to hold before client() is used, which cuts the address out of the line.
  ASSERT_TRUE(run.first_line().starts_with("listening on 127.0.0.1:")) << run.first_line();
  auto me = send_hub_request(run.client(), "GET", "/me", std::nullopt);
  EXPECT_TRUE(me);
  EXPECT_TRUE(run.stop());
}

// Each run counted its chats from s-1 again, while the demo's profile keeps each chat's change
// log under its id: a new chat listed an earlier run's changes, and their undo deleted files it
// never made.
TEST(StandInHubProgram, TwoRunsNeverHandOutOneChatIdTwice) {
  // A set drops repeats while made counts every chat, so the two sizes agree only if all 6 ids, 3
  // from each of 2 runs, differ.
  std::set<std::string> ids;
  std::size_t made = 0;
  for (int run_no = 0; run_no < 2; ++run_no) {
    // The run lives inside the loop, so the first program has ended before the second starts and
    // nothing in memory can carry over.
    StandInHubRun run;
    ASSERT_TRUE(run.first_line().starts_with("listening on ")) << run.first_line();
    for (int i = 0; i < 3; ++i) {
      auto chat = send_hub_request(run.client(), "POST", "/sessions", Json::object());
      ASSERT_TRUE(chat);
      ids.insert((*chat)["id"].get<std::string>());
      ++made;
    }
    EXPECT_TRUE(run.stop());
  }
  EXPECT_EQ(ids.size(), made);
}

}  // namespace
}  // namespace larkspur::hub
