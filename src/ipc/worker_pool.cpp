/*
 * All threads share one queue under one mutex: submit appends a task and wakes a thread, and loop
 * takes from the front and runs the task with the lock released. The destructor sets the stop
 * flag, wakes every thread and joins them.
 */
#include "ipc/worker_pool.hpp"

#include <cstdio>

namespace larkspur::ipc {

WorkerPool::WorkerPool(std::size_t initial) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < initial; ++i)
    spawn_locked();
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_)
    t.join();
}

void WorkerPool::spawn_locked() {
  threads_.emplace_back([this] { loop(); });
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    // Each queued task needs an idle thread of its own; otherwise start one.
    if (idle_ < queue_.size()) spawn_locked();
  }
  wake_.notify_one();
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // idle_ drops only once a woken thread holds the lock again, so until then both it and its
    // task still count in submit: with 1 idle thread and 2 queued tasks, submit starts another.
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      std::fputs("larkspur: a worker task ended with an exception\n", stderr);
    }
    lock.lock();
  }
}

}  // namespace larkspur::ipc
