// larkspur-devhub: the stand-in Hub as a program, for trying Larkspur and for end-to-end tests.
// Prints "listening on 127.0.0.1:PORT" as its first line and serves until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "devhub/devhub.hpp"

namespace {

// Printed to stdout for --help and to stderr after an unknown option. The defaults are repeated by
// hand from Options and Faults, and the names from the chain in main, so a change there needs one
// here.
constexpr std::string_view kUsage = R"(usage: larkspur-devhub [options]
  --port N               listen on this port (default: any free port)
  --token TEXT           the one valid bearer token (default: devhub-test-token)
  --approve-at-once      confirm a device sign-in at its first poll (default: the second)
  --token-ms N           pause between streamed pieces of text (default: 40)
  --release-dir DIR      serve the release in DIR: release.json at /releases/latest, manifest.json
                         at /updates/..., and DIR's other files at /downloads/NAME
  --ping-ms N            keep-alive comment interval on idle streams (default: 15000)
  --map-automations N    automations on the organisation's map (default: 14)
faults (see also POST /_devhub/faults):
  --drop-after N         cut each stream in the middle of the event after N events
  --drop-times N         ... for this many streams (default 1, 0 = every stream)
  --silent-after N       fall silent after N events, keeping the connection open
  --silent-times N       ... for this many streams (default 1, 0 = every stream)
  --resume-status S      answer resumed event requests with status S
  --resume-times N       ... this many times (default 0 = every time)
  --post-status S        answer posts of a turn with status S
  --post-times N         ... this many times (default 0 = every time)
  --replay-old-ids       resumed streams start again from the first event
  --huge-line BYTES      start each stream with one data line this long
  --huge-line-times N    ... for this many streams (default 1, 0 = every stream)
  --results-status S     answer posts of client results with status S
  --results-times N      ... this many times (default 1, 0 = every time)
  --results-delay-ms N   hold each post of client results this long
  --results-unreachable N  close the next N posts of client results without an answer
  --upload-pause-ms N    read chat file uploads slowly: pause N ms after every MiB
)";

// A signal handler may do very little, and stopping the hub takes locks and joins threads. So the
// handler only sets this flag, of a type that may be written there, and main does the work.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
  g_stop = 1;
}

// Accepts a decimal number only if it fills the whole text: "12" passes, "12x" fails because
// parsing ends at the x, and "" fails because nothing was read. A leading minus is allowed. out is
// written even on failure, so "12x" leaves 12 in it.
bool parse_int(const char* text, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return end && *end == '\0' && end != text;
}

}  // namespace

int main(int argc, char** argv) {
  larkspur::devhub::Options options;
  // A reference into options, so the fault switches set below reach the hub with the rest.
  auto& f = options.faults;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Reads the argument after the option and steps over it. With "--port 8080" at i = 1 it reads
    // argv[2] and leaves i at 2, and the loop goes on at 3. A missing or malformed number ends the
    // program with status 2, before any hub exists.
    auto value = [&](long long& out) {
      if (i + 1 >= argc || !parse_int(argv[i + 1], out)) {
        std::cerr << "larkspur-devhub: " << arg << " needs a number\n";
        std::exit(2);
      }
      ++i;
    };
    long long n = 0;
    // Takes effect as soon as it is reached, so later arguments are not checked.
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--token") {
      if (i + 1 >= argc) {
        std::cerr << "larkspur-devhub: --token needs a value\n";
        return 2;
      }
      // The next argument is taken as it stands, even if it looks like an option.
      options.token = argv[++i];
    } else if (arg == "--approve-at-once") {
      options.approve_at_once = true;
    } else if (arg == "--replay-old-ids") {
      f.replay_old_ids = true;
    } else if (arg == "--port") {
      value(n);
      // 0 is the same as leaving the option out: any free port.
      options.port = static_cast<int>(n);
    } else if (arg == "--release-dir") {
      if (i + 1 >= argc) {
        std::cerr << "larkspur-devhub: --release-dir needs a folder\n";
        return 2;
      }
      options.release_dir = argv[++i];
    } else if (arg == "--token-ms") {
      value(n);
      options.token_interval = std::chrono::milliseconds(n);
    } else if (arg == "--ping-ms") {
      value(n);
      options.ping_interval = std::chrono::milliseconds(n);
    } else if (arg == "--map-automations") {
      value(n);
      options.map_automations = static_cast<int>(n);
    } else if (arg == "--drop-after") {
      value(n);
      // drop_times stays 1 unless given, so "--drop-after 5" alone cuts one stream. Adding
      // "--drop-times 0" cuts every stream.
      f.drop_after = static_cast<int>(n);
    } else if (arg == "--drop-times") {
      value(n);
      f.drop_times = static_cast<int>(n);
    } else if (arg == "--silent-after") {
      value(n);
      f.silent_after = static_cast<int>(n);
    } else if (arg == "--silent-times") {
      value(n);
      f.silent_times = static_cast<int>(n);
    } else if (arg == "--resume-status") {
      value(n);
      // Unlike the stream faults, the count here defaults to 0, so the status alone applies to
      // every resume. The same holds for --post-status.
      f.resume_status = static_cast<int>(n);
    } else if (arg == "--resume-times") {
      value(n);
      f.resume_times = static_cast<int>(n);
    } else if (arg == "--post-status") {
      value(n);
      f.post_status = static_cast<int>(n);
    } else if (arg == "--post-times") {
      value(n);
      f.post_times = static_cast<int>(n);
    } else if (arg == "--huge-line") {
      value(n);
      f.huge_line = static_cast<std::size_t>(n);
    } else if (arg == "--huge-line-times") {
      value(n);
      f.huge_line_times = static_cast<int>(n);
    } else if (arg == "--results-status") {
      value(n);
      // The count defaults to 1, so the status alone fails a single post of results.
      f.results_status = static_cast<int>(n);
    } else if (arg == "--results-times") {
      value(n);
      f.results_times = static_cast<int>(n);
    } else if (arg == "--results-delay-ms") {
      value(n);
      f.results_delay_ms = static_cast<int>(n);
    } else if (arg == "--results-unreachable") {
      value(n);
      // This number is itself the count, so 0 means none here, not every time.
      f.results_unreachable = static_cast<int>(n);
    } else if (arg == "--upload-pause-ms") {
      value(n);
      f.upload_pause_ms = static_cast<int>(n);
    } else {
      std::cerr << "larkspur-devhub: unknown option " << arg << "\n" << kUsage;
      // Status 2 marks a mistake on the command line; failing to listen gives 1.
      return 2;
    }
  }

  // The hub gets a copy of the options, so later changes to options or f would not reach it.
  larkspur::devhub::DevHub hub(options);
  if (!hub.start()) {
    std::cerr << "larkspur-devhub: could not listen on 127.0.0.1"
              << (options.port ? ":" + std::to_string(options.port) : std::string()) << "\n";
    return 1;
  }
  // Comes after start() has succeeded, so whoever reads the line can connect at once. port() gives
  // the port really bound, also when any free one was asked for.
  std::printf("listening on 127.0.0.1:%d\n", hub.port());
  // Stdout is fully buffered when it goes to a pipe, so without the flush a waiting parent process
  // would not see the line.
  std::fflush(stdout);

  // From here on a signal no longer kills the process but lets it leave through hub.stop().
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // Sleeps 100 ms at a time. A signal may cut a sleep short, and the result of nanosleep needs no
  // check because the loop tests the flag either way. If another thread takes the signal, it is
  // noticed when the current sleep ends.
  while (!g_stop) {
    struct timespec ts {
      0, 100 * 1000 * 1000
    };
    nanosleep(&ts, nullptr);
  }
  hub.stop();
  return 0;
}
