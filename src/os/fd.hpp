#pragma once
// File descriptors: an owning handle and the one EINTR retry loop.

#include <cerrno>
#include <string>
#include <utility>

namespace larkspur::os {

// Calls `op` again while it fails with EINTR. Never wrap close() in this.
template <class Op>
auto retry_eintr(Op&& op) {
  for (;;) {
    auto r = op();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

// Owns one descriptor; closes it on destruction. -1 means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  explicit operator bool() const { return is_open(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The system's text for an errno value ("No such file or directory").
std::string errno_text(int err);

// Writes all of `data`, retrying short writes and EINTR. Returns 0 or an errno value.
int write_all(int fd, const void* data, std::size_t size);

}  // namespace larkspur::os
