#include "ipc/dispatcher.hpp"

#include <cstdio>
#include <exception>
#include <memory>

namespace larkspur::ipc {

namespace {

// The one last catch of every handler: a stray exception becomes a failed answer and a log line.
CommandResult run_guarded(const Command& command, const Args& args) {
  try {
    return command.handler(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "larkspur: command %s threw: %s\n", command.name.c_str(), e.what());
    return std::unexpected(Json("command " + command.name + " failed: " + e.what()));
  } catch (...) {
    std::fprintf(stderr, "larkspur: command %s threw\n", command.name.c_str());
    return std::unexpected(Json("command " + command.name + " failed"));
  }
}

}  // namespace

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

void Dispatcher::dispatch(Call call, Answer answer) const {
  switch (acl_.check(call.command, call.window_label, call.own_page)) {
    case context::AclVerdict::not_allowed:
      return answer(std::unexpected(Json(not_allowed_text(call.command))));
    case context::AclVerdict::unknown:
      // A registered command the table never granted is refused; any other name is unknown.
      if (table_.find(call.command))
        return answer(std::unexpected(Json(not_allowed_text(call.command))));
      return answer(std::unexpected(Json(not_found_text(call.command))));
    case context::AclVerdict::allowed:
      break;
  }
  const Command* command = table_.find(call.command);
  if (!command) return answer(std::unexpected(Json(not_found_text(call.command))));

  switch (command->kind) {
    case CommandKind::plain: {
      Args args(call.command, std::move(call.args), std::move(call.channels));
      return answer(run_guarded(*command, args));
    }
    case CommandKind::main_thread: {
      Args args(call.command, std::move(call.args), std::move(call.channels));
      // The answer may be kept for later (a dialog answers when the user closes it), so it is
      // shared: whichever of the handler and the catch below answers first, answers.
      auto once = std::make_shared<Answer>(std::move(answer));
      auto reply = [once](CommandResult r) {
        if (auto a = std::exchange(*once, nullptr)) a(std::move(r));
      };
      try {
        command->deferred(args, reply);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "larkspur: command %s threw: %s\n", command->name.c_str(), e.what());
        reply(std::unexpected(Json("command " + command->name + " failed: " + e.what())));
      }
      return;
    }
    case CommandKind::async: {
      auto shared = std::make_shared<Call>(std::move(call));
      pool_.submit([command, shared, answer = std::move(answer)] {
        Args args(shared->command, std::move(shared->args), std::move(shared->channels));
        answer(run_guarded(*command, args));
      });
      return;
    }
  }
}

}  // namespace larkspur::ipc
