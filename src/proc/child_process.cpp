#include "proc/child_process.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace larkspur::proc {
namespace {

ExitStatus status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {true, false, info.si_status};
  return {true, true, info.si_status};
}

std::optional<ExitStatus> wait_leader(pid_t pid, int flags) {
  siginfo_t info{};
  int r = os::retry_eintr([&] { return ::waitid(P_PID, pid, &info, WEXITED | WNOWAIT | flags); });
  // ECHILD: reaped elsewhere (say, SIGCHLD set to be ignored). It has ended all the same, and
  // treating it as running would keep the caller waiting for an exit it will never see.
  if (r != 0) return errno == ECHILD ? std::optional(ExitStatus{false, false, 0}) : std::nullopt;
  if (info.si_pid != pid) return std::nullopt;
  return status_of(info);
}

// The program file for argv[0], found before forking: the child may only make
// async-signal-safe calls.
std::expected<std::string, int> find_program(const std::string& name,
                                             const std::vector<std::string>& env) {
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& e : env) {
    if (e.starts_with("PATH=")) path = e.substr(5);
  }
  int err = ENOENT;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (errno != ENOENT && errno != ENOTDIR) err = errno;
    at = end + 1;
  }
  return std::unexpected(err);
}

bool make_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

[[noreturn]] void child_fail(int report_fd, int err) {
  (void)::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

ProcessGroup& ProcessGroup::operator=(ProcessGroup&& o) noexcept {
  if (this != &o) {
    release();
    leader_ = std::exchange(o.leader_, -1);
  }
  return *this;
}

void ProcessGroup::kill() const {
  if (leader_ > 0) ::killpg(leader_, SIGKILL);
}

std::optional<ExitStatus> ProcessGroup::exit_status() const {
  if (leader_ <= 0) return std::nullopt;
  return wait_leader(leader_, WNOHANG);
}

std::optional<ExitStatus> ProcessGroup::wait_exit() const {
  if (leader_ <= 0) return std::nullopt;
  return wait_leader(leader_, 0);
}

void ProcessGroup::release() {
  if (leader_ <= 0) return;
  // While the leader is unreaped its id can't be reused, so this reaches only our group.
  ::killpg(leader_, SIGKILL);
  os::retry_eintr([&] { return ::waitpid(leader_, nullptr, 0); });
  leader_ = -1;
}

std::vector<std::string> child_environment(const EnvPairs& changes, bool inherit) {
  std::vector<std::string> env;
  for (char** e = environ; inherit && e && *e; ++e)
    env.emplace_back(*e);
  for (const auto& [name, value] : changes) {
    std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

std::expected<Child, std::string> spawn_child(const ChildSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(os::errno_text(EINVAL));
  std::vector<std::string> env = child_environment(spec.env_changes, !spec.clear_environment);
  auto program = find_program(spec.argv[0], env);
  if (!program) return std::unexpected(os::errno_text(program.error()));

  std::vector<char*> argv, envp;
  for (const auto& a : spec.argv)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string cwd = spec.cwd.string();

  int out[2], err[2], report[2];
  if (!make_pipe(out)) return std::unexpected(os::errno_text(errno));
  os::UniqueFd out_r(out[0]), out_w(out[1]);
  if (!make_pipe(err)) return std::unexpected(os::errno_text(errno));
  os::UniqueFd err_r(err[0]), err_w(err[1]);
  if (!make_pipe(report)) return std::unexpected(os::errno_text(errno));
  os::UniqueFd report_r(report[0]), report_w(report[1]);
  os::UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in) return std::unexpected(os::errno_text(errno));

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(os::errno_text(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setpgid(0, 0);
    // A backstop for a crash of this program: the leader dies with the thread that forked it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored SIGPIPE would be inherited through exec and break pipelines such as `yes | head`.
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(null_in.get(), 0) < 0 || ::dup2(out_w.get(), 1) < 0 || ::dup2(err_w.get(), 2) < 0)
      child_fail(report_w.get(), errno);
    if (::chdir(cwd.c_str()) != 0) child_fail(report_w.get(), errno);
    ::execve(program->c_str(), argv.data(), envp.data());
    child_fail(report_w.get(), errno);
  }
  // Set here too, so the group exists before anyone signals it, whichever side runs first.
  ::setpgid(pid, pid);
  out_w.reset();
  err_w.reset();
  report_w.reset();
  null_in.reset();

  ProcessGroup group(pid);
  int child_errno = 0;
  ssize_t n =
      os::retry_eintr([&] { return ::read(report_r.get(), &child_errno, sizeof child_errno); });
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    group.release();
    return std::unexpected(os::errno_text(child_errno));
  }

  Child child;
  child.group = std::move(group);
  child.out = std::move(out_r);
  child.err = std::move(err_r);
  child.pidfd = os::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return child;
}

}  // namespace larkspur::proc
