// Output throughput of the command runners beside a plain read loop on the same child's pipe.
// Usage: proc_output_bench [megabytes]   (default 256)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "proc/background.hpp"
#include "proc/child_process.hpp"
#include "proc/shell_command.hpp"

namespace {

using namespace larkspur::proc;
using clock_type = std::chrono::steady_clock;

double best_seconds(int rounds, const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto start = clock_type::now();
    run();
    best = std::min(best, std::chrono::duration<double>(clock_type::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  long megabytes = argc > 1 ? std::atol(argv[1]) : 256;
  const std::string line =
      "head -c " + std::to_string(megabytes * 1048576) + " /dev/zero";
  const auto folder = std::filesystem::canonical(std::filesystem::temp_directory_path());
  const int rounds = 3;

  double plain = best_seconds(rounds, [&] {
    ChildSpec spec = shell_line_command(line);
    spec.cwd = folder;
    auto child = spawn_child(spec);
    if (!child) std::exit(1);
    child->err.reset();
    char buf[8192];
    while (::read(child->out.get(), buf, sizeof buf) > 0) {
    }
    child->job.wait_exit();
  });

  std::uint64_t seen = 0;
  OutputSink sink = [&](std::string_view, std::string_view text) { seen += text.size(); };
  double run = best_seconds(rounds, [&] {
    run_line(folder, line, std::chrono::seconds(600), SandboxSetting::none, sink);
  });

  double background = best_seconds(rounds, [&] {
    BackgroundProcesses table;
    table.start(folder, "bench", Json{{"command", line}, {"wait_s", 30}}, SandboxSetting::none);
  });

  auto rate = [&](double s) { return static_cast<double>(megabytes) / s; };
  std::printf("output of %ld MiB, best of %d\n", megabytes, rounds);
  std::printf("plain read loop   %8.1f MiB/s\n", rate(plain));
  std::printf("cmd.run           %8.1f MiB/s   ratio %.2f\n", rate(run), plain / run);
  std::printf("background        %8.1f MiB/s   ratio %.2f\n", rate(background), plain / background);
  return seen > 0 ? 0 : 1;
}
