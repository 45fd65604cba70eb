/*
 * Runs a command in a child process and turns what happened into a tool result. cmd_run reads the
 * arguments, offers the line to the docker gate, screens it and passes it through run_line and
 * run_shell_command to spawn_in_job. There a poll loop decodes both output streams and hands the
 * text to the sink and to an OutputCut, until the streams end or time runs out. run_shell_command
 * then shrinks the output until the JSON fits. cmd_run_refusal judges the arguments alone and
 * starts nothing.
 */
#include "proc/shell_command.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <re2/re2.h>

#include "proc/compose_runner.hpp"
#include "proc/docker_gate.hpp"
#include "proc/output_cut.hpp"
#include "proc/utf8_stream.hpp"
#include "tools/tool_text.hpp"

namespace larkspur::proc {

const std::string_view kDockerRefusal =
    "Docker runs here only as one of: docker compose up -d [--build] [--wait] [services], docker "
    "compose down [-v], docker compose ps [-a], docker compose logs [--tail N] [services] (alone, "
    "not in a pipeline or after another command)";

namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;
using tools::CallOutcome;

constexpr std::size_t kReadSize = 8192;
// At 8192 bytes a read, one stream gives at most 131072 bytes before the other gets its turn.
constexpr int kReadsPerWake = 16;

// Our read ends only: the child's write ends are separate open files and stay blocking.
void set_nonblocking(const os::UniqueFd& fd) {
  // The read loop may read again after it has emptied a pipe. A blocking read would then hold up
  // the other stream, the exit check and the deadline.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

// A command word after the start of the line, a separator or "$(", possibly with a folder
// prefix, and ended by white space, a separator or the end.
std::string command_word_pattern(std::string_view words) {
  // For sudo this matches "ls; sudo id" and "/usr/bin/sudo id", but not "echo sudo", where the
  // word is an argument, nor "sudoers".
  return std::string(R"((^|[;&|(`]|\$\()\s*(\S*/)?()") + std::string(words) + R"()(\s|$|[;&|)`]))";
}

struct Screen {
  RE2 other_user{command_word_pattern("sudo|doas|su")};
  RE2 container{command_word_pattern("docker|docker-compose|podman|nerdctl")};
  // Options with or without a value may stand before push: "git -C web push" matches, "git stash
  // push" doesn't. Quote marks count as a boundary, so a push inside sh -c '...' is found as well.
  RE2 git_push{R"((^|[;&|(`'"]|\$\()\s*git(\s+-\S+(\s+[^-\s'"]\S*)?)*\s+push(\s|$|['"]))"};
};

const Screen& screen() {
  static const Screen s;
  return s;
}

double round_tenths(double seconds) {
  return std::round(seconds * 10.0) / 10.0;
}

// Missing, negative and non-integer values give the default, 0 becomes one second, and larger
// values are lowered to max_limit.
std::chrono::seconds read_limit(const Json& args, const RunOptions& options) {
  auto it = args.find("timeout_s");
  if (it == args.end() || !it->is_number_integer()) return options.default_limit;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v == 0) return std::chrono::seconds(1);
    // Compared before the cast, because a value above the signed range could turn negative and
    // slip under the maximum.
    if (v > static_cast<std::uint64_t>(options.max_limit.count())) return options.max_limit;
    return std::chrono::seconds(static_cast<std::int64_t>(v));
  }
  auto v = it->get<std::int64_t>();
  if (v < 0) return options.default_limit;
  if (v == 0) return std::chrono::seconds(1);
  return std::min(std::chrono::seconds(v), options.max_limit);
}

// Each stream has its own decoder, since a character may be split between two reads and the bytes
// of stdout and stderr must not mix.
struct Stream {
  os::UniqueFd fd;
  const char* name;
  Utf8Decoder decoder;
  OutputCut cut;
};

}  // namespace

std::optional<std::string> screen_command(std::string_view line) {
  // The first match gives the message: "sudo ls; docker ps" gets the one about sudo.
  const Screen& s = screen();
  re2::StringPiece text(line.data(), line.size());
  if (RE2::PartialMatch(text, s.other_user))
    return "a command as another user (sudo) can't run here: ask the user to run it in a terminal";
  if (RE2::PartialMatch(text, s.container)) return std::string(kDockerRefusal);
  if (RE2::PartialMatch(text, s.git_push))
    return "git push doesn't run as a command: commit, then push with the git tool's push (the "
           "user approves it in the chat)";
  return std::nullopt;
}

std::expected<tools::ResolvedPath, CallOutcome> resolve_work_folder(const fs::path& folder,
                                                                    std::string_view text) {
  auto where = tools::resolve_in_folder(folder, text);
  if (!where) return where;
  std::error_code ec;
  if (!fs::is_directory(where->canonical, ec))
    return std::unexpected(CallOutcome::failed(where->display + ": not a folder"));
  return where;
}

ChildSpec shell_line_command(std::string_view line) {
  ChildSpec spec;
  // The whole line is a single argument, so /bin/sh does the parsing and nothing needs quoting
  // here.
  spec.argv = {"/bin/sh", "-c", std::string(line)};
  spec.env_changes = {{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}};
  return spec;
}

const EnvPairs& fixed_command_environment() {
  // Pagers become cat and git's terminal prompt is off, as a program waiting for a key would use
  // up the time limit.
  static const EnvPairs env = {{"TERM", "dumb"},
                               {"NO_COLOR", "1"},
                               {"PAGER", "cat"},
                               {"GIT_PAGER", "cat"},
                               {"GIT_TERMINAL_PROMPT", "0"}};
  return env;
}

// An error comes back only when the child can't start. A non-zero exit or a timeout is an ordinary
// RunOutcome.
std::expected<RunOutcome, std::string> spawn_in_job(const ChildSpec& spec,
                                                    std::chrono::seconds limit,
                                                    const OutputSink& sink,
                                                    const SpawnLimits& limits) {
  auto started = clock::now();
  ChildSpec contained = spec;
  if (contained.containment == Containment::automatic) contained.containment = limits.containment;
  auto child = spawn_child(contained);
  if (!child) return std::unexpected("the command couldn't start: " + child.error());
  auto deadline = started + limit;

  std::array<Stream, 2> streams{
      Stream{std::move(child->out), "stdout", Utf8Decoder{}, OutputCut{}},
      Stream{std::move(child->err), "stderr", Utf8Decoder{}, OutputCut{}}};
  for (auto& s : streams)
    set_nonblocking(s.fd);
  // Reused for every chunk: a chatty command costs no allocation per read.
  std::array<char, kReadSize> buf;
  std::string text;
  text.reserve(kReadSize * 3);
  // Nothing here clears text, so decode and finish have to replace its contents, not add to them.
  auto deliver = [&](Stream& s) {
    if (text.empty()) return;
    if (sink) sink(s.name, text);
    s.cut.append(text);
  };

  bool exited = false, timed_out = false;
  ExitStatus status;
  clock::time_point exit_seen;
  const Job& job = child->job;
  for (;;) {
    std::array<pollfd, 3> fds{};
    // Parallel to fds. The slot of the exit descriptor stays null, which makes the read loop skip
    // it.
    std::array<Stream*, 3> owner{};
    nfds_t n = 0;
    for (auto& s : streams) {
      if (!s.fd) continue;
      owner[n] = &s;
      fds[n++] = {s.fd.get(), POLLIN, 0};
    }
    bool open_pipes = n > 0;
    // Neither sign is enough alone: output may remain in the pipes after the exit, and a process
    // can close its output and run on.
    if (exited && !open_pipes) break;
    std::optional<nfds_t> pid_slot;
    if (!exited && job.exit_fd() >= 0) {
      pid_slot = n;
      fds[n++] = {job.exit_fd(), POLLIN, 0};
    }
    // The timeout makes the loop look at the deadline and the grace period even when the command
    // is silent.
    int ready = ::poll(fds.data(), n, static_cast<int>(limits.wake.count()));
    // The exit announces itself; while output streams, no status call per chunk.
    bool may_have_exited = !pid_slot || ready <= 0 || fds[*pid_slot].revents != 0;
    if (ready > 0) {
      for (nfds_t i = 0; i < n; ++i) {
        Stream* s = owner[i];
        // A hang-up leads to a read too: what is left in the pipe comes out first, then the 0 that
        // closes the stream.
        if (!s || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // A few reads per wake-up while the pipe stays full; then the other stream and the
        // clock get their turn.
        for (int k = 0; k < kReadsPerWake; ++k) {
          ssize_t got = ::read(s->fd.get(), buf.data(), buf.size());
          if (got < 0 && (errno == EINTR || errno == EAGAIN)) break;
          if (got > 0) {
            s->decoder.decode({buf.data(), static_cast<std::size_t>(got)}, text);
            deliver(*s);
            // A short read means the pipe is most likely empty, so another read would only return
            // EAGAIN.
            if (static_cast<std::size_t>(got) < buf.size()) break;
            continue;
          }
          // The end of the stream, or a read error: that stream ends with what was read.
          s->decoder.finish(text);
          deliver(*s);
          // Takes the stream out of the next poll, which would otherwise report the hang-up again
          // at once and keep the loop spinning.
          s->fd.reset();
          break;
        }
      }
    }
    auto now = clock::now();
    if (!exited) {
      // The exit is looked at before the deadline, so a command seen to end at the last moment
      // isn't reported as timed out.
      if (auto st = may_have_exited ? job.exit_status() : std::nullopt) {
        exited = true;
        status = *st;
        exit_seen = now;
      } else if (now >= deadline) {
        job.kill();
        status = job.wait_exit().value_or(ExitStatus{});
        exited = true;
        timed_out = true;
        exit_seen = clock::now();
      }
      // Goes round again after the exit or the kill as well, to read what the pipes still hold.
      continue;
    }
    // Output that a left-over grandchild still writes is not waited for.
    if (now - exit_seen >= limits.exit_grace) break;
  }
  // Only streams left open by the grace period get here with a descriptor; the others were
  // finished when they ended.
  for (auto& s : streams) {
    if (!s.fd) continue;
    s.decoder.finish(text);
    deliver(s);
  }
  // Taken before the release, so the time to end left-over processes isn't counted.
  double seconds = std::chrono::duration<double>(clock::now() - started).count();
  // Ends whatever the command left running, wherever it went.
  child->job.release();

  RunOutcome out;
  // The cuts are rendered and asked for their loss before they are moved out below. They travel
  // along so that run_shell_command can render them again at a smaller size.
  out.stdout_text = streams[0].cut.render();
  out.stderr_text = streams[1].cut.render();
  // A timeout reports 1, whatever status the killed process left.
  out.exit_code = timed_out ? 1 : status.code();
  out.duration_s = round_tenths(seconds);
  out.timed_out = timed_out;
  out.truncated = streams[0].cut.cut() > 0 || streams[1].cut.cut() > 0;
  out.stdout_cut = std::move(streams[0].cut);
  out.stderr_cut = std::move(streams[1].cut);
  return out;
}

CallOutcome run_shell_command(const fs::path& work_dir, ChildSpec command,
                              std::chrono::seconds limit, SandboxSetting, const OutputSink& sink,
                              const EnvPairs& extra_env, const SpawnLimits& limits) {
  command.cwd = work_dir;
  for (const auto& pair : fixed_command_environment())
    command.env_changes.push_back(pair);
  for (const auto& pair : extra_env)
    command.env_changes.push_back(pair);
  auto run = spawn_in_job(command, limit, sink, limits);
  if (!run) return CallOutcome::failed(run.error());
  auto result = [&](std::string out, std::string err, bool truncated) {
    return Json{{"approval", "policy"},        {"duration_s", run->duration_s},
                {"exit_code", run->exit_code}, {"sandboxed", false},
                {"stderr", std::move(err)},    {"stdout", std::move(out)},
                {"timed_out", run->timed_out}, {"truncated", truncated}};
  };
  // The texts can be moved away here, since the smaller versions are rendered from the cuts.
  Json whole = result(std::move(run->stdout_text), std::move(run->stderr_text), run->truncated);
  if (tools::json_text_len(whole) <= tools::kMaxResultChars)
    return CallOutcome::ok(std::move(whole));
  // Too large to send: keep a smaller share (in thousandths) of each head and tail, the largest
  // that fits. A share of 0 keeps only the cut notes, which always fit.
  auto shrunk = [&](std::size_t share) {
    auto part = [&](const OutputCut& cut) {
      return cut.render(cut.head_chars() * share / 1000, cut.tail_chars() * share / 1000);
    };
    return result(part(run->stdout_cut), part(run->stderr_cut), true);
  };
  // A binary search: fits holds the best share known to fit, or 0, and too_large one that doesn't,
  // starting at the full 1000. If 300 is the largest that fits, it tries 500, 250, 375, 312, 281
  // and so on, about ten renderings.
  std::size_t fits = 0, too_large = 1000;
  while (too_large - fits > 1) {
    std::size_t mid = (fits + too_large) / 2;
    if (tools::json_text_len(shrunk(mid)) <= tools::kMaxResultChars)
      fits = mid;
    else
      too_large = mid;
  }
  return CallOutcome::ok(shrunk(fits));
}

CallOutcome run_line(const fs::path& work_dir, std::string_view line, std::chrono::seconds limit,
                     SandboxSetting sandbox, const OutputSink& sink, const EnvPairs& extra_env,
                     const SpawnLimits& limits) {
  return run_shell_command(work_dir, shell_line_command(line), limit, sandbox, sink, extra_env,
                           limits);
}

CallOutcome run_argv(const fs::path& work_dir, const std::vector<std::string>& argv,
                     std::chrono::seconds limit, SandboxSetting sandbox, const OutputSink& sink,
                     const EnvPairs& extra_env, const SpawnLimits& limits) {
  if (argv.empty()) return CallOutcome::failed("an empty command");
  // No shell is involved: a * or $ in a word reaches the program as it stands.
  ChildSpec spec;
  spec.argv = argv;
  spec.env_changes = {{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}};
  return run_shell_command(work_dir, std::move(spec), limit, sandbox, sink, extra_env, limits);
}

// The result is a view into args, which must outlive it. A missing, blank or non-string command
// gives an empty view.
std::string_view command_line(const Json& args) {
  if (auto it = args.find("command"); it != args.end() && it->is_string())
    return trim_white_space(it->get_ref<const std::string&>());
  return {};
}

std::optional<CallOutcome> cmd_run_refusal(const Json& args, SandboxSetting sandbox) {
  const std::string_view line = command_line(args);
  // An empty line isn't refused here; cmd_run reports it as a failure.
  if (line.empty()) return std::nullopt;
  DockerLineAnswer answer = check_docker_command(line);
  // Docker lines are settled here, because the container pattern in screen_command also matches
  // the docker compose forms that are allowed.
  if (!std::holds_alternative<NotDocker>(answer)) return docker_line_refusal(answer, sandbox);
  if (auto refusal = screen_command(line)) return CallOutcome::refused(*refusal);
  return std::nullopt;
}

CallOutcome cmd_run(const fs::path& folder, const Json& args, SandboxSetting sandbox,
                    const OutputSink& sink, const EnvPairs& extra_env, const RunOptions& options) {
  const std::string_view line = command_line(args);
  if (line.empty()) return CallOutcome::failed("an empty command");
  auto limit = read_limit(args, options);
  std::string_view cwd;
  if (auto it = args.find("cwd"); it != args.end() && it->is_string())
    cwd = it->get_ref<const std::string&>();
  auto work = resolve_work_folder(folder, cwd);
  if (!work) return work.error();

  // The gate must come before the screen, which refuses any docker line it sees. A line the gate
  // gives no answer for goes on to the screen.
  if (options.docker_gate) {
    if (auto answer = options.docker_gate(DockerLine{folder, *work, line, limit, sandbox, sink}))
      return *answer;
  }
  if (auto refusal = screen_command(line)) return CallOutcome::refused(*refusal);
  return run_line(work->canonical, line, limit, sandbox, sink, extra_env, options.spawn);
}

// Reads on to the end though only the first 65536 bytes are kept, because a full pipe would block
// the writer. The pipe is owned here and closes on return.
std::string drain_pipe(os::UniqueFd pipe) {
  constexpr std::size_t kKeep = 65536;
  std::string kept;
  std::array<char, kReadSize> buf;
  for (;;) {
    ssize_t n = os::retry_eintr([&] { return ::read(pipe.get(), buf.data(), buf.size()); });
    if (n <= 0) break;
    // With 60000 bytes kept, room is 5536, so a read of 8192 adds 5536. After that room is 0 and
    // further bytes are read and dropped.
    std::size_t room = kKeep - std::min(kKeep, kept.size());
    kept.append(buf.data(), std::min(room, static_cast<std::size_t>(n)));
  }
  return kept;
}

}  // namespace larkspur::proc
