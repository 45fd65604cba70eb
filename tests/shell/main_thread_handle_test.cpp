#include "shell/main_thread_handle.hpp"

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace larkspur::shell {
namespace {

struct Recorded {
  explicit Recorded(std::thread::id* where) : destroyed_on(where) {}
  Recorded(const Recorded&) = delete;
  ~Recorded() { *destroyed_on = std::this_thread::get_id(); }
  std::thread::id* destroyed_on;
};

// A command's answer shares its reply with the delivery on the main loop; the worker that gave
// the answer used to let go last, and the reply and its JavaScript context were released there.
TEST(ShareReleasedOnMain, TheLastCopyOnAWorkerHandsTheObjectToTheMainLoop) {
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  MainLoopPost post = [&](std::function<void()> work) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(work));
  };
  std::thread::id destroyed_on;
  auto handle = share_released_on_main(std::make_unique<Recorded>(&destroyed_on), post);
  std::promise<void> main_let_go;
  std::thread worker([copy = handle, done = main_let_go.get_future()]() mutable {
    done.wait();
    copy.reset();
  });
  handle.reset();  // the main loop is done with it first
  main_let_go.set_value();
  worker.join();
  EXPECT_EQ(destroyed_on, std::thread::id()) << "not yet destroyed";
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());

  // Let go last on the main thread, it goes at once.
  auto here = share_released_on_main(std::make_unique<Recorded>(&destroyed_on), post);
  destroyed_on = {};
  here.reset();
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());
  EXPECT_EQ(posted.size(), 1u);
}

}  // namespace
}  // namespace larkspur::shell
