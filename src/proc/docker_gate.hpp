#pragma once
// The docker gate of cmd.run: whether a command line is a docker command and, when it is, whether
// it is one of the few docker compose forms the program runs itself. The compose runner builds
// its own argument list from the recognised form; the agent's line never reaches a shell.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace larkspur::proc {

struct ComposeUp {
  std::vector<std::string> services;  // in the order given
  bool build = false;
  bool wait = false;
  bool remove_orphans = false;
  bool operator==(const ComposeUp&) const = default;
};

struct ComposeDown {
  bool remove_orphans = false;
  bool volumes = false;
  bool operator==(const ComposeDown&) const = default;
};

struct ComposePs {
  bool all = false;
  bool operator==(const ComposePs&) const = default;
};

struct ComposeLogs {
  std::vector<std::string> services;
  std::uint32_t tail = 200;  // 1 to 2000
  bool times = false;        // the time of each output line
  bool operator==(const ComposeLogs&) const = default;
};

struct DockerInfo {
  bool operator==(const DockerInfo&) const = default;
};

struct DockerVersion {
  bool operator==(const DockerVersion&) const = default;
};

using ComposeForm =
    std::variant<ComposeUp, ComposeDown, ComposePs, ComposeLogs, DockerInfo, DockerVersion>;

// A line that is none of the gate's business.
struct NotDocker {
  bool operator==(const NotDocker&) const = default;
};

// A docker line outside the forms, with the text the call is refused with.
struct DockerRefused {
  std::string text;
  bool operator==(const DockerRefused&) const = default;
};

using DockerLineAnswer = std::variant<NotDocker, ComposeForm, DockerRefused>;

// "docker compose up runs only detached: docker compose up -d [--build] [services]".
extern const std::string_view kDetachedRefusal;

// The gate's answer for a line already trimmed of white space. Pure: reads nothing but the line.
// Refusals carry kDockerRefusal (shell_command.hpp) or kDetachedRefusal.
DockerLineAnswer check_docker_command(std::string_view line);

// True when any flag is exactly "--detach" or "-d".
bool has_detach_flag(const std::vector<std::string>& flags);

}  // namespace larkspur::proc
