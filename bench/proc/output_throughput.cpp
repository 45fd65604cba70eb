// Output throughput of cmd.run beside a plain read loop on the same child's pipe, for ASCII
// text, UTF-8 text and NUL bytes: cmd.run with a sink that only counts, and cmd.run on the chat's
// path (one channel message per chunk, queued and delivered through the window's real channel to
// a page thread). Interleaved runs; medians and the ratios of the medians.
// Usage: proc_output_bench [megabytes] [runs]   (default 256, 5)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "../common/page_stand_in.hpp"
#include "../common/timing.hpp"
#include "proc/shell_command.hpp"
#include "tools/client_calls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace larkspur::proc;

using larkspur::bench::median;
using larkspur::bench::seconds;

// A file of `megabytes` MiB of lines made of `line`.
void write_text(const fs::path& file, const std::string& line, long megabytes) {
  std::ofstream out(file, std::ios::binary);
  const std::size_t want = static_cast<std::size_t>(megabytes) << 20;
  std::string block;
  while (block.size() < (1u << 20))
    block += line;
  for (std::size_t n = 0; n + block.size() <= want; n += block.size())
    out << block;
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto folder = fs::canonical(fs::temp_directory_path());
  std::string templ = (folder / "larkspur-output-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return 1;
  const fs::path scratch = templ;
  // 16 MiB files, printed as often as the size asks.
  const long copies = std::max(1L, megabytes / 16);
  write_text(scratch / "ascii.txt",
             "The quick brown fox jumps over the lazy dog; 0123456789 {\"json\": [1, 2]}\n", 16);
  write_text(scratch / "utf8.txt",
             "Grüße aus Köln, 東京からこんにちは, Привет, мир! ¿Qué tal? 😀 — naïve café\n", 16);
  auto cat = [&](const char* name) {
    std::string line = "cat";
    for (long i = 0; i < copies; ++i)
      line += " " + (scratch / name).string();
    return line;
  };
  struct Case {
    const char* label;
    std::string line;
    std::uintmax_t bytes;
  } cases[] = {{"ASCII text", cat("ascii.txt"), copies * fs::file_size(scratch / "ascii.txt")},
               {"UTF-8 text", cat("utf8.txt"), copies * fs::file_size(scratch / "utf8.txt")},
               {"NUL bytes", "head -c " + std::to_string(copies << 24) + " /dev/zero",
                static_cast<std::uintmax_t>(copies) << 24}};

  std::printf("output of %ld MiB, median of %d interleaved runs\n", copies * 16, runs);
  std::printf("%-12s %14s %14s %7s %14s %7s\n", "output", "plain MiB/s", "cmd.run MiB/s", "ratio",
              "chat MiB/s", "ratio");
  for (const auto& c : cases) {
    const double mib = static_cast<double>(c.bytes) / 1048576;
    std::vector<double> plain, counted, chat;
    for (int r = 0; r < runs; ++r) {
      plain.push_back(seconds([&] {
        ChildSpec spec = shell_line_command(c.line);
        spec.cwd = folder;
        auto child = spawn_child(spec);
        if (!child) std::exit(1);
        child->err.reset();
        char buf[8192];
        while (::read(child->out.get(), buf, sizeof buf) > 0) {
        }
        child->job.wait_exit();
      }));
      std::uint64_t seen = 0;
      OutputSink sink = [&](std::string_view, std::string_view text) { seen += text.size(); };
      counted.push_back(seconds([&] {
        run_line(folder, c.line, std::chrono::seconds(600), SandboxSetting::none, sink);
      }));
      if (seen != c.bytes) {
        std::fprintf(stderr, "%s: cmd.run printed %llu bytes\n", c.label,
                     static_cast<unsigned long long>(seen));
        return 1;
      }
      larkspur::bench::PageStandIn page;
      OutputSink to_chat = larkspur::tools::channel_sink(page.channel());
      chat.push_back(seconds([&] {
        run_line(folder, c.line, std::chrono::seconds(600), SandboxSetting::none, to_chat);
        page.finish();
      }));
      if (page.bytes() < c.bytes) {
        std::fprintf(stderr, "%s: the page got %zu bytes\n", c.label, page.bytes());
        return 1;
      }
    }
    const double p = median(plain), n = median(counted), h = median(chat);
    std::printf("%-12s %14.1f %14.1f %6.2fx %14.1f %6.2fx\n", c.label, mib / p, mib / n, p / n,
                mib / h, p / h);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
