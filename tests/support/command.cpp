/*
 * Drains the pipe to its end before pclose waits for the shell, so a command with much output
 * can't block on a full pipe.
 */
#include "support/command.hpp"

#include <cstdio>

namespace larkspur::test {

std::string command_output(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  const int ended = ::pclose(pipe);
  if (status) *status = ended;
  return out;
}

}  // namespace larkspur::test
