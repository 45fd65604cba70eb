#pragma once
// Makes every write past a size fail with EFBIG while it lives, as a full disk would fail it
// (root ignores file modes, but not this limit). The limit is the whole process's.

#include <csignal>
#include <sys/resource.h>

namespace larkspur::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes = 1) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

}  // namespace larkspur::test
