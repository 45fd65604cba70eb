#include "app/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <pthread.h>
#include <unistd.h>

#include "context/context.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/worker_pool.hpp"
#include "shell/shell.hpp"
#include "store/launch_log.hpp"
#include "update/installer.hpp"

namespace larkspur::app {

using ipc::Answer;
using ipc::Call;
using ipc::CommandTable;
using ipc::Dispatcher;
using ipc::Json;
using ipc::not_found_text;
using ipc::WorkerPool;
using update::PendingUpdate;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kPanicStatus = 101;

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  // Worker threads may still be inside a long command (a followed turn); ending here keeps
  // static destructors from running under them.
  _exit(status);
}

// The context is built on a thread of its own with a large stack, and joined.
context::Context build_context_on_own_thread() {
  struct Slot {
    std::optional<context::Context> context;
    bool panicked = false;
  } slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* s = static_cast<Slot*>(p);
        pthread_setname_np(pthread_self(), "context-create");
        try {
          s->context = context::build_context();
        } catch (...) {
          s->panicked = true;
        }
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    end_process(kPanicStatus);
  }
  pthread_join(thread, nullptr);
  if (slot.panicked || !slot.context) {
    std::fputs("larkspur: the generated context panicked during its creation\n", stderr);
    end_process(kPanicStatus);
  }
  return *slot.context;
}

context::HttpResponse not_found() {
  return {404,
          "Not Found",
          "text/plain; charset=utf-8",
          {{"X-Content-Type-Options", "nosniff"}},
          "not found"};
}

}  // namespace

void run(RunOptions options) {
  const auto& args = options.args;
  const bool automation = std::ranges::find(args, "--automation") != args.end();
  auto links = shell::deep_link_arguments(args);

  // A link meant for a copy that already runs goes to it, before this process replaces that
  // copy's launch log.
  if (!automation && shell::hand_over_links(links)) end_process(0);

  // 1. The launch log.
  store::open_launch_log();

  // 2. The shell's default builder.
  const bool single_instance = std::ranges::find(args, "--single-instance") != args.end();
  static auto shell = shell::Shell::create(
      shell::ShellOptions{.automation = automation, .single_instance = single_instance});
  static CommandTable table;
  shell::register_window_commands(table, *shell);

  // 3. Plugins, in order.
  shell->add_plugin(shell::Plugin::dialog, table);
  shell->add_plugin(shell::Plugin::notification, table);
  shell->add_plugin(shell::Plugin::deep_link, table);

  // 5. (held from here) Managed state.
  static PendingUpdate pending_update;
  std::vector<std::string> restart_args;
  for (const auto& arg : args)
    if (std::ranges::find(links, arg) == links.end()) restart_args.push_back(arg);
  static AppServices services{*shell, pending_update,          {}, {},
                              {},     std::move(restart_args), {}, options.follow_timing};
  services.quit = [] { shell->post([] { shell->quit(); }); };

  // 4. The set-up hook: listen for later links, then hand over those the process began with.
  shell->on_setup([](shell::Desktop& desktop, std::vector<std::string> start_links) {
    // A program an update started tells the one it replaces that it runs.
    update::signal_started();
    try {
      desktop.listen_deep_links([&desktop](std::vector<std::string> later) {
        if (services.on_deep_links) services.on_deep_links(desktop, std::move(later));
      });
      if (services.on_deep_links && !start_links.empty())
        services.on_deep_links(desktop, std::move(start_links));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "larkspur: deep links at set-up: %s\n", e.what());
    }
  });

  // 6. The workspace page scheme.
  shell->register_uri_scheme("larkspur-page", [](const shell::PageRequest& request) {
    return services.page_responder ? services.page_responder(request) : not_found();
  });

  // 7. The invoke handler, over every area's commands.
  register_all_commands(table, services);
  std::vector<std::string> extra_grants;
  if (options.extra_commands) extra_grants = options.extra_commands(table, services);
  static WorkerPool pool;
  static std::optional<Dispatcher> dispatcher;
  shell->set_invoke_handler([](Call call, Answer answer) {
    if (!dispatcher) return answer(std::unexpected(Json(not_found_text(call.command))));
    dispatcher->dispatch(std::move(call), std::move(answer));
  });

  // 8. The application context.
  static context::Context context = build_context_on_own_thread();
  static context::Acl acl = *context.acl;
  for (auto& name : extra_grants)
    acl.grant(std::move(name), context::Grant{"main", true});
  context.acl = &acl;
  dispatcher.emplace(table, acl, pool);

  // 9. The application.
  if (auto built = shell->build(context); !built) {
    std::fprintf(stderr, "error while running Larkspur: %s\n", built.error().c_str());
    end_process(kPanicStatus);
  }

  // 10. The event loop; its end ends the process.
  const int status = shell->run(std::move(links), [] {
    if (services.on_exit) services.on_exit();
  });
  end_process(status);
}

}  // namespace larkspur::app
