#include "proc/job_cgroup.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "proc/child_process.hpp"

namespace larkspur::proc {
namespace detail {
namespace {

constexpr std::string_view kPrefix = "larkspur-job.";

std::string read_small_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where the cgroup v2 hierarchy is mounted, from /proc/self/mountinfo.
std::optional<std::string> cgroup2_mount() {
  std::istringstream lines(read_small_file("/proc/self/mountinfo"));
  std::string line;
  while (std::getline(lines, line)) {
    // "36 25 0:30 / /sys/fs/cgroup rw,... shared:9 - cgroup2 cgroup2 rw"
    auto dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string id, parent, dev, root, mount;
    if (fields >> id >> parent >> dev >> root >> mount) return mount;
  }
  return std::nullopt;
}

// This program's own cgroup v2 folder: the mount joined with the "0::" line of /proc/self/cgroup.
std::optional<std::string> own_cgroup_dir() {
  auto mount = cgroup2_mount();
  if (!mount) return std::nullopt;
  std::istringstream lines(read_small_file("/proc/self/cgroup"));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("0::")) continue;
    std::string path = line.substr(3);
    // A cgroup that was removed under us reads "... (deleted)".
    if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)")) return std::nullopt;
    return path == "/" ? *mount : *mount + path;
  }
  return std::nullopt;
}

bool pid_is_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

int open_in(int dir, const std::string& name, int flags) {
  return os::retry_eintr([&] { return ::openat(dir, name.c_str(), flags | O_CLOEXEC); });
}

bool populated(int events) {
  char buf[256];
  if (::lseek(events, 0, SEEK_SET) != 0) return false;
  ssize_t n = ::read(events, buf, sizeof buf - 1);
  if (n <= 0) return false;
  return std::string_view(buf, static_cast<std::size_t>(n)).find("populated 1") !=
         std::string_view::npos;
}

// Job cgroups of copies of this program that are gone: whatever still runs in them is ended (it
// must not outlive its program) and the cgroups are removed.
void sweep_left_over(int own) {
  int fd = ::dup(own);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  ::rewinddir(dir);
  std::vector<std::string> gone;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (!name.starts_with(kPrefix)) continue;
    std::string_view rest = name.substr(kPrefix.size());
    pid_t pid = 0;
    std::size_t i = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
      pid = pid * 10 + (rest[i] - '0');
    if (i == 0 || i >= rest.size() || rest[i] != '.' || pid == ::getpid()) continue;
    if (pid_is_gone(pid)) gone.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : gone) {
    int sub = open_in(own, name, O_RDONLY | O_DIRECTORY);
    if (sub < 0) continue;
    os::UniqueFd folder(sub);
    os::UniqueFd kill(open_in(folder.get(), "cgroup.kill", O_WRONLY));
    os::UniqueFd events(open_in(folder.get(), "cgroup.events", O_RDONLY));
    if (kill) (void)!::write(kill.get(), "1", 1);
    for (int k = 0; k < 100 && events && populated(events.get()); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::unlinkat(own, name.c_str(), AT_REMOVEDIR);
  }
}

std::optional<JobCgroup> make_below(int own) {
  static std::atomic<unsigned> next{0};
  JobCgroup cg;
  cg.name = std::string(kPrefix) + std::to_string(::getpid()) + "." + std::to_string(next++);
  if (::mkdirat(own, cg.name.c_str(), 0755) != 0) return std::nullopt;
  cg.parent = os::UniqueFd(::dup(own));
  int dir = open_in(own, cg.name, O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    os::UniqueFd folder(dir);
    cg.procs = os::UniqueFd(open_in(folder.get(), "cgroup.procs", O_WRONLY));
    cg.kill = os::UniqueFd(open_in(folder.get(), "cgroup.kill", O_WRONLY));
    cg.events = os::UniqueFd(open_in(folder.get(), "cgroup.events", O_RDONLY));
  }
  if (!cg.parent || !cg.procs || !cg.kill || !cg.events) {
    ::unlinkat(own, cg.name.c_str(), AT_REMOVEDIR);
    return std::nullopt;
  }
  return cg;
}

// The folder of this program's own cgroup, opened once; -1 where there is none to use.
int own_cgroup_fd() {
  static const int fd = [] {
    auto dir = own_cgroup_dir();
    if (!dir) return -1;
    int f = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f >= 0) sweep_left_over(f);
    return f;
  }();
  return fd;
}

}  // namespace

std::optional<JobCgroup> make_job_cgroup() {
  int own = own_cgroup_fd();
  if (own < 0) return std::nullopt;
  return make_below(own);
}

void remove_job_cgroup(JobCgroup& cgroup) {
  if (!cgroup.parent) return;
  // A process that just left may keep it busy for a moment.
  for (int i = 0; i < 50; ++i) {
    if (::unlinkat(cgroup.parent.get(), cgroup.name.c_str(), AT_REMOVEDIR) == 0 || errno != EBUSY)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace detail

Containment containment_in_use() {
  static const Containment in_use = [] {
    auto probe = detail::make_job_cgroup();
    if (!probe) return Containment::subreaper;
    // Making the cgroup is not enough: a process must be allowed to move itself in, which takes
    // the right to write to this program's own cgroup too.
    bool moves = false;
    pid_t child = ::fork();
    if (child == 0) ::_exit(::write(probe->procs.get(), "0", 1) == 1 ? 0 : 1);
    if (child > 0) {
      int status = 0;
      if (os::retry_eintr([&] { return ::waitpid(child, &status, 0); }) == child)
        moves = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    detail::remove_job_cgroup(*probe);
    return moves ? Containment::cgroup : Containment::subreaper;
  }();
  return in_use;
}

std::string_view containment_name(Containment c) {
  switch (c) {
    case Containment::cgroup:
      return "cgroup";
    case Containment::subreaper:
      return "subreaper";
    case Containment::automatic:
      return containment_name(containment_in_use());
  }
  return "subreaper";
}

}  // namespace larkspur::proc
