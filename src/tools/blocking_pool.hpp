#pragma once
// The blocking pool: file and process work of client calls and of commands runs here, one task
// per call, so the threads that run commands never wait on a disk or a child process.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace larkspur::tools {

class BlockingPool {
 public:
  // Threads are started as tasks arrive, up to `max_threads`; further tasks wait in line.
  explicit BlockingPool(std::size_t max_threads = 64);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `task` on a pool thread and waits for its value. The task hands its outcome back and
  // never fails by itself; only a task that ends abnormally (it throws) gives an error, whose
  // text is "blocking task ended abnormally: {what}". Any thread but a pool thread.
  template <class F>
  std::expected<std::invoke_result_t<F&>, std::string> run(F&& task) {
    using T = std::invoke_result_t<F&>;
    std::promise<std::expected<T, std::string>> done;
    auto result = done.get_future();
    bool queued = submit([&] {
      try {
        done.set_value(task());
      } catch (const std::exception& e) {
        done.set_value(std::unexpected(std::string("blocking task ended abnormally: ") + e.what()));
      } catch (...) {
        done.set_value(std::unexpected(std::string("blocking task ended abnormally")));
      }
    });
    if (!queued)
      return std::unexpected(std::string("blocking task ended abnormally: shutting down"));
    return result.get();
  }

 private:
  bool submit(std::function<void()> job);
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

// The process-wide pool.
BlockingPool& blocking_pool();

}  // namespace larkspur::tools
