#pragma once
// The compose runner: carries out a docker compose form that the docker gate recognised in a
// cmd.run line, for the compose file of the call's working folder, only in a Fully free chat.
// Before up it reads the project's resolved configuration and checks it against the folder
// policy; after a successful up it offers the published ports as preview addresses. docker runs
// with an argument list built from the form, never through a shell, with a rebuilt environment.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "proc/docker_gate.hpp"
#include "proc/shell_command.hpp"

namespace larkspur::proc {

struct ComposeOptions {
  // Where the docker program is looked for, in order; "~/" stands for the home folder and such a
  // folder is left out without one.
  std::vector<std::string> candidates = {"/usr/bin", "/usr/local/bin", "~/bin"};
  std::optional<std::filesystem::path> home = default_home();
  std::chrono::seconds info_limit{60};     // info and version, at most
  std::chrono::seconds config_limit{60};   // the configuration read before up
  std::chrono::seconds preview_limit{30};  // the status read after up
  SpawnLimits spawn;

  static std::optional<std::filesystem::path> default_home();
};

// What one run is given: the canonical workspace and working folders, the form, the call's time
// limit and setting, and its output sink.
struct ComposeRun {
  const std::filesystem::path& folder;
  const std::filesystem::path& work;
  const ComposeForm& form;
  std::chrono::seconds limit;
  SandboxSetting sandbox;
  const OutputSink& sink;
};

// One address offered after a successful up, rendered {"service", "url": "http://localhost:N"}.
struct PreviewEntry {
  std::string service;  // empty when the status names none
  int rank = 2;         // 0 first
  std::uint64_t port = 0;
  bool operator==(const PreviewEntry&) const = default;
};

// The cmd.run result with "docker": true, and "preview" after an up that exited with 0; or the
// refusal outside a Fully free chat, "Docker isn't installed on this computer", the compose file
// and policy refusals and failures, or the start failure of a docker process.
tools::CallOutcome run_docker_compose(const ComposeRun& run, const ComposeOptions& options = {});

// The refusal a docker line gets whatever happens after: a line outside the forms, or a form
// outside a Fully free chat; none for a form the runner goes on with (and for a line that is no
// docker line). The runner's gate answers with it before anything else.
std::optional<tools::CallOutcome> docker_line_refusal(const DockerLineAnswer& answer,
                                                      SandboxSetting sandbox);

// The first candidate folder's "docker" that is a file (links followed).
std::optional<std::filesystem::path> find_docker_program(const ComposeOptions& options);

// The program's folder, then the candidates, then the system folders, each folder once.
std::string docker_search_path(const std::filesystem::path& program, const ComposeOptions& options);

// docker in `work` with only PATH, NO_COLOR, COMPOSE_ANSI, TERM, and HOME, USER, TMPDIR,
// DOCKER_HOST, DOCKER_CONTEXT and DOCKER_CONFIG where this program has them.
ChildSpec docker_command(const std::filesystem::path& program, const std::filesystem::path& work,
                         const ComposeOptions& options);

// The working folder's name lower-cased, letters, digits and '_' kept, all else '-', started at
// its first letter or digit, at most 60 characters; "app" when nothing is left.
std::string compose_project_name(const std::filesystem::path& work);

// docker compose -f FILE -p PROJECT --project-directory WORK.
ChildSpec compose_base_command(const std::filesystem::path& program,
                               const std::filesystem::path& work,
                               const std::filesystem::path& compose_file,
                               const ComposeOptions& options);

// The published ports that `docker compose ps --format json` lists, each once, on a local or
// wildcard address over tcp, ordered by rank, service and port. Reads the one-object, array and
// one-object-per-line forms.
std::vector<PreviewEntry> read_compose_ps(std::string_view text);

nlohmann::json compose_result(const RunOutcome& outcome,
                              const std::optional<std::vector<PreviewEntry>>& preview);

// cmd.run's docker gate over the runner: a line the gate recognises runs here, one it refuses
// ends the call with its text, anything else is left to cmd.run.
DockerGate compose_gate(ComposeOptions options = {});

}  // namespace larkspur::proc
