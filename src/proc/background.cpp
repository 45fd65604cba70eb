/*
 * Runs shell commands that outlive the call that launched them and keeps their output readable,
 * with one detached watcher thread per command. The watcher writes output and exit state into a
 * shared Record; readers sleep on the record's condition variable and copy what they need under
 * its lock. Stopping only kills the job: the watcher notices the exit, drains the pipes and marks
 * the record finished, and that mark is what the stopping thread waits for. Table and watcher
 * share ownership, so a record dropped from the table lives on while someone still uses it.
 */
#include "proc/background.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <fmt/format.h>
#include <future>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "proc/child_process.hpp"
#include "proc/output_ring.hpp"
#include "proc/utf8_stream.hpp"

namespace larkspur::proc {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;
using tools::CallOutcome;

// Shared by the table, the watcher and calls in progress. Its fields fall into three groups: those
// fixed before the record is published, the atomic flag, and those that need `state`. A new field
// has to join one of them.
struct BackgroundProcesses::Record {
  explicit Record(std::size_t ring_bytes) : output(ring_bytes) {}

  // Fixed once the record is in the table.
  std::string id;
  // find() compares this, so a chat that names another chat's command gets the same refusal as for
  // an unknown id.
  std::string session;
  std::string command;
  std::string cwd;
  fs::path folder;
  std::uint64_t started_at = 0;
  // Set by the watcher before the start returns; kill() may be called from any thread. Its
  // destruction ends whatever the command left running.
  Job group;
  std::atomic<bool> killed{false};  // ended by a stop or the exit: reported as exit code 1

  PoisonMutex state;
  std::condition_variable changed;  // after every appended chunk and at the exit
  // Guarded by `state`:
  OutputRing output;
  // Empty while the command runs, and also after an exit whose status isn't known.
  std::optional<int> exit_code;
  bool running = true;
  bool stopped = false;  // ended by a stop or the exit, not by itself
};

namespace {

using Record = BackgroundProcesses::Record;

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
constexpr std::size_t kReadSize = 8192;
// With 8192-byte reads one pipe can take at most 131,072 bytes per wake-up.
constexpr int kReadsPerWake = 16;

// A clock set before 1970 gives 0, as a negative count would wrap to a huge unsigned value.
std::uint64_t unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// A poisoned record counts as not running: it takes no slot in start(), nobody waits for it, and
// it may be dropped like a finished one.
bool is_running(Record& r) {
  PoisonMutex::Guard g(r.state);
  return !g.poisoned() && r.running;
}

// Waits until the record is finished or the deadline passes.
void wait_finished(Record& r, clock::time_point deadline) {
  PoisonMutex::Guard g(r.state);
  if (g.poisoned()) return;
  // The condition is tested before the first sleep, so a record that finished earlier returns at
  // once.
  r.changed.wait_until(g.lock(), deadline, [&] { return !r.running; });
}

// Accepts JSON integers from zero up: 5 gives 5, while -1, 2.0, "5" and a missing key give
// nothing, and the caller's default applies.
std::optional<std::uint64_t> integer_arg(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::string string_arg(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The comparison is made unsigned and before the cast, so a huge number becomes `most` and can't
// turn negative. With a maximum of 30 s, 45 gives 30 and 0 gives 0; a missing value gives the
// fallback, which isn't capped.
std::chrono::seconds wait_arg(const Json& args, std::chrono::seconds fallback,
                              std::chrono::seconds most) {
  auto v = integer_arg(args, "wait_s");
  if (!v) return fallback;
  return *v > static_cast<std::uint64_t>(most.count())
             ? most
             : std::chrono::seconds(static_cast<std::int64_t>(*v));
}

Json exit_code_json(const std::optional<int>& code) {
  return code ? Json(*code) : Json(nullptr);
}

// Walks all parts and keeps the last one that names something, so a trailing slash does no harm:
// "/srv/app/" gives "app", and "/" gives an empty string.
std::string last_component(const fs::path& folder) {
  std::string name;
  for (const auto& part : folder) {
    std::string s = part.string();
    if (!s.empty() && s != "/") name = s;
  }
  std::string out;
  append_lossy(name, out);
  return out;
}

// Copies the text out under the lock, so the watcher can go on appending while the caller builds
// its answer.
OutputRead read_record(Record& r, std::optional<std::uint64_t> offset, std::size_t max_chars) {
  PoisonMutex::Guard g(r.state);
  if (g.poisoned()) return {};
  return read_output(r.output, offset, max_chars);
}

// Both cmd_start_refusal and start() go through here, so the refusal given in advance and the one
// at the start have the same text.
std::optional<CallOutcome> screened(std::string_view command) {
  auto refusal = screen_command(command);
  if (!refusal) return std::nullopt;
  if (*refusal == kDockerRefusal)
    return CallOutcome::refused(
        "Docker doesn't run in the background: start the app with run `docker compose up -d` "
        "(it keeps running by itself), and read it with run `docker compose logs`");
  return CallOutcome::refused(*refusal);
}

// The watcher of one process: it starts the child, then moves its output into the ring and
// records the exit.
void watch(std::shared_ptr<Record> r, ChildSpec spec, BackgroundOptions options,
           std::promise<std::optional<std::string>> started) {
  // start() is blocked on the promise, with the table lock held, until this thread sets it. Both
  // outcomes must therefore set it: the error text on failure, nothing on success.
  auto child = spawn_child(spec);
  if (!child) {
    started.set_value(child.error());
    return;
  }
  // The job has to be in place before the promise is set, because start() then publishes the
  // record and other threads may kill the group.
  r->group = std::move(child->job);
  started.set_value(std::nullopt);

  std::array<os::UniqueFd, 2> pipes{std::move(child->out), std::move(child->err)};
  // Our read ends only: the child's write ends are separate open files and stay blocking.
  for (auto& p : pipes) {
    // A read that fills the buffer is followed by another. On a pipe just emptied that one would
    // hang the watcher if it blocked; non-blocking, it fails with EAGAIN and the loop returns to
    // poll.
    int flags = ::fcntl(p.get(), F_GETFL);
    if (flags >= 0) ::fcntl(p.get(), F_SETFL, flags | O_NONBLOCK);
  }
  std::array<char, kReadSize> buf;
  std::optional<ExitStatus> status;
  bool exited = false;
  clock::time_point exit_seen;
  // Both ways out need the exit to have been seen: either the two pipes are closed, or exit_drain
  // is used up while some surviving process still holds a write end. Closed pipes alone don't end
  // the loop, since a command may close its output and run on.
  for (;;) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    for (auto& p : pipes) {
      if (p) fds[n++] = {p.get(), POLLIN, 0};
    }
    bool open_pipes = n > 0;
    if (exited && !open_pipes) break;
    auto timeout = options.wake;
    if (exited) {
      // The sleep shrinks towards the end of the drain: with 500 ms allowed and 480 ms gone, 20 ms
      // are left, so poll waits 20 and not the usual 50.
      auto left = options.exit_drain -
                  std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - exit_seen);
      if (left <= std::chrono::milliseconds::zero()) break;
      timeout = std::min(timeout, left);
    }
    std::optional<nfds_t> pid_slot;
    if (!exited && r->group.exit_fd() >= 0) {
      pid_slot = n;
      fds[n++] = {r->group.exit_fd(), POLLIN, 0};
    }
    int ready = ::poll(fds.data(), n, static_cast<int>(timeout.count()));
    // The exit is looked up when its descriptor fired, when poll timed out or failed, or when
    // there is no descriptor to watch. In the last case `wake` bounds how late an exit is noticed.
    bool may_have_exited = !pid_slot || ready <= 0 || fds[*pid_slot].revents != 0;
    if (ready > 0) {
      for (nfds_t i = 0; i < n; ++i) {
        // A hang-up counts as readable so that the read below reaches the end and closes the pipe.
        // Ignoring it would make poll return at once on every pass.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // Slots are packed, so a closed pipe shifts the later ones and the index doesn't tell
        // which pipe this is; the descriptor does.
        auto pipe = std::find_if(pipes.begin(), pipes.end(),
                                 [&](const os::UniqueFd& p) { return p.get() == fds[i].fd; });
        if (pipe == pipes.end()) continue;  // the exit
        // A few reads per wake-up while the pipe stays full, then the other pipe's turn.
        for (int k = 0; k < kReadsPerWake; ++k) {
          ssize_t got = ::read(pipe->get(), buf.data(), buf.size());
          if (got < 0 && (errno == EINTR || errno == EAGAIN)) break;
          if (got <= 0) {
            pipe->reset();  // the end, or a read error: the other pipe and the exit still count
            break;
          }
          {
            PoisonMutex::Guard g(r->state);
            // With a poisoned lock the chunk is lost, but the pipe is still emptied, so the child
            // doesn't block on a full one.
            if (!g.poisoned()) r->output.append({buf.data(), static_cast<std::size_t>(got)});
          }
          r->changed.notify_all();
          if (static_cast<std::size_t>(got) < buf.size()) break;
        }
      }
    }
    if (!exited && may_have_exited) {
      if (auto st = r->group.exit_status()) {
        status = st;
        exited = true;
        // Starts the drain period. If no status was available yet, `exited` stays false and a
        // later pass asks again.
        exit_seen = clock::now();
      }
    }
  }
  // A command that ended and left nothing running takes its supervisor with it at once: reaped
  // here, before the record reads as finished, it never stays a defunct child of the program.
  // The supervisor is on its way out (it empties and removes the command's group first, which on
  // a busy machine can take longer than a watcher's wake-up), so it gets a stop's second wait.
  // One that left something behind keeps its supervisor until it is stopped or released.
  if (exited &&
      std::none_of(pipes.begin(), pipes.end(), [](const os::UniqueFd& p) { return bool(p); }))
    r->group.reap_until(clock::now() + options.stop_wait_again);
  {
    PoisonMutex::Guard g(r->state);
    if (!g.poisoned()) {
      // The flag and the code change under one lock, so whoever sees `running` false also sees the
      // final code. `killed` outranks the real status: a command that returned 0 just as it was
      // being stopped still reads as 1.
      r->running = false;
      if (r->killed) {
        r->exit_code = 1;
        r->stopped = true;
      } else if (status && status->known) {
        r->exit_code = status->code();
      }
    }
  }
  r->changed.notify_all();
}

}  // namespace

std::optional<CallOutcome> cmd_start_refusal(const Json& args) {
  std::string command(command_line(args));
  if (command.empty()) return std::nullopt;
  return screened(command);
}

BackgroundProcesses::BackgroundProcesses(BackgroundOptions options) : options_(options) {}

// The detached watchers aren't joined. Each holds its record by shared_ptr and has its own copy of
// the options, so one that is still busy touches no member of the destroyed table.
BackgroundProcesses::~BackgroundProcesses() {
  kill_all();
}

// Checks the line, starts the watcher under the table lock, then waits without it for up to
// wait_s. A quick command thus comes back with its output and exit code in one answer; a longer
// one comes back with `running` true and a next_offset to read on from.
CallOutcome BackgroundProcesses::start(const fs::path& folder, std::string_view session,
                                       const Json& args, SandboxSetting) {
  std::string command(command_line(args));
  if (command.empty()) return CallOutcome::failed("an empty command");
  auto work = resolve_work_folder(folder, string_arg(args, "cwd"));
  if (!work) return work.error();
  // Screened here as well, so a start that didn't go through cmd_start_refusal is refused all the
  // same.
  if (auto refusal = screened(command)) return *refusal;
  ChildSpec spec = shell_line_command(command);
  spec.cwd = work->canonical;
  spec.containment = options_.containment;
  for (const auto& pair : fixed_command_environment())
    spec.env_changes.push_back(pair);

  auto record = std::make_shared<Record>(options_.ring_bytes);
  record->session = std::string(session);
  record->command = command;
  record->cwd = work->display;
  record->folder = folder;
  {
    // Held from the count to the push_back, so two simultaneous starts can't both take the last
    // slot: with 3 of 4 running, the second one counts 4 and is refused.
    PoisonMutex::Guard table(mutex_);
    if (table.poisoned()) return CallOutcome::failed(std::string(kPoisoned));
    std::size_t running = 0;
    for (auto& r : records_)
      running += is_running(*r);
    if (running >= options_.max_running)
      return CallOutcome::refused(
          fmt::format("{} commands already run in the background: stop one first (cmd.stop)",
                      options_.max_running));

    std::promise<std::optional<std::string>> started;
    auto spawned = started.get_future();
    std::thread watcher;
    // std::thread throws when the system can't give it a thread. The record isn't in the table
    // yet, so nothing has to be undone.
    try {
      watcher = std::thread(watch, record, std::move(spec), options_, std::move(started));
    } catch (const std::system_error& e) {
      return CallOutcome::failed(
          fmt::format("the command couldn't start: {}", std::string_view(e.what())));
    }
    // On failure the watcher returns right after setting the promise, so the join is short. On
    // success it lives as long as the command and is detached instead.
    if (auto error = spawned.get()) {
      watcher.join();
      return CallOutcome::failed("the command couldn't start: " + *error);
    }
    watcher.detach();

    // Numbered only after a successful spawn, so failed starts use up no id. These fields are
    // written before the record enters the table, which is why later readers need no record lock
    // for them.
    record->id = fmt::format("bg-{}", ++last_id_);
    record->started_at = unix_seconds();
    records_.push_back(record);
    // Only the most recently started finished records stay.
    std::vector<Record*> finished;
    for (auto& r : records_) {
      if (!is_running(*r)) finished.push_back(r.get());
    }
    // records_ is in start order, so the oldest finished ones come first. With 12 finished and 10
    // allowed, the resize leaves the 2 oldest in `finished`, and exactly those are erased.
    if (finished.size() > options_.max_finished) {
      finished.resize(finished.size() - options_.max_finished);
      std::erase_if(records_, [&](const std::shared_ptr<Record>& r) {
        return std::find(finished.begin(), finished.end(), r.get()) != finished.end();
      });
    }
  }

  // The table lock is released by now, so other chats can list, read and stop commands during this
  // wait.
  auto wait = wait_arg(args, options_.start_wait, options_.max_wait);
  wait_finished(*record, clock::now() + wait);
  OutputRead read = read_record(*record, 0, 8000);
  bool running = false;
  std::optional<int> code;
  {
    PoisonMutex::Guard g(record->state);
    if (!g.poisoned()) {
      running = record->running;
      code = record->exit_code;
    }
  }
  return CallOutcome::ok(Json{{"approval", "policy"},
                              {"command", record->command},
                              {"cwd", record->cwd},
                              {"exit_code", exit_code_json(code)},
                              {"id", record->id},
                              {"next_offset", read.next_offset},
                              {"output", std::move(read.text)},
                              {"running", running},
                              {"sandboxed", false}});
}

// The returned shared_ptr keeps the record alive after the table lock is gone, even if a later
// start drops it from the table.
std::expected<std::shared_ptr<Record>, CallOutcome> BackgroundProcesses::find(
    std::string_view session, std::string_view id) {
  PoisonMutex::Guard table(mutex_);
  if (table.poisoned()) return std::unexpected(CallOutcome::failed(std::string(kPoisoned)));
  for (auto& r : records_) {
    if (r->id == id && r->session == session) return r;
  }
  return std::unexpected(CallOutcome::refused(
      fmt::format("no background command {} in this chat (cmd.list lists them)", id)));
}

CallOutcome BackgroundProcesses::output(std::string_view session, const Json& args) {
  auto record = find(session, string_arg(args, "id"));
  if (!record) return record.error();
  Record& r = **record;

  std::optional<std::uint64_t> offset = integer_arg(args, "offset");
  // An offset of 2^63 or more is treated as not given, which also changes what the wait below
  // waits for.
  if (offset && *offset >= (std::uint64_t{1} << 63)) offset.reset();
  std::size_t max_chars = 8000;
  // Values out of range are moved to the nearest limit: 50 becomes 100 and 50,000 becomes 12,000.
  if (auto v = integer_arg(args, "max_chars"))
    max_chars = static_cast<std::size_t>(std::clamp<std::uint64_t>(*v, 100, 12000));
  auto deadline = clock::now() + wait_arg(args, std::chrono::seconds(0), options_.max_wait);
  {
    // Without an offset wait for the exit; with one, for output past it.
    PoisonMutex::Guard g(r.state);
    // The wait gives up the record's lock while asleep, so the watcher can append. With offset 500
    // and a total of 500 it sleeps; a total of 501 ends it.
    if (!g.poisoned()) {
      r.changed.wait_until(g.lock(), deadline,
                           [&] { return !r.running || (offset && r.output.total() > *offset); });
    }
  }
  OutputRead read = read_record(r, offset, max_chars);
  bool running = false, more = false;
  std::optional<int> code;
  {
    PoisonMutex::Guard g(r.state);
    if (!g.poisoned()) {
      running = r.running;
      code = r.exit_code;
      // Output may have arrived since the read above let go of the lock; comparing with the
      // current total makes `more` true for it.
      more = read.next_offset < r.output.total();
    }
  }
  return CallOutcome::ok(Json{{"dropped", read.dropped},
                              {"exit_code", exit_code_json(code)},
                              {"id", r.id},
                              {"more", more},
                              {"next_offset", read.next_offset},
                              {"offset", read.offset},
                              {"output", std::move(read.text)},
                              {"running", running}});
}

// `stopped` in the answer says whether the command was still running when the stop came; for one
// already finished nothing is killed and only its tail is returned. With the default waits of 3 s,
// 2 s and 2 s a stop can block for about 7 s.
Json BackgroundProcesses::stop_record(Record& r) {
  bool stopped = is_running(r);
  if (stopped) {
    // Must come before the kill: the watcher reads the flag once the job has ended, and setting it
    // later could let a forced end pass for a natural one.
    r.killed = true;
    r.group.kill();
    wait_finished(r, clock::now() + options_.stop_wait);
    if (is_running(r)) {
      r.group.kill();
      wait_finished(r, clock::now() + options_.stop_wait_again);
    }
    // Told to end, the supervisor goes as soon as the tree has: no defunct child is left behind.
    if (!is_running(r)) r.group.reap_until(clock::now() + options_.stop_wait_again);
  }
  OutputRead tail = read_record(r, std::nullopt, 2000);
  std::optional<int> code;
  {
    PoisonMutex::Guard g(r.state);
    if (!g.poisoned()) code = r.exit_code;
  }
  return Json{{"exit_code", exit_code_json(code)},
              {"id", r.id},
              {"output", std::move(tail.text)},
              {"stopped", stopped}};
}

CallOutcome BackgroundProcesses::stop(std::string_view session, const Json& args) {
  auto record = find(session, string_arg(args, "id"));
  if (!record) return record.error();
  return CallOutcome::ok(stop_record(**record));
}

CallOutcome BackgroundProcesses::list(std::string_view session) {
  return CallOutcome::ok(Json{{"processes", snapshot(session)}});
}

Json BackgroundProcesses::snapshot(std::optional<std::string_view> session) {
  Json list = Json::array();
  PoisonMutex::Guard table(mutex_);
  if (table.poisoned()) return list;
  for (auto& r : records_) {
    if (session && r->session != *session) continue;
    bool running = false, stopped = false;
    std::optional<int> code;
    std::uint64_t bytes = 0;
    {
      PoisonMutex::Guard g(r->state);
      // A poisoned record is still listed, as not running, with 0 bytes and no exit code.
      if (!g.poisoned()) {
        running = r->running;
        stopped = r->stopped;
        code = r->exit_code;
        bytes = r->output.total();
      }
    }
    std::string_view command = r->command;
    list.push_back(Json{{"bytes", bytes},
                        {"command", std::string(command.substr(0, utf8_offset(command, 200)))},
                        {"cwd", r->cwd},
                        {"exit_code", exit_code_json(code)},
                        {"folder", last_component(r->folder)},
                        {"id", r->id},
                        {"running", running},
                        {"session_id", r->session},
                        {"started_at", r->started_at},
                        {"stopped", stopped}});
  }
  return list;
}

std::expected<Json, std::string> BackgroundProcesses::stop_by_id(std::string_view id) {
  std::shared_ptr<Record> record;
  {
    PoisonMutex::Guard table(mutex_);
    if (table.poisoned()) return std::unexpected(std::string(kPoisoned));
    for (auto& r : records_) {
      if (r->id == id) {
        record = r;
        break;
      }
    }
  }
  if (!record) return std::unexpected(fmt::format("no background command {}", id));
  // Called after the table lock is released, because it can wait for seconds; the local shared_ptr
  // keeps the record alive meanwhile.
  return stop_record(*record);
}

void BackgroundProcesses::kill_all() {
  std::vector<std::shared_ptr<Record>> all, running;
  {
    PoisonMutex::Guard table(mutex_);
    if (table.poisoned()) return;
    // Works on a copy of the list, so the lock isn't held during the waits. A command started
    // after this point isn't covered.
    all = records_;
  }
  for (auto& r : all) {
    if (is_running(*r)) running.push_back(r);
  }
  for (auto& r : running) {
    r->killed = true;
    r->group.kill();
  }
  // Every job is killed before the first wait, and the waits share one deadline: four running
  // commands cost 2 s together, not 8.
  auto deadline = clock::now() + options_.kill_all_wait;
  for (auto& r : running)
    wait_finished(*r, deadline);
  for (auto& r : running) {
    if (is_running(*r)) r->group.kill();
  }
  // A finished command may have left processes behind; they go too.
  for (auto& r : all)
    r->group.kill();
  auto reaped_by = clock::now() + options_.kill_all_wait;
  for (auto& r : all) {
    if (!is_running(*r)) r->group.reap_until(reaped_by);
  }
}

BackgroundProcesses& background_processes() {
  // Initialised once even if several threads come first together. At a normal program exit its
  // destructor runs kill_all.
  static BackgroundProcesses table;
  return table;
}

CallOutcome cmd_start(const fs::path& folder, std::string_view session, const Json& args,
                      SandboxSetting sandbox) {
  return background_processes().start(folder, session, args, sandbox);
}
CallOutcome cmd_output(std::string_view session, const Json& args) {
  return background_processes().output(session, args);
}
CallOutcome cmd_stop(std::string_view session, const Json& args) {
  return background_processes().stop(session, args);
}
CallOutcome cmd_list(std::string_view session) {
  return background_processes().list(session);
}
Json snapshot_background_processes(std::optional<std::string_view> session) {
  return background_processes().snapshot(session);
}
std::expected<Json, std::string> stop_background_process(std::string_view id) {
  return background_processes().stop_by_id(id);
}
void kill_all_background_processes() {
  background_processes().kill_all();
}

}  // namespace larkspur::proc
