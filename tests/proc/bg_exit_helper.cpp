// Starts background commands through the process-wide table, prints their group ids and exits
// the way the application does: kill_all_background_processes from the exit handling, then
// _exit, so no destructor of ours gets a second chance to end anything.

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "proc/background.hpp"

int main() {
  using namespace larkspur::proc;
  auto folder = std::filesystem::canonical(std::filesystem::temp_directory_path());
  const char* commands[] = {"echo $$; sleep 60", "echo $$; sleep 60 & sleep 60",
                            "echo $$; sleep 60 & echo left"};
  int n = 0;
  for (const char* command : commands) {
    auto started = cmd_start(folder, n % 2 ? "chat-a" : "chat-b",
                             Json{{"command", command}, {"wait_s", 0}}, SandboxSetting::none);
    if (!started.is_ok()) return 2;
    auto out = cmd_output(n % 2 ? "chat-a" : "chat-b",
                          Json{{"id", started.value["id"]}, {"offset", 0}, {"wait_s", 5}});
    // The group id is the first line; what follows it may or may not have come yet.
    std::string text = out.value["output"];
    std::printf("%s\n", text.substr(0, text.find('\n')).c_str());
    ++n;
  }
  std::fflush(stdout);
  kill_all_background_processes();
  ::_exit(0);
}
