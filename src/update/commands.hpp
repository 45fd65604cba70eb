#pragma once
// check_update and install_update: the program updates itself from the Hub it is signed in to.
//
// check_update reads the Hub's latest release and, when the Hub serves a manifest for this system
// and the program is an installed release with an updater key, keeps the update it offers in
// PendingUpdate. install_update downloads that update, checks it whole, installs it beside the
// running program, switches to it, starts it and ends this process once it runs.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hub/client.hpp"
#include "ipc/command_table.hpp"
#include "update/installer.hpp"
#include "update/pending_update.hpp"

namespace larkspur::update {

struct UpdateServices {
  update::PendingUpdate* pending = nullptr;
  // Where settings.json lives (the Hub's address); fails with the resolver's text.
  std::function<std::expected<fs::path, std::string>()> settings_folder;
  std::string current_version;    // the running program's package version
  std::string public_key;         // Base64 Ed25519 key, the build setting; empty: no updater
  fs::path executable;            // the running program's file
  std::vector<std::string> args;  // the arguments the new program starts with
  hub::HubClientOptions client_options;
  DownloadLimits download;
  std::chrono::milliseconds start_wait{std::chrono::seconds(60)};
  // Any thread: the installation's progress, {"received": n, "total": m}.
  std::function<void(nlohmann::json)> on_progress;
  // Before the new program starts: ends every background process.
  std::function<void()> stop_processes;
  // Once the new program runs: ends this one (any thread).
  std::function<void()> quit;
};

void register_commands(ipc::CommandTable& table, UpdateServices services);

// The command bodies, for tests. check_update answers null or an UpdateInfo; install_update
// answers only when it fails (on success the process ends through `quit`).
std::expected<nlohmann::json, std::string> check_update(const UpdateServices& services);
std::expected<void, std::string> install_update(const UpdateServices& services);

}  // namespace larkspur::update
