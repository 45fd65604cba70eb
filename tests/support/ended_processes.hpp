#pragma once
// Processes that have ended, for tests of what a writer that is gone left behind.

#include <chrono>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace larkspur::test {

// The pid of a child that ended and was reaped: no process has it (until the pid is reused).
inline pid_t reaped_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return pid;
}

// A child that has ended but that is not reaped until this goes: a zombie, as a killed writer is
// until its parent reaps it. kill(pid, 0) still finds it.
struct Zombie {
  pid_t pid = ::fork();
  Zombie() {
    if (pid == 0) ::_exit(0);
    for (int i = 0; pid > 0 && i < 1000; ++i) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  Zombie(const Zombie&) = delete;
  Zombie& operator=(const Zombie&) = delete;
  ~Zombie() {
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace larkspur::test
