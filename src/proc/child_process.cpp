/*
 * Starts a command under a forked supervisor and gives the caller a handle on its life.
 * spawn_child resolves the program, builds the environment and opens the descriptors, then forks;
 * the parent keeps the read ends of the pipes and one end of a socket pair. Through a Job, kill
 * sends a byte on that socket, read_status takes the exit from the status pipe, and release closes
 * the socket before waiting for the supervisor. Two mutexes split the shared state: one for the
 * supervisor's pid, one for the remembered exit status.
 */
#include "proc/child_process.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc/job_cgroup.hpp"
#include "proc/job_supervisor.hpp"

extern char** environ;

namespace larkspur::proc {
namespace {

// The program file for argv[0], found before forking: the supervisor may only make system calls.
std::expected<std::string, int> find_program(const std::string& name,
                                             const std::vector<std::string>& env) {
  if (name.empty()) return std::unexpected(ENOENT);
  // A name with a slash is taken as it stands, with no check here; if it cannot be started, that
  // shows only after the fork.
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& e : env) {
    if (e.starts_with("PATH=")) path = e.substr(5);
  }
  int err = ENOENT;
  std::size_t at = 0;
  // The test is <= so that an empty last entry still counts: "/bin:" has size 5, and the pass at 5
  // yields an empty folder, searched as ".".
  while (at <= path.size()) {
    std::size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // An error such as EACCES outlives later misses, so a file that was found but may not be run
    // is not reported as missing.
    if (errno != ENOENT && errno != ENOTDIR) err = errno;
    at = end + 1;
  }
  return std::unexpected(err);
}

bool make_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

}  // namespace

Job::Job(Job&& o) noexcept : control_(std::move(o.control_)), status_(std::move(o.status_)) {
  std::scoped_lock lock(o.pid_mutex_, o.mutex_);
  // Leaving -1 behind keeps the moved-from job's destructor from waiting for a supervisor it no
  // longer owns.
  supervisor_ = std::exchange(o.supervisor_, -1);
  seen_ = std::exchange(o.seen_, std::nullopt);
}

Job& Job::operator=(Job&& o) noexcept {
  if (this != &o) {
    // Ends the tree held so far. It must come before the locks below, because release takes
    // pid_mutex_ itself and that mutex is not recursive.
    release();
    control_ = std::move(o.control_);
    status_ = std::move(o.status_);
    std::scoped_lock lock(pid_mutex_, o.pid_mutex_, mutex_, o.mutex_);
    supervisor_ = std::exchange(o.supervisor_, -1);
    seen_ = std::exchange(o.seen_, std::nullopt);
  }
  return *this;
}

// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in this program, and MSG_DONTWAIT keeps a
// full socket buffer from blocking the caller.
void Job::kill() const {
  // The supervisor may be gone already; then there is nothing left to end.
  if (control_) (void)::send(control_.get(), "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::optional<ExitStatus> Job::read_status(int timeout_ms) const {
  std::lock_guard lock(mutex_);
  // The status can be read from the pipe just once, so the first result is kept; a second read
  // would find end of file and turn a known exit into an unknown one.
  if (seen_) return seen_;
  if (!status_) return std::nullopt;
  pollfd p{status_.get(), POLLIN, 0};
  int ready = os::retry_eintr([&] { return ::poll(&p, 1, timeout_ms); });
  // Covers a timeout and a failed poll, and stores nothing, so a later call can still get the
  // status. A closed pipe also makes poll return above 0 and goes on to the read.
  if (ready <= 0) return std::nullopt;
  int v[2] = {0, 0};
  ssize_t n = os::retry_eintr([&] { return ::read(status_.get(), v, sizeof v); });
  if (n == static_cast<ssize_t>(sizeof v))
    seen_ = ExitStatus{true, v[0] == detail::kStatusSignaled, v[1]};
  else
    seen_ = ExitStatus{false, false, 0};  // the supervisor went away without a word
  return seen_;
}

std::optional<ExitStatus> Job::exit_status() const {
  return read_status(0);
}

std::optional<ExitStatus> Job::wait_exit() const {
  return read_status(-1);
}

bool Job::reap_until(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard lock(pid_mutex_);
  for (;;) {
    // Once reaped, the pid is -1 and must not be waited for again, since the system may reuse the
    // number. The first check runs even when the deadline has already passed.
    if (supervisor_ <= 0) return true;
    pid_t r = os::retry_eintr([&] { return ::waitpid(supervisor_, nullptr, WNOHANG); });
    // ECHILD: reaped for us already (SIGCHLD ignored); it is gone either way.
    if (r == supervisor_ || (r < 0 && errno == ECHILD)) {
      supervisor_ = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(2000);
  }
}

void Job::release() {
  // End of file on its control socket: the supervisor ends the tree, then itself.
  control_.reset();
  // Waits for a reap_until in progress; if that one reaped the supervisor, or there never was a
  // job, nothing is left to wait for. This makes a repeated release harmless.
  std::lock_guard lock(pid_mutex_);
  if (supervisor_ <= 0) return;
  os::retry_eintr([&] { return ::waitpid(supervisor_, nullptr, 0); });
  supervisor_ = -1;
}

std::vector<std::string> child_environment(const EnvPairs& changes, bool inherit) {
  std::vector<std::string> env;
  for (char** e = environ; inherit && e && *e; ++e)
    env.emplace_back(*e);
  for (const auto& [name, value] : changes) {
    // The "=" belongs to the match: changing PATH must not drop PATHEXT. With the changes A=1 and
    // then A=2, the second pass erases the first, leaving only A=2.
    std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

std::expected<Child, std::string> spawn_child(const ChildSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(os::errno_text(EINVAL));
  // Built before the program lookup, so a PATH set in env_changes decides which program is found.
  std::vector<std::string> env = child_environment(spec.env_changes, !spec.clear_environment);
  auto program = find_program(spec.argv[0], env);
  if (!program) return std::unexpected(os::errno_text(program.error()));

  // These arrays only borrow the strings of spec.argv and env, which must stay unchanged until the
  // fork has copied them.
  std::vector<char*> argv, envp;
  for (const auto& a : spec.argv)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string cwd = spec.cwd.string();

  int out[2], err[2], report[2], status[2], control[2];
  if (!make_pipe(out)) return std::unexpected(os::errno_text(errno));
  // Each pair gets its owners at once, so an early return further down closes what was opened
  // before it.
  os::UniqueFd out_r(out[0]), out_w(out[1]);
  if (!make_pipe(err)) return std::unexpected(os::errno_text(errno));
  os::UniqueFd err_r(err[0]), err_w(err[1]);
  if (!make_pipe(report)) return std::unexpected(os::errno_text(errno));
  os::UniqueFd report_r(report[0]), report_w(report[1]);
  if (!make_pipe(status)) return std::unexpected(os::errno_text(errno));
  os::UniqueFd status_r(status[0]), status_w(status[1]);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0)
    return std::unexpected(os::errno_text(errno));
  os::UniqueFd control_ours(control[0]), control_theirs(control[1]);
  os::UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in) return std::unexpected(os::errno_text(errno));

  Containment containment =
      spec.containment == Containment::automatic ? containment_in_use() : spec.containment;
  std::optional<detail::JobCgroup> cgroup;
  if (containment == Containment::cgroup) cgroup = detail::make_job_cgroup();

  detail::SupervisorSetup setup;
  setup.control = control_theirs.get();
  setup.status = status_w.get();
  setup.report = report_w.get();
  setup.out = out_w.get();
  setup.err = err_w.get();
  setup.null_in = null_in.get();
  // Without a cgroup, whether not chosen or not obtained, these fields keep their defaults and the
  // job starts all the same.
  if (cgroup) {
    setup.cgroup_procs = cgroup->procs.get();
    setup.cgroup_kill = cgroup->kill.get();
    setup.cgroup_events = cgroup->events.get();
    setup.cgroup_parent = cgroup->parent.get();
    setup.cgroup_dir = cgroup->name.c_str();
  }
  setup.program = program->c_str();
  setup.argv = argv.data();
  setup.envp = envp.data();
  setup.cwd = cwd.c_str();

  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, because removing the cgroup may overwrite errno.
    int e = errno;
    if (cgroup) detail::remove_job_cgroup(*cgroup);
    return std::unexpected(os::errno_text(e));
  }
  if (pid == 0) detail::run_supervisor(setup);

  // The parent must drop its copies of the write ends: while it held them, the read of the report
  // below and the readers of the output could never reach end of file.
  out_w.reset();
  err_w.reset();
  report_w.reset();
  status_w.reset();
  control_theirs.reset();
  null_in.reset();

  // Owning the supervisor from here on means that leaving the function early still ends and reaps
  // it.
  Job job(pid, std::move(control_ours), std::move(status_r));
  int child_errno = 0;
  ssize_t n =
      os::retry_eintr([&] { return ::read(report_r.get(), &child_errno, sizeof child_errno); });
  // A whole int is the errno of a failed start; end of file without one counts as a successful
  // start.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    job.release();
    return std::unexpected(os::errno_text(child_errno));
  }

  Child child;
  child.job = std::move(job);
  child.out = std::move(out_r);
  child.err = std::move(err_r);
  return child;
}

}  // namespace larkspur::proc
