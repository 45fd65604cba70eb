#include "proc/job_supervisor.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace larkspur::proc::detail {
namespace {

// Only system calls from here on: the supervisor is the forked copy of a program whose other
// threads may have held any lock of the C library at the moment of the fork.

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1'000'000};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool write_full(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void fail_start(int report, int err) {
  (void)write_full(report, &err, sizeof err);
  ::_exit(127);
}

// Closes every descriptor but those in `keep` (sorted here; -1 entries are ignored).
void close_all_but(int* keep, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) {
      int t = keep[j];
      keep[j] = keep[j - 1];
      keep[j - 1] = t;
    }
  auto close_from_to = [](unsigned first, unsigned last) {
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    // Kernels before 5.9: one by one, as far as descriptors usually go.
    for (unsigned fd = first; fd <= last && fd < 65536U; ++fd)
      ::close(static_cast<int>(fd));
  };
  unsigned next = 0;
  for (int i = 0; i < n; ++i) {
    if (keep[i] < 0) continue;
    auto fd = static_cast<unsigned>(keep[i]);
    if (fd > next) close_from_to(next, fd - 1);
    if (fd + 1 > next) next = fd + 1;
  }
  close_from_to(next, ~0U);
}

// The parent of `pid` by /proc, or -1 when it is gone or can't be read.
pid_t parent_of(pid_t pid) {
  char path[32] = "/proc/";
  int at = 6;
  char digits[12];
  int nd = 0;
  for (pid_t v = pid; v > 0 && nd < 11; v /= 10)
    digits[nd++] = static_cast<char>('0' + v % 10);
  while (nd > 0)
    path[at++] = digits[--nd];
  const char tail[] = "/stat";
  for (char c : tail)
    path[at++] = c;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // "pid (comm) state ppid ...": comm is at most 16 bytes, so the closing parenthesis and the
  // parent come early; a comm holding ")" is why the last one counts.
  char buf[160];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  int close_paren = -1;
  for (int i = 0; i < n; ++i)
    if (buf[i] == ')') close_paren = i;
  if (close_paren < 0) return -1;
  int i = close_paren + 1;
  while (i < n && buf[i] == ' ')
    ++i;
  while (i < n && buf[i] != ' ')  // the state
    ++i;
  while (i < n && buf[i] == ' ')
    ++i;
  pid_t parent = 0;
  bool any = false;
  for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
    parent = parent * 10 + (buf[i] - '0');
    any = true;
  }
  return any ? parent : -1;
}

bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; depth < 4096 && pid > 1; ++depth) {
    pid_t parent = parent_of(pid);
    if (parent == ancestor) return true;
    if (parent <= 0) return false;
    pid = parent;
  }
  return false;
}

struct LinuxDirent64 {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// SIGKILL to every process below this one, found through /proc.
void kill_descendants(pid_t self) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf + at);
      at += d->reclen;
      pid_t pid = 0;
      bool number = d->name[0] != '\0';
      for (const char* c = d->name; *c; ++c) {
        if (*c < '0' || *c > '9') {
          number = false;
          break;
        }
        pid = pid * 10 + (*c - '0');
      }
      if (number && pid != self && descends_from(pid, self)) ::kill(pid, SIGKILL);
    }
  }
  ::close(dir);
}

struct State {
  const SupervisorSetup* setup;
  pid_t self = -1;
  pid_t command = -1;
  bool reported = false;
};

void report_exit(State& s, int wstatus) {
  if (s.reported) return;
  s.reported = true;
  int v[2] = {kStatusExited, 0};
  if (WIFSIGNALED(wstatus)) {
    v[0] = kStatusSignaled;
    v[1] = WTERMSIG(wstatus);
  } else {
    v[1] = WEXITSTATUS(wstatus);
  }
  (void)write_full(s.setup->status, v, sizeof v);
}

// Reaps every child that has ended. False once there are no children left at all.
bool reap(State& s) {
  for (;;) {
    int wstatus = 0;
    pid_t pid = ::waitpid(-1, &wstatus, WNOHANG);
    if (pid > 0) {
      if (pid == s.command) report_exit(s, wstatus);
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    return !(pid < 0 && errno == ECHILD);
  }
}

bool cgroup_populated(int events) {
  char buf[256];
  if (::lseek(events, 0, SEEK_SET) != 0) return false;
  ssize_t n = ::read(events, buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "populated 1\nfrozen 0\n"
  const char key[] = "populated ";
  for (ssize_t i = 0; i + 10 < n; ++i) {
    bool match = true;
    for (int k = 0; k < 10 && match; ++k)
      match = buf[i + k] == key[k];
    if (match) return buf[i + 10] == '1';
  }
  return false;
}

// Ends everything the command started and waits until it is gone; then the cgroup goes too.
[[noreturn]] void end_tree(State& s) {
  const SupervisorSetup& st = *s.setup;
  // Orphans come to us (we are their subreaper), so once we have no child left, nothing of the
  // tree is. That is the common end (the command exited and started nothing that stayed), and
  // then the walk through /proc, which reads every process of the machine, is not needed.
  for (int round = 0; reap(s); ++round) {
    // The cgroup's kill takes every member, also ones forked meanwhile; the walk through /proc
    // takes every descendant, also one that left the cgroup.
    if (st.cgroup_kill >= 0) (void)!::write(st.cgroup_kill, "1", 1);
    kill_descendants(s.self);
    if (!reap(s)) break;
    sleep_ms(round < 50 ? 2 : 20);
  }
  if (st.cgroup_events >= 0) {
    for (int i = 0; i < 500 && cgroup_populated(st.cgroup_events); ++i)
      sleep_ms(4);
  }
  if (st.cgroup_parent >= 0 && st.cgroup_dir)
    ::unlinkat(st.cgroup_parent, st.cgroup_dir, AT_REMOVEDIR);
  ::_exit(0);
}

}  // namespace

void run_supervisor(const SupervisorSetup& setup) {
  State s{&setup};
  s.self = ::getpid();
  int keep[] = {setup.control,       setup.status,       setup.report,       setup.out,
                setup.err,           setup.null_in,      setup.cgroup_procs, setup.cgroup_kill,
                setup.cgroup_events, setup.cgroup_parent};
  close_all_but(keep, static_cast<int>(sizeof keep / sizeof keep[0]));

  // Signals of the terminal or of the program's own group are not ours: only SIGKILL ends the
  // supervisor, and its children's ends arrive on a signalfd.
  ::setpgid(0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &dfl, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, nullptr);
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  int sigfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sigfd < 0) fail_start(setup.report, errno);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_NAME, "larkspur-job");

  // vfork rather than the C library's fork, which runs handlers that may take locks: the child
  // makes only system calls before it execs or exits, and borrowing our memory until then
  // spares a copy of the page tables of the (large) program this process was forked from.
  long pid = ::vfork();
  if (pid < 0) fail_start(setup.report, errno);
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigaction(SIGPIPE, &dfl, nullptr);  // an ignored SIGPIPE would survive exec
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != s.self) ::_exit(127);
    if (setup.cgroup_procs >= 0 && ::write(setup.cgroup_procs, "0", 1) != 1)
      fail_start(setup.report, errno);
    if (::dup2(setup.null_in, 0) < 0 || ::dup2(setup.out, 1) < 0 || ::dup2(setup.err, 2) < 0)
      fail_start(setup.report, errno);
    if (::chdir(setup.cwd) != 0) fail_start(setup.report, errno);
    ::execve(setup.program, setup.argv, setup.envp);
    fail_start(setup.report, errno);
  }
  s.command = static_cast<pid_t>(pid);
  for (int fd : {setup.out, setup.err, setup.null_in, setup.report, setup.cgroup_procs})
    if (fd >= 0) ::close(fd);

  for (;;) {
    pollfd fds[2] = {{setup.control, POLLIN, 0}, {sigfd, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      end_tree(s);
    }
    if (fds[1].revents) {
      signalfd_siginfo info[8];
      while (::read(sigfd, info, sizeof info) > 0) {
      }
      // The command has ended and left nothing behind (everything it started would be our
      // child): nothing is left to end, so the job ends now instead of when it is released.
      if (!reap(s) && s.reported) end_tree(s);
    }
    if (fds[0].revents) {
      char byte = 0;
      ssize_t n = ::read(setup.control, &byte, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A byte asks to end the tree; end of file means this program is gone (or let go of the
      // job): the tree ends either way.
      end_tree(s);
    }
  }
}

}  // namespace larkspur::proc::detail
