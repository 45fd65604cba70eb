#pragma once
// The threads of asynchronous commands. A task never waits for a free thread: when every thread is
// busy (a followed turn may run for minutes), the pool starts another.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace larkspur::ipc {

class WorkerPool {
 public:
  // `initial` threads start at once; more are added as tasks arrive while all are busy.
  explicit WorkerPool(std::size_t initial = 4);
  // Waits for the tasks already running and drops the queued ones that no thread took.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Any thread. The task runs on a pool thread; an exception escaping it is caught and dropped
  // (callers wrap their own last catch).
  void submit(std::function<void()> task);

  std::size_t thread_count() const;

 private:
  void spawn_locked();
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace larkspur::ipc
