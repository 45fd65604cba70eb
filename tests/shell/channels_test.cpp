#include "shell/channels.hpp"

#include <deque>

#include <gtest/gtest.h>

#include "shell/channel_scripts.hpp"

namespace larkspur::shell {
namespace {

using Json = nlohmann::json;

// A main loop run by hand, and a page that runs each script only when told to.
struct FakePage {
  std::deque<std::function<void()>> posted;
  std::vector<std::string> scripts;
  std::deque<std::function<void()>> running;  // the page's answers still to come
  PageChannels channels{[this](std::function<void()> work) { posted.push_back(std::move(work)); },
                        [this](const std::string& script, std::function<void()> done) {
                          scripts.push_back(script);
                          if (done) running.push_back(std::move(done));
                        }};

  void run_posted() {
    while (!posted.empty()) {
      auto work = std::move(posted.front());
      posted.pop_front();
      work();
    }
  }
  void page_runs_one() {
    auto done = std::move(running.front());
    running.pop_front();
    done();
  }
  // Every message the page got, in order, as [channel, message] pairs.
  std::vector<Json> delivered() const {
    std::vector<Json> out;
    for (const auto& [channel, message] : shell::delivered(scripts))
      out.push_back(Json::array({channel, message}));
    return out;
  }
};

TEST(PageChannels, WhatArrivesWhileThePageRunsADeliveryGoesTogetherInTheNext) {
  FakePage page;
  auto channel = page.channels.resolver()(Json{{"__larkspurChannel", 5}});
  ASSERT_TRUE(channel);
  channel->send(Json(0));
  page.run_posted();
  ASSERT_EQ(page.scripts.size(), 1u);

  // The page is still busy with the first: these wait, whatever the main loop does meanwhile.
  for (int i = 1; i <= 100; ++i) {
    channel->send(Json(i));
    page.run_posted();
  }
  EXPECT_EQ(page.scripts.size(), 1u);
  page.page_runs_one();
  ASSERT_EQ(page.scripts.size(), 2u);
  std::vector<Json> want;
  for (int i = 0; i <= 100; ++i)
    want.push_back(Json::array({5, i}));
  EXPECT_EQ(page.delivered(), want);

  // Once the page is done, the next message goes at once.
  page.page_runs_one();
  channel->send_text(R"({"b":1,"a":2})");
  page.run_posted();
  ASSERT_EQ(page.scripts.size(), 3u);
  EXPECT_TRUE(page.scripts.back().find(R"([5,{"b":1,"a":2}])") != std::string::npos);
}

TEST(PageChannels, AFlushSendsAtOnceAndAPageThatLoadsAnewNeverWaits) {
  FakePage page;
  auto channel = page.channels.resolver()(Json{{"__larkspurChannel", 1}});
  channel->send(Json("first"));
  page.run_posted();
  channel->send(Json("before the answer"));
  page.run_posted();
  // An answer or an event must follow every message: flush does not wait for the page.
  page.channels.flush();
  ASSERT_EQ(page.scripts.size(), 2u);
  EXPECT_EQ(page.delivered().back(), Json::array({1, "before the answer"}));

  // A new page: the old one's messages are dropped and its pending answer is not awaited.
  channel->send(Json("late"));
  page.channels.page_changed();
  page.run_posted();
  auto fresh = page.channels.resolver()(Json{{"__larkspurChannel", 2}});
  fresh->send(Json("new page"));
  page.run_posted();
  ASSERT_EQ(page.scripts.size(), 3u);
  EXPECT_EQ(page.delivered().back(), Json::array({2, "new page"}));
  // The old page's answer, arriving late, changes nothing.
  page.page_runs_one();
  fresh->send(Json("waits"));
  page.run_posted();
  EXPECT_EQ(page.scripts.size(), 3u);
  page.page_runs_one();
  EXPECT_EQ(page.scripts.size(), 4u);
}

}  // namespace
}  // namespace larkspur::shell
