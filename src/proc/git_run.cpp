#include "proc/git_run.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include "proc/child_process.hpp"
#include "tools/tool_text.hpp"

namespace larkspur::proc {
namespace {

using clock = std::chrono::steady_clock;

struct Pipe {
  os::UniqueFd fd;
  std::string kept;
  bool cut = false;
  std::function<void(std::string_view)> sink;  // set: everything goes here instead
};

void set_nonblocking(const os::UniqueFd& fd) {
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

// Reads what the pipe holds now; closes it at its end or on a read error.
void drain(Pipe& p, std::size_t keep) {
  std::array<char, 8192> buf;
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t n = ::read(p.fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      p.fd.reset();
      return;
    }
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    if (p.sink) {
      p.sink(chunk);
      continue;
    }
    std::size_t room = keep - std::min(keep, p.kept.size());
    if (chunk.size() > room) p.cut = true;
    p.kept.append(chunk.substr(0, std::min(room, chunk.size())));
  }
}

}  // namespace

std::expected<tools::GitRun, std::string> run_git(const tools::GitRequest& request,
                                                  const GitRunOptions& options) {
  ChildSpec spec;
  spec.argv = {options.program, "--no-pager", "-C", request.folder.string(), "-c",
               "core.fsmonitor=false", "-c", "core.quotepath=off", "-c", "color.ui=false",
               // A repository's own hooks are programs its files choose: none runs for the agent.
               "-c", "core.hooksPath=/dev/null",
               // Automatic maintenance detaches into a session of its own and would outlive us.
               "-c", "maintenance.auto=false"};
  spec.argv.insert(spec.argv.end(), request.args.begin(), request.args.end());
  // git changes to the folder itself, so a missing folder is git's error, not a start failure.
  spec.cwd = "/";
  spec.env_changes = {{"GIT_OPTIONAL_LOCKS", "0"},
                      {"GIT_TERMINAL_PROMPT", "0"},
                      {"LC_ALL", "C"},
                      // Set and empty: git asks no askpass program, whatever the configuration.
                      {"GIT_ASKPASS", ""},
                      {"SSH_ASKPASS_REQUIRE", "never"}};
  for (const auto& pair : request.extra_env)
    spec.env_changes.push_back(pair);

  auto started = clock::now();
  auto child = spawn_child(spec);
  if (!child) return std::unexpected("git is not available: " + child.error());
  std::array<Pipe, 2> pipes{Pipe{std::move(child->out), {}, false, request.on_stdout},
                            Pipe{std::move(child->err), {}, false, {}}};
  for (auto& p : pipes)
    set_nonblocking(p.fd);

  // One wait for whichever comes first: output, the end of a pipe, git's exit (its status
  // becomes readable) or the next deadline. Nothing is looked at on a clock of its own.
  std::optional<ExitStatus> status;
  const clock::time_point deadline = started + request.limit;
  clock::time_point grace_end;
  for (;;) {
    std::array<pollfd, 3> fds{};
    std::array<Pipe*, 3> owner{};
    nfds_t n = 0;
    for (auto& p : pipes) {
      if (!p.fd) continue;
      owner[n] = &p;
      fds[n++] = {p.fd.get(), POLLIN, 0};
    }
    if (status && n == 0) break;
    std::optional<nfds_t> exit_slot;
    if (!status && child->job.exit_fd() >= 0) {
      exit_slot = n;
      fds[n++] = {child->job.exit_fd(), POLLIN, 0};
    }
    const auto until = status ? grace_end : deadline;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now());
    const int ready = ::poll(fds.data(), n, static_cast<int>(std::max<long long>(0, wait.count())));
    if (ready > 0)
      for (nfds_t i = 0; i < n; ++i)
        if (owner[i] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
          drain(*owner[i], options.keep_bytes);
    const auto now = clock::now();
    if (!status) {
      // While output flows, the status is asked for only once its descriptor says so.
      if (!exit_slot || ready <= 0 || fds[*exit_slot].revents != 0)
        status = child->job.exit_status();
      if (status) {
        grace_end = now + options.exit_grace;
      } else if (now >= deadline) {
        child->job.kill();
        child->job.wait_exit();
        child->job.release();
        return std::unexpected(fmt::format("git took more than {} s", request.limit.count()));
      }
    } else if (now >= grace_end) {
      // Something git started still holds a pipe open; it ends with the group below.
      break;
    }
  }
  child->job.release();

  tools::GitRun run;
  run.stdout_text = tools::lossy_utf8(pipes[0].kept);
  run.stdout_cut = pipes[0].cut;
  run.success = status->known && !status->signaled && status->value == 0;
  run.stderr_text = std::string(tools::trim_white(tools::lossy_utf8(pipes[1].kept)));
  return run;
}

tools::GitRunner git_runner(GitRunOptions options) {
  return [options = std::move(options)](const tools::GitRequest& request) {
    return run_git(request, options);
  };
}

}  // namespace larkspur::proc
