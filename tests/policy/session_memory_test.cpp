/*
 * Covers the state kept while the program runs, namely the set of free sessions and the timed
 * marks for shown cards, and the strings and hashes that identify a call. A card is recorded when
 * shown and taken when answered; the mark can be taken once and goes stale after its lifetime. The
 * subject of a call is drawn from its kind and arguments, and the fingerprint binds those
 * arguments to one workspace and session.
 */
#include "policy/session_memory.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "policy/subjects.hpp"

namespace larkspur::policy {
namespace {

using namespace std::chrono_literals;

TEST(FreeSessions, OnIsASetNotACounter) {
  FreeSessions s;
  s.set("a", true);
  s.set("a", true);
  s.set("a", false);
  // One `false` undoes both earlier `true` calls; a counter would still stand at 1.
  EXPECT_FALSE(s.contains("a"));
  s.set("never", false);
  EXPECT_FALSE(s.contains("never"));
  s.set("b", true);
  EXPECT_TRUE(s.contains("b"));
  EXPECT_FALSE(s.contains("B"));
  EXPECT_FALSE(s.contains(""));
}

TEST(CardMemory, MarksLiveBelowTheirLifetimeAndAnswerOnce) {
  std::chrono::steady_clock::time_point now{};
  // The lambda reads `now` by reference, so adding to the variable moves the clock the cards see
  // and the test need not sleep.
  CardMemory cards([&] { return now; });
  cards.record_shown(1);
  // 1799 s is one second under the default lifetime and still counts. The next mark is taken at
  // exactly 1800 s and is stale, so the limit itself is excluded.
  now += 1799s;
  EXPECT_TRUE(cards.take_shown(1));
  EXPECT_FALSE(cards.take_shown(1));

  cards.record_shown(2);
  now += 1800s;
  EXPECT_FALSE(cards.take_shown(2));
  EXPECT_EQ(cards.size(), 0u);  // the stale mark is gone too

  // Shown again before the answer: one mark, with the later time.
  cards.record_shown(3);
  now += 1000s;
  cards.record_shown(3);
  EXPECT_EQ(cards.size(), 1u);
  now += 1000s;
  // 2000 s have passed since the first showing but 1000 s since the second, so the mark is alive
  // only because the second one replaced its time.
  EXPECT_TRUE(cards.take_shown(3));

  // Recording drops every stale mark; taking leaves the others alone.
  cards.record_shown(4);
  cards.record_shown(5);
  now += 1800s;
  cards.record_shown(6);
  // Marks 4 and 5 have reached 1800 s, so recording 6 sweeps out both.
  EXPECT_EQ(cards.size(), 1u);
  cards.record_shown(7);
  EXPECT_TRUE(cards.take_shown(6));
  EXPECT_EQ(cards.size(), 1u);
}

TEST(CardMemory, TheLifetimeIsAParameter) {
  std::chrono::steady_clock::time_point now{};
  CardMemory cards([&] { return now; }, 5s);
  cards.record_shown(1);
  now += 4s;
  EXPECT_TRUE(cards.take_shown(1));
  cards.record_shown(1);
  now += 5s;
  EXPECT_FALSE(cards.take_shown(1));
}

TEST(CardMemory, RacingAnswersToOneCardOnlyOneWins) {
  CardMemory cards;
  // A race shows up by chance, so a single round could pass even with a faulty lock.
  for (int round = 0; round < 50; ++round) {
    cards.record_shown(42);
    std::atomic<int> winners = 0;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        // Finding and removing the mark must be one step. If two threads could both find it before
        // either removed it, both would count as winners.
        if (cards.take_shown(42)) ++winners;
      });
    // Destroying a jthread joins it, so after this line the count is final and nobody is still
    // using the cards.
    threads.clear();
    EXPECT_EQ(winners, 1);
  }
}

TEST(Subjects, ByKind) {
  struct Case {
    std::string kind;
    Json args;
    std::string subject;
  };
  // The kind decides which argument is read: fs.write takes `path` and ignores `command`. A value
  // that is not a string counts as empty. A skill's subject keeps its `:` and `/` even when the
  // parts are missing, and an argument that is not a string becomes `''`, so the later ones keep
  // their positions.
  const std::vector<Case> cases = {
      {"cmd.run", {{"command", "  npm test  "}}, "npm test"},
      {"cmd.run", Json::object(), ""},
      {"cmd.start", {{"command", 5}}, ""},
      {"fs.write", {{"path", " src/a.ts "}, {"command", "x"}}, "src/a.ts"},
      {"git.push", {{"remote", "origin"}, {"path", "x"}}, "origin"},
      {"git.commit", {{"path", "x"}}, ""},
      {"browser.install", {{"path", "x"}}, ""},
      {"runtime.install", {{"name", "uv"}}, "uv"},
      {"made.up", {{"path", "p"}}, "p"},
      {"skill.run", Json::object(), ":/"},
      {"skill.run",
       {{"source", "home"},
        {"handle", "pdf"},
        {"script", "fill.py"},
        {"args", {"in.pdf", "my file.pdf"}}},
       "home:pdf/fill.py in.pdf 'my file.pdf'"},
      {"skill.run", {{"args", {1, "a b"}}}, ":/ '' 'a b'"},
      {"skill.run", {{"args", {" x "}}}, ":/ ' x '"},  // items are quoted untrimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.args.dump());
    EXPECT_EQ(call_subject(c.kind, c.args), c.subject);
  }
  // A check takes its subject from the separate command line passed in, trimmed, and ignores the
  // call's own `command` argument.
  EXPECT_EQ(call_subject("cmd.check", {{"command", "x"}}, " make check "), "make check");
  EXPECT_EQ(call_subject("cmd.check", {{"command", "x"}}), "");
}

TEST(Subjects, FingerprintTiesOneCallInOneChat) {
  const Json args = {{"command", "npm test"}, {"timeout", 5}};
  auto fp = [&](std::string_view session, const Json& a) {
    return call_fingerprint("ws-1", session, "cmd.run", a);
  };
  // The order of the keys does not matter, but a doubled space inside a value, as checked below,
  // does.
  EXPECT_EQ(fp("s", args), fp("s", Json::parse(R"({"timeout": 5, "command": "npm test"})")));
  EXPECT_NE(fp("s", args), fp("t", args));
  EXPECT_NE(fp("s", args), fp("s", {{"command", "npm  test"}, {"timeout", 5}}));
  EXPECT_NE(call_fingerprint("ws-1", "s", "cmd.run", args),
            call_fingerprint("ws-2", "s", "cmd.run", args));
  EXPECT_NE(call_fingerprint("ws-1", "s", "cmd.run", args),
            call_fingerprint("ws-1", "s", "cmd.start", args));
  // Fields are closed off from each other: moving a byte across a boundary changes the hash.
  EXPECT_NE(call_fingerprint("ab", "c", "k", args), call_fingerprint("a", "bc", "k", args));
  // A check card also covers its command line.
  EXPECT_NE(call_fingerprint("w", "s", "cmd.check", {}, "make"),
            call_fingerprint("w", "s", "cmd.check", {}, "make test"));
}

TEST(Subjects, SipHashKnownValues) {
  // Reference outputs of SipHash-1-3 with a zero key: no block, and a block with a tail.
  EXPECT_EQ(siphash13(""), 0xd1fba762150c532cULL);
  // Eleven bytes make one full block of eight and a tail of three.
  EXPECT_EQ(siphash13("hello world"), 0xb1b1f2e707e4ac8aULL);
  EXPECT_NE(siphash13("a"), siphash13("b"));
}

}  // namespace
}  // namespace larkspur::policy
