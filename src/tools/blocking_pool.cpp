/*
 * Runs queued jobs on threads started on demand; one mutex guards the queue, the idle count and
 * the stop flag.
 */
#include "tools/blocking_pool.hpp"

namespace larkspur::tools {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Workers leave only when the queue is empty, so jobs already accepted still run.
  for (auto& t : threads_)
    t.join();
}

bool BlockingPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < max_threads_)
      threads_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
  return true;
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked while the job runs, so others can submit and take jobs.
    lock.unlock();
    job();
    lock.lock();
  }
}

BlockingPool& blocking_pool() {
  static BlockingPool pool;
  return pool;
}

}  // namespace larkspur::tools
