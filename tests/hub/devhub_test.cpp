// The stand-in Hub itself: what the end-to-end runs and the other suites rely on.

#include "devhub/devhub.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "hub/client.hpp"
#include "hub/follow.hpp"
#include "recording_channel.hpp"

#ifndef LARKSPUR_DEVHUB_PROGRAM
#error "the path of larkspur-devhub is given by the build"
#endif

namespace larkspur::hub {
namespace {

using devhub::DevHub;
using namespace std::chrono_literals;

class StandInHub : public ::testing::Test {
 protected:
  void SetUp() override {
    devhub::Options options;
    options.token_interval = 0ms;
    hub_ = std::make_unique<DevHub>(options);
    ASSERT_TRUE(hub_->start());
  }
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
  const Json poll{{"login_id", (*start)["login_id"]}, {"device", "pc"}};
  auto first = send_hub_request(anonymous(), "POST", "/auth/login/poll", poll);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["state"], "pending");
  auto second = send_hub_request(anonymous(), "POST", "/auth/login/poll", poll);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["state"], "ok");
  const std::string token = (*second)["token"];
  EXPECT_TRUE(
      send_hub_request(HubClient(hub_->base_url(), token), "GET", "/sessions", std::nullopt));
  auto unknown =
      send_hub_request(anonymous(), "POST", "/auth/login/poll", Json{{"login_id", "nope"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["state"], "expired");
}

TEST_F(StandInHub, ClientResultsAreTakenOnceSinglyOrInBatches) {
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
  std::thread follower([&] {
    FollowRequest request{.session_id = "s", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
    EXPECT_TRUE(follow_turn(signed_in(), request, &channel));
  });
  while (channel.messages().size() < 3)
    std::this_thread::sleep_for(2ms);

  const Json a{{"call_id", "a"}, {"kind", "fs.read"}, {"ok", true}, {"value", Json::object()}};
  const Json b{{"call_id", "b"}, {"kind", "fs.read"}, {"ok", true}, {"value", Json::object()}};
  ASSERT_TRUE(send_hub_request(signed_in(), "POST", "/sessions/s/client-results", a));
  auto again = send_hub_request(signed_in(), "POST", "/sessions/s/client-results", a);
  ASSERT_FALSE(again);
  EXPECT_NE(store::client_error_display(again.error()).find("already answered"), std::string::npos);
  auto batch = send_hub_request(signed_in(), "POST", "/sessions/s/client-results",
                                Json{{"results", {a, b}}});
  ASSERT_TRUE(batch);
  EXPECT_EQ((*batch)["results"][0]["accepted"], false);
  EXPECT_EQ((*batch)["results"][1]["accepted"], true);
  follower.join();
  EXPECT_EQ(channel.types().back(), "message_done");
  EXPECT_EQ(hub_->answers().size(), 2u);
}

TEST_F(StandInHub, ClientResultFaultsFailThenRecover) {
  devhub::Faults faults;
  faults.results_status = 503;
  faults.results_times = 2;
  hub_->set_faults(faults);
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
  while (channel.messages().size() < 2)
    std::this_thread::sleep_for(2ms);

  devhub::Faults faults;
  faults.results_unreachable = 2;
  hub_->set_faults(faults);
  const Json a{{"call_id", "a"}, {"kind", "fs.read"}, {"ok", true}, {"value", Json::object()}};
  for (int i = 0; i < 2; ++i) {
    auto lost = send_hub_request(signed_in(), "POST", "/sessions/s/client-results", a);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, store::ClientErrorKind::Unreachable);
    EXPECT_TRUE(store::client_error_display(lost.error()).starts_with("unreachable"))
        << store::client_error_display(lost.error());
  }
  EXPECT_TRUE(hub_->answers().empty()) << "a dropped post must not count as an answer";
  EXPECT_EQ(hub_->faults().results_unreachable, 0);
  EXPECT_TRUE(send_hub_request(signed_in(), "POST", "/sessions/s/client-results", a));
  follower.join();
  EXPECT_EQ(channel.types().back(), "message_done");
  EXPECT_EQ(hub_->answers().size(), 1u);

  auto set =
      send_hub_request(anonymous(), "POST", "/_devhub/faults", Json{{"results_unreachable", 1}});
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["results_unreachable"], 1);
  auto lost = send_hub_request(signed_in(), "POST", "/sessions/s/client-results", a);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, store::ClientErrorKind::Unreachable);
}

TEST_F(StandInHub, FaultsCanBeSetOverHttp) {
  auto set = send_hub_request(anonymous(), "POST", "/_devhub/faults",
                              Json{{"drop_after", 3}, {"resume_status", 504}});
  ASSERT_TRUE(set);
  EXPECT_EQ(hub_->faults().drop_after, 3);
  EXPECT_EQ(hub_->faults().resume_status, 504);
  auto bad = send_hub_request(anonymous(), "POST", "/_devhub/faults", Json{{"drop_after", "x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().status, 422);
}

TEST_F(StandInHub, ChatFilesRoundTrip) {
  httplib::Client http(hub_->base_url());
  httplib::Headers headers{{"Authorization", "Bearer " + hub_->token()}};
  httplib::MultipartFormDataItems items = {{"file", "hello\n", "note.txt", "text/plain"},
                                           {"session_id", "s-1", "", ""}};
  auto uploaded = http.Post("/files", headers, items);
  ASSERT_TRUE(uploaded);
  ASSERT_EQ(uploaded->status, 200);
  const Json answer = Json::parse(uploaded->body);
  const std::string id = answer["file_id"];
  auto content = http.Get(("/files/" + id + "/content").c_str(), headers);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->body, "hello\n");
  auto listed = send_hub_request(signed_in(), "GET", "/sessions/s-1/files", std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["name"], "note.txt");
}

// Every chat used to carry one fixed date, so the program filed them all under "Older".
TEST_F(StandInHub, ChatsCarryTheTimeTheyWereMadeNewestFirst) {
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
    const auto age = std::time(nullptr) - timegm(&tm);
    EXPECT_LE(std::abs(age), 5) << at;
  }
}

TEST_F(StandInHub, ServesTheChosenOrganizationsSkillsListedAndOneByOne) {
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
    EXPECT_FALSE(one.contains("content"));
  }
  const std::string handle = (*listed)[0]["handle"];
  auto detail = send_hub_request(signed_in(), "GET", "/kob/skills/" + handle, std::nullopt);
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["handle"], handle);
  EXPECT_TRUE((*detail)["content"].get<std::string>().starts_with("---\nname: " + handle + "\n"));
  EXPECT_EQ((*detail)["files"][0], "SKILL.md");

  // A handle travels as one encoded path segment and comes back whole.
  ASSERT_TRUE(send_hub_request(
      anonymous(), "POST", "/_devhub/kob",
      Json{
          {"skills",
           Json::array({{{"handle", "my skill/x"}, {"content", ""}, {"files", Json::array()}}})}}));
  auto odd = send_hub_request(signed_in(), "GET", "/kob/skills/my%20skill%2Fx", std::nullopt);
  ASSERT_TRUE(odd);
  EXPECT_EQ((*odd)["handle"], "my skill/x");
  auto missing = send_hub_request(signed_in(), "GET", "/kob/skills/nope", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, store::ClientErrorKind::NotFound);
}

TEST_F(StandInHub, StopEndsTheAgentsTurnAsStopped) {
  testing::RecordingChannel channel;
  std::thread follower([&] {
    FollowRequest request{
        .session_id = "s-1", .turn_id = std::nullopt, .body = Json{{"text", "x"}}};
    EXPECT_TRUE(follow_turn(signed_in(), request, &channel));
  });
  // The agent waits for its first client call's answer; stop instead.
  for (;;) {
    const auto types = channel.types();
    if (std::find(types.begin(), types.end(), "client_call") != types.end()) break;
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(send_hub_request(signed_in(), "POST", "/sessions/s-1/stop", std::nullopt));
  follower.join();
  EXPECT_EQ(channel.messages().back()["type"], "message_done");
  EXPECT_EQ(channel.messages().back()["stopped"], true);
}

TEST(StandInHubProgram, PrintsItsAddressFirstAndServesIt) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(LARKSPUR_DEVHUB_PROGRAM, LARKSPUR_DEVHUB_PROGRAM, "--token", "t-42", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n')
    line += c;
  close(out[0]);
  ASSERT_TRUE(line.starts_with("listening on 127.0.0.1:")) << line;
  const std::string base = "http://" + line.substr(std::string("listening on ").size());
  auto me = send_hub_request(HubClient(base, "t-42"), "GET", "/me", std::nullopt);
  EXPECT_TRUE(me);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace larkspur::hub
