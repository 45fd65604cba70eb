#pragma once
// A mutex that remembers a holder that failed: a thread that leaves its guarded section by an
// exception marks the mutex poisoned, and later holders see it instead of trusting the state.

#include <exception>
#include <mutex>

namespace larkspur::proc {

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m)
        : mutex_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) mutex_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool poisoned() const { return mutex_.poisoned_; }
    // For condition variables.
    std::unique_lock<std::mutex>& lock() { return lock_; }

   private:
    PoisonMutex& mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace larkspur::proc
