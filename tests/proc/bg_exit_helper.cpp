// Starts background commands through the process-wide table, prints their group ids and exits
// the way the application does: kill_all_background_processes from the exit handling, then
// _exit, so no destructor of ours gets a second chance to end anything.
//
// With "hold cgroup|subreaper FOLDER" it instead prints its own id, starts one command in FOLDER
// that detaches three processes (setsid, a double fork, nohup), prints their ids and the
// command's, then "held", and waits to be killed.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "proc/background.hpp"

namespace {

using namespace larkspur::proc;

int hold(Containment containment, const std::filesystem::path& folder) {
  BackgroundOptions options;
  options.containment = containment;
  static BackgroundProcesses table(options);
  const std::string lives_on = "sh -c 'echo $$ >> pids; exec sleep 300'";
  const std::string command =
      "echo $$ >> pids; setsid " + lives_on + " & (" + lives_on + " &) & nohup " + lives_on +
      " >/dev/null 2>&1 & until [ -f pids ] && [ $(wc -l < pids) -ge 4 ]; do sleep 0.01; "
      "done; echo ready; sleep 300";
  std::printf("%d\n", static_cast<int>(::getpid()));
  auto started =
      table.start(folder, "chat", Json{{"command", command}, {"wait_s", 0}}, SandboxSetting::none);
  if (!started.is_ok()) return 2;
  auto out = table.output("chat", Json{{"id", started.value["id"]}, {"offset", 0}, {"wait_s", 5}});
  if (out.value["output"] != "ready\n") return 2;
  std::ifstream pids(folder / "pids");
  long pid = 0;
  while (pids >> pid)
    std::printf("%ld\n", pid);
  std::printf("held\n");
  std::fflush(stdout);
  for (;;)
    ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "hold")
    return hold(std::string(argv[2]) == "cgroup" ? Containment::cgroup : Containment::subreaper,
                std::filesystem::canonical(argv[3]));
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
