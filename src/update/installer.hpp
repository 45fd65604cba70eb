#pragma once
// Installing a verified release package beside the running program and switching to it.
//
// An installed release lives in a folder of its own below `<root>/versions/`; `<root>/current` is
// a symbolic link to the one in use, and launchers start `<root>/current/bin/larkspur`. An update
// downloads into `versions/`, checks the whole download against the manifest and its signature,
// unpacks it into a staging folder, renames that into place and then swaps the link with one
// rename, so the program in place stays whole until the switch and after any failure.
//
// Threads: any thread but the main one (everything here blocks).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hub/client.hpp"
#include "update/package.hpp"

namespace larkspur::update {

namespace fs = std::filesystem;

struct InstallLayout {
  fs::path root;

  fs::path versions() const { return root / "versions"; }
  fs::path current_link() const { return root / "current"; }
};

// The program's file inside an installed tree.
inline constexpr std::string_view kProgramPath = "bin/larkspur";

// The layout the running program belongs to, from its executable's real path
// (`<root>/versions/<name>/bin/larkspur`, with `<root>/current` a link). Fails with "this copy of
// Larkspur was not installed from a release package" otherwise.
std::expected<InstallLayout, std::string> layout_of(const fs::path& executable);

struct DownloadLimits {
  // The download fails when no byte came for this long.
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
};

// Called as bytes arrive (received so far, the manifest's size).
using ProgressSink = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Downloads the manifest's package into a new file (0600, a unique name) inside `folder` and
// checks it whole: its size, its SHA-256 and the signature of `public_key` (32 bytes) over its
// statement. Returns the file; on any failure nothing is left and the text says why.
std::expected<fs::path, std::string> download_package(
    const hub::HubClient& client, const Manifest& manifest, std::string_view public_key,
    const fs::path& folder, const ProgressSink& progress, DownloadLimits limits = {});

// Unpacks a gzip-compressed tar package into the new folder `destination` (which must not exist).
// Only folders and regular files with relative names inside it are taken; links, devices and
// anything else are refused, as is a package without an executable bin/larkspur. On failure
// nothing is left.
std::expected<void, std::string> unpack_package(const fs::path& package,
                                                const fs::path& destination);

// Points `current` at `versions/<name>` with one rename. Returns what it pointed at before.
std::expected<fs::path, std::string> switch_current(const InstallLayout& layout,
                                                    const std::string& name);

// Points `current` back at `target` (a previous switch_current's result).
std::expected<void, std::string> restore_current(const InstallLayout& layout,
                                                 const fs::path& target);

// Installs a checked package: unpacked beside the others as versions/<version>, then made
// current. Returns the previous link target. Nothing is left of a failed unpack.
std::expected<fs::path, std::string> install_package(const InstallLayout& layout,
                                                     const fs::path& package,
                                                     const std::string& version);

// Starts `program` with `args` in a session of its own and waits until it says it has started
// (see signal_started). Fails when it ends or says nothing within `wait`, with the whole of the
// new program ended first: every process of its session and every process it started.
std::expected<void, std::string> start_and_wait(const fs::path& program,
                                                const std::vector<std::string>& args,
                                                std::chrono::milliseconds wait);

// The variable through which a restarted program tells the one that started it that it runs.
inline constexpr const char* kReadyFdVariable = "LARKSPUR_READY_FD";

// In a program started by start_and_wait: says it has started (once; later calls do nothing).
void signal_started();

}  // namespace larkspur::update
