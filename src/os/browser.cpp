/*
 * Chooses between the program BROWSER names and the desktop's own handler; an empty BROWSER counts
 * as unset. The caller learns only whether the start succeeded, since the browser's later exit
 * status is dropped.
 */
#include "os/browser.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "os/fd.hpp"

extern char** environ;

namespace larkspur::os {

std::expected<void, std::string> open_in_browser(const std::string& url, const Desktop& desktop) {
  const char* browser = std::getenv("BROWSER");
  if (!browser || !*browser) return desktop.open_uri(url);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // argv wants writable characters, so the program name is copied out of the environment first.
  std::string program(browser);
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so rc, not errno, is turned into text.
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(program + ": " + errno_text(rc));
  // Nobody waits for the browser; a thread of its own reaps it whenever it ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace larkspur::os
