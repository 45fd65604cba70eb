#include "tools/blocking_pool.hpp"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

namespace larkspur::tools {
namespace {

TEST(BlockingPool, HandsBackValuesAndTurnsAbnormalEndsIntoTexts) {
  BlockingPool pool(2);
  EXPECT_EQ(pool.run([] { return 41 + 1; }).value(), 42);
  auto thrown = pool.run([]() -> int { throw std::runtime_error("disk on fire"); });
  EXPECT_EQ(thrown.error(), "blocking task ended abnormally: disk on fire");
  // Many callers at once share the few threads; each gets its own answer.
  std::atomic<int> sum{0};
  std::vector<std::thread> callers;
  for (int i = 1; i <= 16; ++i)
    callers.emplace_back([&, i] { sum += pool.run([i] { return i; }).value(); });
  for (auto& t : callers)
    t.join();
  EXPECT_EQ(sum.load(), 136);
}

}  // namespace
}  // namespace larkspur::tools
