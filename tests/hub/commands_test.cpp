#include "hub/commands.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "devhub/devhub.hpp"
#include "recording_channel.hpp"

namespace larkspur::hub {
namespace {

using devhub::DevHub;
using testing::RecordingChannel;
using namespace std::chrono_literals;

// Keeps failing streams short: retry pauses build up from 10 ms to at most 50 ms, and both the
// silence limit and the give-up time are 2 s.
FollowTiming fast_timing() {
  FollowTiming t;
  t.silence = 2s;
  t.backoff_unit = 10ms;
  t.backoff_cap = 50ms;
  t.give_up = 2s;
  return t;
}

class TurnCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    devhub::Options options;
    options.token_interval = 0ms;
    hub_ = std::make_unique<DevHub>(options);
    ASSERT_TRUE(hub_->start());
    // The client source reads configured_ on each call, not at registration, so a test can take
    // the settings away halfway through.
    register_commands(
        table_,
        [this]() -> std::expected<HubClient, ClientError> {
          if (!configured_)
            return std::unexpected(ClientError::message("settings: not configured"));
          return HubClient(hub_->base_url(), hub_->token());
        },
        fast_timing());
  }

  ipc::CommandResult invoke(const std::string& name, Json args) {
    const ipc::Command* command = table_.find(name);
    EXPECT_NE(command, nullptr);
    EXPECT_EQ(command->kind, ipc::CommandKind::async);
    // Only an object whose __channel is 1 resolves to the recording channel; anything else gives
    // null. The is_object check comes first because value() throws on other JSON types.
    ipc::Args a(name, std::move(args), [this](const Json& v) -> ipc::ChannelPtr {
      return v.is_object() && v.value("__channel", 0) == 1 ? channel_ : nullptr;
    });
    return command->handler(a);
  }

  std::unique_ptr<DevHub> hub_;
  ipc::CommandTable table_;
  // Shared with the handler, so the messages can still be read after the command has returned.
  std::shared_ptr<RecordingChannel> channel_ = std::make_shared<RecordingChannel>();
  bool configured_ = true;
};

TEST_F(TurnCommands, SendTurnStreamsTheAgentAndWaitsForClientCallAnswers) {
  // send_turn returns only when the turn is over, and the turn waits for answers that this thread
  // posts, so calling it directly would deadlock. The lambda borrows locals by reference, which
  // holds because a future from std::async waits for its thread when destroyed.
  auto done = std::async(std::launch::async, [&] {
    return invoke("send_turn", {{"sessionId", "s-1"},
                                {"body", {{"text", "please write a note"}}},
                                {"onEvent", {{"__channel", 1}}}});
  });
  // Play the front end: answer every client call as it comes.
  std::set<std::string> answered;
  const HubClient client(hub_->base_url(), hub_->token());
  // Each pass, about 5 ms apart, goes through the whole list of messages again from the start.
  while (done.wait_for(5ms) != std::future_status::ready) {
    for (const auto& m : channel_->messages()) {
      if (m.value("type", "") != "client_call") continue;
      const std::string id = m["call_id"];
      // insert reports false for an id already seen, so a call found again on a later pass is not
      // answered twice.
      if (!answered.insert(id).second) continue;
      auto posted = send_hub_request(client, "POST", "/sessions/s-1/client-results",
                                     Json{{"call_id", id},
                                          {"kind", m["kind"]},
                                          {"ok", true},
                                          {"value", Json::object()},
                                          {"summary", "done"}});
      ASSERT_TRUE(posted) << store::client_error_display(posted.error());
    }
  }
  auto result = done.get();
  ASSERT_TRUE(result) << result.error().dump();
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(answered.size(), 3u);  // fs.list, fs.read, fs.write

  const auto messages = channel_->messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front()["type"], "turn_start");
  const Json& last = messages.back();
  EXPECT_EQ(last["type"], "message_done");
  const std::string content = last["content"];
  EXPECT_NE(content.find("```python"), std::string::npos);
  std::string streamed;
  for (const auto& m : messages) {
    if (m.value("type", "") == "token") streamed += m["text"].get<std::string>();
  }
  // The joined token texts must equal the final message, which fails if a token is lost, repeated
  // or out of order.
  EXPECT_EQ(streamed, content);
  EXPECT_EQ(hub_->answers().size(), 3u);
}

TEST_F(TurnCommands, AttachTurnAnsweredNotFoundSendsGoneAndReturnsNull) {
  auto result = invoke("attach_turn", {{"sessionId", "s-1"},
                                       {"turnId", "no-such-turn"},
                                       {"after", 0},
                                       {"onEvent", {{"__channel", 1}}}});
  ASSERT_TRUE(result);
  // The Hub's not-found is no command error: the caller gets a plain null and learns of the lost
  // turn from the single event on the channel.
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(channel_->types(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(channel_->messages()[0]["kind"], "gone");
}

TEST_F(TurnCommands, ArgumentsAndSettingsFailuresAreTheCommandsError) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const Json channel = {{"__channel", 1}};
  // The texts are compared in full. -1, 1.5 and null all get the same range message ending in the
  // value received, while an absent key gets a different one.
  const std::vector<Case> cases = {
      {"send_turn",
       {{"sessionId", "s"}, {"onEvent", channel}},
       "command send_turn missing required key body"},
      {"attach_turn",
       {{"sessionId", "s"}, {"turnId", "t"}, {"after", -1}, {"onEvent", channel}},
       "invalid args `after` for command `attach_turn`: expected a whole number from 0 to "
       "18446744073709551615, got -1"},
      {"attach_turn",
       {{"sessionId", "s"}, {"turnId", "t"}, {"after", 1.5}, {"onEvent", channel}},
       "invalid args `after` for command `attach_turn`: expected a whole number from 0 to "
       "18446744073709551615, got 1.5"},
      {"attach_turn",
       {{"sessionId", "s"}, {"turnId", "t"}, {"onEvent", channel}},
       "command attach_turn missing required key after"},
      // a null is a value of the wrong type, not a missing key
      {"attach_turn",
       {{"sessionId", "s"}, {"turnId", "t"}, {"after", nullptr}, {"onEvent", channel}},
       "invalid args `after` for command `attach_turn`: expected a whole number from 0 to "
       "18446744073709551615, got null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto result = invoke(c.command, c.args);
    ASSERT_FALSE(result);
    // The error is a bare JSON string, not an object, so it compares directly with the text.
    EXPECT_EQ(result.error(), c.error);
  }

  // The body takes any JSON value, null included: the command goes on to its settings.
  configured_ = false;
  auto null_body =
      invoke("send_turn", {{"sessionId", "s"}, {"body", nullptr}, {"onEvent", channel}});
  ASSERT_FALSE(null_body);
  EXPECT_EQ(null_body.error(), "settings: not configured");

  auto unconfigured =
      invoke("send_turn", {{"sessionId", "s"}, {"body", {{"text", "x"}}}, {"onEvent", channel}});
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error(), "settings: not configured");
  // The Hub is new for this test, so an empty log covers the cases above too: no bad argument led
  // to a request, even while the settings were present.
  EXPECT_TRUE(hub_->requests().empty());
}

TEST_F(TurnCommands, AttachAcceptsTheLargestCursor) {
  auto result = invoke("attach_turn", {{"sessionId", "s-1"},
                                       {"turnId", "t"},
                                       {"after", UINT64_MAX},
                                       {"onEvent", {{"__channel", 1}}}});
  ASSERT_TRUE(result);
  // The cursor must stay an unsigned 64-bit integer all the way into the URL. As a double it would
  // round up to 18446744073709551616, and as a signed number it would print as -1.
  EXPECT_EQ(hub_->requests()[0]["path"], "/sessions/s-1/turns/t/events?after=18446744073709551615");
}

}  // namespace
}  // namespace larkspur::hub
