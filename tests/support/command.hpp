#pragma once
// Runs a shell command line for a test and gives back what it wrote to its standard output.

#include <string>

namespace larkspur::test {

// The command's standard output; `status`, when given, gets its exit status as the shell's wait
// reports it (-1 when it could not be started).
std::string command_output(const std::string& command, int* status = nullptr);

}  // namespace larkspur::test
