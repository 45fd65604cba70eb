/*
 * Binds the hosted platform's commands to one process-wide Runtime, whose window shell is built by
 * the first command that needs it. The window commands check their arguments and hand the platform
 * a callback that completes the answer. Reading the connections runs on a worker instead, which
 * posts its window work to the main loop through on_main and blocks for the reply. Deep links
 * enter the same Runtime through the returned hook, and a command takes them out again.
 */
#include "kob/commands.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "kob/connections_reader.hpp"
#include "kob/deep_links.hpp"
#include "kob/pages.hpp"
#include "kob/platform.hpp"
#include "kob/platform_window.hpp"
#include "kob/test_trust.hpp"
#include "kob/window_log.hpp"
#include "store/home.hpp"
#include "store/launch_log.hpp"

namespace larkspur::kob {

namespace {

using ipc::Answer;
using ipc::Args;
using ipc::CommandKind;
using ipc::CommandResult;
using ipc::Json;

// How long a worker waits for the main loop to answer about the window.
constexpr auto kMainLoopWait = std::chrono::seconds(60);

// Built by the first caller, on whichever thread that is; the language makes the initialization of
// a local static happen once. Sign-out and the platform thus work on the same keeper.
SessionKeeper& session_keeper() {
  static const auto keeper =
      std::make_shared<SessionKeeper>(os::secret_service_store(), kob_hosts());
  return *keeper;
}

// The deleter does nothing because the static in session_keeper() owns the object; dropping the
// last copy of this pointer must not free it.
std::shared_ptr<SessionKeeper> shared_keeper() {
  static std::shared_ptr<SessionKeeper> keeper(&session_keeper(), [](SessionKeeper*) {});
  return keeper;
}

// Holds no lock: plain and main-thread commands, the deep-link hook and the work posted by on_main
// all reach it on the main thread. A worker must go through on_main.
struct Runtime {
  std::unique_ptr<Platform> platform;
  std::unique_ptr<PlatformShell> shell;
  DeepLinks links;

  // The platform window's shell is made on the first command that needs it. Main thread.
  Platform& ready() {
    // Dereferences platform, so it must exist first; register_commands creates it before it adds
    // any command. The shell is made around the platform and then attached to it, once.
    if (!shell) {
      PlatformWindowOptions options;
      if (auto cache = store::app_cache_dir()) options.data_dir = *cache / "kob-webview";
      options.test_ca_pem = test_ca_pem();
      shell = gtk_platform_shell(*platform, std::move(options));
      platform->attach(*shell);
    }
    return *platform;
  }
};

Runtime& runtime() {
  static Runtime r;
  return r;
}

CommandResult failure(std::string text) {
  return std::unexpected(Json(std::move(text)));
}

// Success is answered with JSON null, failure with the error text as a JSON string.
std::function<void(std::expected<void, std::string>)> as_done(Answer answer) {
  return [answer = std::move(answer)](std::expected<void, std::string> r) {
    answer(r ? CommandResult(Json(nullptr)) : failure(r.error()));
  };
}

// Runs `work` on the main loop and waits for what it hands to its promise.
template <class T>
std::expected<T, std::string> on_main(shell::Desktop& desktop,
                                      std::function<void(std::function<void(T)>)> work) {
  // Shared because the posted work can outlive this call: after a timeout the main loop may still
  // run it and set the value, which then goes unread. set_value throws on a second call, so `work`
  // must call its callback at most once.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  desktop.post([work = std::move(work), promise] {
    work([promise](T value) { promise->set_value(std::move(value)); });
  });
  // Must not run on the main thread, which would block the very loop that has to run the posted
  // work. A callback dropped without being called also ends here in the timeout, since this frame
  // keeps the promise alive.
  if (future.wait_for(kMainLoopWait) != std::future_status::ready)
    return std::unexpected(std::string("the platform window did not answer"));
  return future.get();
}

}  // namespace

void forget_kob_cookies() {
  session_keeper().forget();
}

// The lambdas keep a reference to services.desktop, so it must outlive the table's commands and
// the platform. A repeated call keeps the first Platform with the dependencies it was given.
KobHooks register_commands(ipc::CommandTable& table, KobServices services) {
  shell::Desktop& desktop = services.desktop;
  Runtime& rt = runtime();
  if (!rt.platform) {
    rt.platform = std::make_unique<Platform>(PlatformDeps{
        .hosts = kob_hosts(),
        .session = shared_keeper(),
        .open_in_browser = std::move(services.open_in_browser),
        .post = [&desktop](std::function<void()> w) { desktop.post(std::move(w)); },
        .detach = [](std::function<void()> w) { std::thread(std::move(w)).detach(); },
        .window_log = [](std::string_view t) { append_window_log(t); },
        .launch_line = [](std::string_view t) { store::write_launch_line(t); },
    });
  }

  table.add_main_thread("open_kob", [](const Args& args, Answer answer) {
    // Each failed check answers and returns before ready(), so a bad argument never causes the
    // window shell to be made.
    auto path = args.get<std::string>("path");
    if (!path) return answer(failure(path.error()));
    auto url = kob_page_url(*path, kob_hosts());
    if (!url) return answer(failure(url.error()));
    runtime().ready().show_page(*url, as_done(std::move(answer)));
  });

  table.add_main_thread("open_kob_login", [](const Args& args, Answer answer) {
    auto text = args.get<std::string>("url");
    if (!text) return answer(failure(text.error()));
    auto url = kob_login_url(*text, kob_hosts());
    if (!url) return answer(failure(url.error()));
    runtime().ready().show_page(*url, as_done(std::move(answer)));
  });

  table.add_main_thread("open_kob_connect", [](const Args& args, Answer answer) {
    auto org = args.get_optional<std::string>("org");
    auto slug = args.get_optional<std::string>("slug");
    auto name = args.get_optional<std::string>("name");
    // Collects a pointer to each argument's error, null where it was read well, and answers with
    // the first in the order org, slug, name. Past the loop all three can be dereferenced, and
    // each may still be an empty optional.
    for (const auto* e : {org ? nullptr : &org.error(), slug ? nullptr : &slug.error(),
                          name ? nullptr : &name.error()})
      if (e) return answer(failure(*e));
    runtime().ready().start_connect(*org, *slug, *name, as_done(std::move(answer)));
  });

  table.add("close_kob_connect", CommandKind::plain, ipc::guarded([](const Args&) -> CommandResult {
              runtime().ready().close_connect();
              return Json(nullptr);
            }));

  // Reads the platform directly rather than through ready(), so polling the stage does not create
  // the window shell.
  table.add("kob_connect_stage", CommandKind::plain, ipc::guarded([](const Args&) -> CommandResult {
              return Json(std::string(stage_text(runtime().platform->connect_stage())));
            }));

  table.add("take_connect_link", CommandKind::plain, ipc::guarded([](const Args&) -> CommandResult {
              auto link = runtime().links.take();
              if (!link) return Json(nullptr);
              // Goes through text to turn the ordered JSON of the link into the Json type that
              // answers use.
              return Json::parse(connect_link_json(*link).dump());
            }));

  // Async because the reader's callbacks block in on_main and sleep, which would stall the main
  // loop.
  table.add("kob_connections", CommandKind::async,
            ipc::guarded([&desktop](const Args& args) -> CommandResult {
              auto org = args.get_optional<std::string>("org");
              if (!org) return failure(org.error());
              ReaderDeps deps{.hosts = kob_hosts()};
              deps.ensure_window = [&desktop]() {
                using Created = std::expected<bool, std::string>;
                // The result is nested: the outer error means the main loop gave no answer in
                // time, the inner one is the window's own. Both are flattened into one Created,
                // and read_cookies below does the same.
                auto r = on_main<Created>(desktop, [](std::function<void(Created)> done) {
                  runtime().ready().ensure_window(std::move(done));
                });
                if (!r) return Created(std::unexpected(r.error()));
                return *r;
              };
              deps.read_cookies = [&desktop]() {
                using Cookies = std::expected<std::vector<WebCookie>, std::string>;
                auto r = on_main<Cookies>(desktop, [](std::function<void(Cookies)> done) {
                  runtime().ready().shell()->read_cookies(kPlatformLabel, done);
                });
                if (!r) return Cookies(std::unexpected(r.error()));
                return *r;
              };
              deps.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
              deps.window_log = [](std::string_view t) { append_window_log(t); };
              deps.launch_line = [](std::string_view t) { store::write_launch_line(t); };
              deps.log_timing = [](store::LaunchTimer&& t, std::string_view detail) {
                store::log_timing(std::move(t), detail);
              };
              deps.http.ca_pem = test_ca_pem();
              auto result = read_kob_connections(deps, *org);
              if (!result) return failure(result.error());
              return Json::parse(result->dump());
            }));

  KobHooks hooks;
  hooks.on_deep_links = [](shell::Desktop& d, std::vector<std::string> links) {
    runtime().links.arrive(d, links);
  };
  return hooks;
}

}  // namespace larkspur::kob
