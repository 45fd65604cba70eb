#include "shell/channel_queue.hpp"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "shell/channel_scripts.hpp"

namespace larkspur::shell {
namespace {

using Json = nlohmann::json;

TEST(ChannelQueue, AsksForOneFlushPerBatchAndKeepsEachSendersOrder) {
  ChannelQueue q(4096);
  EXPECT_TRUE(q.push(1, 7, Json{{"seq", 0}}));
  EXPECT_FALSE(q.push(1, 7, Json{{"seq", 1}}));

  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&q, t] {
      for (int i = 0; i < kEach; ++i)
        q.push(1, 100 + t, Json(i));
    });
  for (auto& s : senders)
    s.join();

  auto got = delivered(q.take_scripts(1));
  ASSERT_EQ(got.size(), 2u + kThreads * kEach);
  EXPECT_EQ(got[0].second["seq"], 0);
  EXPECT_EQ(got[1].second["seq"], 1);
  std::vector<int> next(kThreads, 0);
  for (std::size_t i = 2; i < got.size(); ++i) {
    const auto t = got[i].first - 100;
    ASSERT_EQ(got[i].second.get<int>(), next[t]++) << "channel " << got[i].first;
  }
  // Taken means gone; the next message asks for a flush again.
  EXPECT_TRUE(q.take_scripts(1).empty());
  EXPECT_TRUE(q.push(1, 7, Json(1)));
}

TEST(ChannelQueue, SplitsLargeBatchesIntoScriptsOfBoundedSizeAndReusesTheirRoom) {
  ChannelQueue q(10 * 1024);
  const std::string payload(1000, 'x');
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i)
      q.push(1, 1, Json(payload + std::to_string(round)));
    auto scripts = q.take_scripts(1);
    EXPECT_GE(scripts.size(), 9u);
    for (const auto& s : scripts)
      EXPECT_LT(s.size(), 12u * 1024);
    auto got = delivered(scripts);
    ASSERT_EQ(got.size(), 100u);
    // A script given back holds nothing of its last messages.
    for (const auto& [channel, message] : got)
      ASSERT_EQ(message, payload + std::to_string(round));
    q.give_back(std::move(scripts));
  }
}

TEST(ChannelQueue, DropsMessagesOfAPageThatIsGone) {
  ChannelQueue q;
  q.push(1, 1, Json("old page"));
  q.push(2, 1, Json("new page"));
  q.push(1, 1, Json("late for the old page"));
  q.push(2, 1, Json("new page again"));
  auto got = delivered(q.take_scripts(2));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, "new page");
  EXPECT_EQ(got[1].second, "new page again");
}

TEST(ChannelQueue, AMessageWrittenInPlaceIsTheSameAsItsTextAndAFailedOneLeavesNoTrace) {
  ChannelQueue q;
  auto failing = [](std::string& out) {
    out += R"({"half":)";
    throw std::runtime_error("gone");
  };
  EXPECT_THROW(q.push_written(1, 3, failing), std::runtime_error);
  EXPECT_TRUE(q.take_scripts(1).empty());
  EXPECT_TRUE(q.push_text(1, 3, R"({"b":1,"a":[2]})"));
  q.push_written(1, 3, [](std::string& out) { out += R"({"b":1,"a":[2]})"; });
  EXPECT_THROW(q.push_written(1, 3, failing), std::runtime_error);
  q.push_text(1, 4, "true");
  auto scripts = q.take_scripts(1);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(
      scripts[0],
      R"(window.__larkspurShell.channel([[3,{"b":1,"a":[2]}],[3,{"b":1,"a":[2]}],[4,true]]))");
}

TEST(ChannelQueue, TextThatIsNotUtf8IsReplacedNotThrown) {
  ChannelQueue q;
  EXPECT_NO_THROW(q.push(1, 1, Json(std::string("a\xff") + "b")));
  auto got = delivered(q.take_scripts(1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ChannelQueue, ABatchArrivesAsItsMessagesSentOneByOne) {
  ipc::TextBatch batch;
  for (int i = 0; i < 500; ++i)
    batch.add(R"({"seq":)" + std::to_string(i) + R"(,"pad":")" + std::string(i % 37, 'p') +
              R"("})");
  ChannelQueue one_by_one(2048), at_once(2048);
  for (std::size_t i = 0; i < batch.size(); ++i)
    one_by_one.push_text(1, 9, batch[i]);
  EXPECT_TRUE(at_once.push_batch(1, 9, batch));
  EXPECT_FALSE(at_once.push_batch(1, 9, ipc::TextBatch{}));
  const auto want = delivered(one_by_one.take_scripts(1));
  ASSERT_EQ(want.size(), 500u);
  EXPECT_EQ(delivered(at_once.take_scripts(1)), want);
}

// A message whose literal the page's engine would refuse goes as a string for the page to parse,
// its place in the batch and in the script kept.
TEST(ChannelQueue, AMessageOfTheParsedFormGoesAsAStringBesideTheOthers) {
  ipc::TextBatch batch;
  batch.add(R"({"__proto__":1,"__proto__":2})", ipc::TextForm::parsed);
  batch.add(R"({"a":1})");
  batch.add("{\"t\":\"a\\\"b\\n\xE2\x80\xA8\xC3\xA9\"}", ipc::TextForm::parsed);
  batch.add("true");
  ChannelQueue q;
  q.push_batch(1, 5, batch);
  q.push_text(1, 6, "null");
  q.push_batch(1, 5, batch);
  const std::string entries =
      R"([5,"{\"__proto__\":1,\"__proto__\":2}",1],[5,{"a":1}],)"
      "[5,\"{\\\"t\\\":\\\"a\\\\\\\"b\\\\n\xE2\x80\xA8\xC3\xA9\\\"}\",1],[5,true]";
  auto scripts = q.take_scripts(1);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0],
            "window.__larkspurShell.channel([" + entries + ",[6,null]," + entries + "])");
  const auto got = delivered(scripts);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0].second, Json::parse(batch[0]));
  EXPECT_EQ(got[2].second["t"], "a\"b\n\xE2\x80\xA8\xC3\xA9");
  EXPECT_EQ(got[4].second, nullptr);
}

// The scripts built the plain way: each message appended as "[channel,text]"; a send (one
// message or one batch) that finds the last script at the size limit begins a new one.
using Send = std::vector<std::pair<std::int64_t, std::string>>;
std::vector<std::string> plain_scripts(const std::vector<Send>& sends, std::size_t script_bytes) {
  const std::string head = "window.__larkspurShell.channel([";
  std::vector<std::string> out;
  for (const auto& send : sends) {
    if (send.empty()) continue;
    if (out.empty() || out.back().size() >= script_bytes) out.push_back(head);
    for (const auto& [channel, text] : send) {
      if (out.back().size() > head.size()) out.back() += ",";
      out.back() += "[" + std::to_string(channel) + "," + text + "]";
    }
  }
  for (auto& s : out)
    s += "])";
  return out;
}

// Texts, batches and written messages of many sizes and channel numbers: the page gets the very
// bytes the plain way gives, in the same scripts.
TEST(ChannelQueue, WritesTheBytesThePlainWayWrites) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> kind(0, 2), size(0, 300), count(0, 40);
  const std::int64_t channels[] = {0, 7, -3, 123456789012345, INT64_MIN};
  std::uniform_int_distribution<std::size_t> which(0, std::size(channels) - 1);
  auto text = [&] { return "\"" + std::string(static_cast<std::size_t>(size(rng)), 'q') + "\""; };
  ChannelQueue q(4096);
  std::vector<Send> sends;
  for (int i = 0; i < 400; ++i) {
    const std::int64_t channel = channels[which(rng)];
    Send send;
    switch (kind(rng)) {
      case 0:
        send.emplace_back(channel, text());
        q.push_text(1, channel, send.back().second);
        break;
      case 1: {
        ipc::TextBatch batch;
        for (int n = count(rng); n > 0; --n) {
          send.emplace_back(channel, text());
          batch.add(send.back().second);
        }
        q.push_batch(1, channel, batch);
        break;
      }
      default:
        send.emplace_back(channel, text());
        q.push_written(1, channel, [&](std::string& out) { out += send.back().second; });
        break;
    }
    sends.push_back(std::move(send));
  }
  EXPECT_EQ(q.take_scripts(1), plain_scripts(sends, 4096));
}

// A page slower than its senders paces them: past the backlog a sender on another thread waits
// for the next take; the taking thread never waits; a wait that runs out waits no more until
// the next take. Nothing is lost either way.
TEST(ChannelQueue, ABacklogHoldsSendersOnOtherThreadsBackUntilTheNextTake) {
  using namespace std::chrono_literals;
  const std::string big(3000, 'x');
  {
    ChannelQueue q(1024, 4096, 60s);
    // Before any take the taker is unknown: nobody waits.
    for (int i = 0; i < 3; ++i)
      q.push(1, 1, Json(big));
    EXPECT_EQ(delivered(q.take_scripts(1)).size(), 3u);
    // The taker's own sends go past the backlog at once.
    for (int i = 0; i < 3; ++i)
      q.push(1, 1, Json(big));

    std::atomic<bool> sent{false};
    std::thread sender([&] {
      q.push(1, 2, Json(big));
      sent = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(sent);
    // The sender may not have queued its message yet on a busy machine: take until it comes.
    auto got = delivered(q.take_scripts(1));
    for (auto until = std::chrono::steady_clock::now() + 10s;
         (got.empty() || got.back().first != 2) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
      auto more = delivered(q.take_scripts(1));
      got.insert(got.end(), more.begin(), more.end());
    }
    sender.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.back().first, 2);
  }
  {
    ChannelQueue q(1024, 4096, 50ms);
    q.take_scripts(1);
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
      for (int i = 0; i < 200; ++i)
        q.push(1, 1, Json(big));
    });
    sender.join();
    // One wait of 50 ms, not one per message past the backlog (about ten seconds).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(delivered(q.take_scripts(1)).size(), 200u);
  }
}

TEST(EventScript, QuotesTheNameAndPayloadAsJson) {
  EXPECT_EQ(
      event_script("connect-link", Json{{"app", "a\"b"}}),
      R"(window.__larkspurShell&&window.__larkspurShell.event("connect-link",{"app":"a\"b"}))");
}

}  // namespace
}  // namespace larkspur::shell
