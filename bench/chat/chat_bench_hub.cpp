// The stand-in Hub for the chat rendering benchmark: every turn answers with one long Markdown
// reply (paragraphs, lists, tables and fenced code in several languages) streamed at a fixed token
// rate. Prints "listening on 127.0.0.1:PORT" first and serves until SIGINT or SIGTERM.
//   larkspur-chat-bench-hub [--chars N] [--token-chars N] [--rate TOKENS_PER_S] [--token TEXT]

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devhub/devhub.hpp"

namespace {

using larkspur::devhub::Json;
using larkspur::devhub::ScriptStep;

// The handler and main's wait loop share this flag; volatile sig_atomic_t is the type a signal
// handler may portably write.
volatile std::sig_atomic_t g_stop = 0;
// Only sets the flag, so that the hub is stopped from main and not from inside a signal handler.
void on_signal(int) {
  g_stop = 1;
}

// A reply of about `chars` characters that exercises the renderer's expensive paths.
std::string long_reply(std::size_t chars) {
  // Each {n} is replaced by the number of the pass, so headings and function names differ from one
  // pass to the next.
  static constexpr std::string_view kSections[] = {
      "## Step {n}\n\nThe build reads the **configuration** first, then walks the `src` folder and "
      "checks every module against its _declared_ interface. See [the guide](docs/guide.md) for "
      "the "
      "details.\n\n",
      "- one item with `inline code`\n- another item with a [link](https://example.com/a)\n"
      "- [x] a finished task\n- [ ] an open task\n\n",
      "```python\ndef step_{n}(items):\n    total = 0\n    for item in items:\n        if "
      "item.ok:\n"
      "            total += item.size  # counts only finished work\n    return total\n```\n\n",
      "| name | size | state |\n|---|---:|---|\n| alpha | 12 | done |\n| beta | 7 | running |\n\n",
      "```typescript\nexport function merge{n}(a: number[], b: number[]): number[] {\n  const out "
      "= "
      "[...a, ...b];\n  return out.sort((x, y) => x - y);\n}\n```\n\n",
      "> A quoted note about step {n}: keep the cache warm, and ~~never~~ rarely clear it.\n\n",
      "```cpp\nint sum_{n}(const std::vector<int>& v) {\n  return std::accumulate(v.begin(), "
      "v.end(), 0);"
      "\n}\n```\n\n",
  };
  std::string out;
  for (std::size_t n = 1; out.size() < chars; ++n) {
    for (auto section : kSections) {
      std::string s(section);
      // The search restarts from the front each time; it ends because the digits put in can't form
      // another {n}.
      for (std::size_t at; (at = s.find("{n}")) != std::string::npos;)
        s.replace(at, 3, std::to_string(n));
      out += s;
      if (out.size() >= chars) break;
    }
  }
  // Cuts the overshoot of the last section, so the reply is exactly `chars` bytes and may end
  // inside a table or code fence. The sections are plain ASCII, so the cut can't split a
  // character.
  out.resize(chars);
  return out;
}

// Takes `i` by reference and moves it onto the value, so main's loop doesn't read the value as an
// option. Text that isn't a number gives 0, which main refuses for --token-chars and --rate.
long long number_after(int& i, int argc, char** argv) {
  if (i + 1 >= argc) {
    std::cerr << "larkspur-chat-bench-hub: " << argv[i] << " needs a value\n";
    std::exit(2);
  }
  return std::strtoll(argv[++i], nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t chars = 50'000;
  std::size_t token_chars = 4;
  double rate = 100;
  larkspur::devhub::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--chars") {
      chars = static_cast<std::size_t>(number_after(i, argc, argv));
    } else if (arg == "--token-chars") {
      token_chars = static_cast<std::size_t>(number_after(i, argc, argv));
    } else if (arg == "--rate") {
      rate = static_cast<double>(number_after(i, argc, argv));
    } else if (arg == "--token" && i + 1 < argc) {
      options.token = argv[++i];
    } else {
      // A --token with nothing after it ends up here too.
      std::cerr << "larkspur-chat-bench-hub: unknown option " << arg << "\n";
      return 2;
    }
  }
  // With a token size of 0 the loop that cuts the reply would never advance, and a rate of 0 would
  // divide by zero.
  if (token_chars == 0 || rate <= 0) {
    std::cerr << "larkspur-chat-bench-hub: --token-chars and --rate must be positive\n";
    return 2;
  }

  const std::string reply = long_reply(chars);
  // The pause after each token: at the default 100 tokens per second, 1,000,000 / 100 = 10,000
  // microseconds, or 10 ms.
  const auto gap = std::chrono::microseconds(static_cast<long long>(1'000'000 / rate));
  std::vector<ScriptStep> steps;
  steps.push_back(ScriptStep::event(
      Json{{"type", "turn_start"}, {"turn_id", "bench-turn"}, {"route", "chat"}}));
  // By default 50,000 / 4 = 12,500 tokens, about 125 seconds of waits; substr shortens the last
  // piece to what is left.
  for (std::size_t at = 0; at < reply.size(); at += token_chars) {
    steps.push_back(
        ScriptStep::event(Json{{"type", "token"}, {"text", reply.substr(at, token_chars)}}));
    steps.push_back(ScriptStep::wait(std::chrono::duration_cast<std::chrono::milliseconds>(gap)));
  }
  // Repeats the whole reply, equal to the token texts joined in order.
  steps.push_back(ScriptStep::event(Json{{"type", "message_done"},
                                         {"message_id", "bench-reply"},
                                         {"content", reply},
                                         {"metrics", {{"route", "chat"}}},
                                         {"file_refs", Json::array()},
                                         {"stopped", false}}));

  larkspur::devhub::DevHub hub(options);
  hub.set_script(std::move(steps), "bench-turn");
  if (!hub.start()) {
    std::cerr << "larkspur-chat-bench-hub: cannot listen\n";
    return 1;
  }
  // Printed only once start() has succeeded; endl flushes, so a program reading this through a
  // pipe gets the port at once.
  std::cout << "listening on 127.0.0.1:" << hub.port() << std::endl;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // The flag is polled, so a signal can take about 100 ms to be acted on.
  while (!g_stop)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  hub.stop();
}
