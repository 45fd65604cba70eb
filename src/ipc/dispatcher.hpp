#pragma once
// Routes every IPC call: the permission check first, then the command by its exact name, on the
// main thread (plain and main-thread commands) or the worker pool (async ones).

#include <functional>
#include <string>

#include "context/acl.hpp"
#include "ipc/command_table.hpp"
#include "ipc/worker_pool.hpp"

namespace larkspur::ipc {

struct Call {
  std::string command;
  Json args;
  std::string window_label;
  // The calling page is one of the program's own (its URI was checked by the shell).
  bool own_page = false;
  // Resolves the channel arguments of this call to the page that made it.
  ChannelResolver channels;
};

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, const context::Acl& acl, WorkerPool& pool)
      : table_(table), acl_(acl), pool_(pool) {}

  // Main thread. `answer` is called exactly once: before dispatch returns for refusals, plain
  // commands and argument errors; later, from a worker or the main thread, for the others.
  void dispatch(Call call, Answer answer) const;

 private:
  const CommandTable& table_;
  const context::Acl& acl_;
  WorkerPool& pool_;
};

// "Command {} not found" and "Command {} not allowed by ACL".
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

}  // namespace larkspur::ipc
