/*
 * Builds the application, its single window and web view, and runs the GTK main loop around them.
 * Shell's public methods are a thin layer over Impl, which holds the state. The builder steps and
 * build() only store things; run() connects the signals, and the first activation creates the
 * window and calls the setup hook. Work from other threads enters through post(), whose queue one
 * idle callback empties on the main loop, and emit() uses the same queue, so events and posted
 * work keep their order.
 */
#include "shell/shell.hpp"

#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "context/config.hpp"
#include "shell/channel_queue.hpp"
#include "shell/channels.hpp"
#include "shell/dialogs.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/web_view.hpp"
#include "shell/window.hpp"
#include "store/home.hpp"

namespace larkspur::shell {

// Everything here is touched on the main thread only, but for the posted-work queue.
struct Shell::Impl {
  ShellOptions options;
  GtkApplication* app = nullptr;
  Shell* owner = nullptr;

  // Borrowed from build(), so the caller's context must outlive the shell. Null until build()
  // succeeds.
  const context::Context* context = nullptr;
  std::vector<Plugin> plugins;
  SetupHook setup;
  SchemeTable schemes;
  // These callbacks run later, not during construction, so they may name `channels`, which is
  // declared further down.
  Bridge bridge{BridgeSite{
      .page_uri = [this] { return page_uri(); },
      .channels = [this] { return channels.resolver(); },
      .before_answer = [this] { channels.flush(); },
      .post = [this](std::function<void()> work) { post(std::move(work)); },
  }};
  PageChannels channels{[this](std::function<void()> work) { post(std::move(work)); },
                        [this](const std::string& script, std::function<void()> done) {
                          WebKitWebView* v = view();
                          if (!v) {
                            // Without a view the script can't run, but `done` is still called so
                            // that whoever waits for it is not left hanging.
                            if (done) done();
                            return;
                          }
                          evaluate_script(v, script, std::move(done));
                        }};

  // The main window and what its view stands on; they live as long as the process.
  GPtr<WebKitWebContext> web_context;
  GPtr<WebKitUserContentManager> content;
  std::unique_ptr<AppWindow> window;
  bool setup_done = false;

  std::mutex post_mutex;
  std::deque<std::function<void()>> posted;
  // True while an idle callback is pending. Guarded by post_mutex, as is `posted`.
  bool drain_scheduled = false;

  LinkListener link_listener;
  std::vector<std::string> early_links;
  std::vector<std::string> start_links;
  std::function<void()> on_exit;

  // Any thread.
  void post(std::function<void()> work) {
    std::lock_guard lock(post_mutex);
    posted.push_back(std::move(work));
    // One pending callback is enough for the whole queue: three posts before the loop turns lead
    // to one drain() that runs the three in order.
    if (drain_scheduled) return;
    drain_scheduled = true;
    // g_idle_add_full may be called from any thread. The default priority is higher than the usual
    // idle one, so posted work does not wait behind redraws.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  void drain() {
    std::deque<std::function<void()>> work;
    {
      // Taking the queue and clearing the flag under one lock means that a later post() schedules
      // a new callback, so no work is stranded. The tasks then run unlocked, which lets a task
      // call post() itself without a deadlock; what it posts runs in a later turn.
      std::lock_guard lock(post_mutex);
      work.swap(posted);
      drain_scheduled = false;
    }
    for (auto& w : work) {
      // A task that throws is logged and the rest still run; the exception must not reach GLib's C
      // frames.
      try {
        w();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "larkspur: main-loop task threw: %s\n", e.what());
      }
    }
  }

  WebKitWebView* view() const { return window ? window->view() : nullptr; }

  std::string page_uri() const {
    const char* uri = view() ? webkit_web_view_get_uri(view()) : nullptr;
    return uri ? uri : "";
  }

  void evaluate(const std::string& script) {
    if (WebKitWebView* v = view()) evaluate_script(v, script);
  }

  // gtk_window() is tested as well as `window`, because the wrapper can exist with no GTK window
  // behind it.
  bool is_main(std::string_view label) const {
    return window && window->gtk_window() && label == window->label();
  }

  // Events for another label, or before there is a view, are dropped and not kept for later. The
  // view test comes first, so `context` is read only once a window was built from it. The flush
  // lets queued channel messages go ahead of the event.
  void emit_now(std::string_view label, std::string_view event, const Json& payload) {
    if (!view() || label != context->config->window.label) return;
    channels.flush();
    evaluate(event_script(event, payload));
  }

  // --- the main window --------------------------------------------------------------------

  void create_window() {
    const auto& w = context->config->window;
    std::optional<std::filesystem::path> data_dir;
    // With no cache directory data_dir stays empty, and new_web_context is called without one.
    if (auto cache = store::app_cache_dir()) data_dir = *cache / "webview";
    web_context = new_web_context(data_dir);
    if (options.automation) {
      webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
      g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(on_automation_started),
                       this);
    }
    // The schemes, the bridge and the signal handlers are all in place before load_uri below,
    // since the first page is itself served by the app scheme and may call the bridge at once.
    schemes.register_on(web_context.get());

    content.reset(webkit_user_content_manager_new());
    bridge.install(content.get());

    WebKitWebView* v = new_web_view(web_context.get(), content.get(),
                                    WebViewOptions{.automation = options.automation});
    g_signal_connect(v, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                       // Only the start of a load counts. Reacting to the later stages too would
                       // void channels that the new page has already opened.
                       if (event != WEBKIT_LOAD_STARTED) return;
                       // A new page: channels of the old one are void.
                       static_cast<Impl*>(d)->channels.page_changed();
                     }),
                     this);
    const std::string icon(context::app_config().identity.identifier);
    window =
        std::make_unique<AppWindow>(app,
                                    WindowSpec{std::string(w.label), std::string(w.title), w.width,
                                               w.height, w.min_width, w.min_height, icon},
                                    v);
    // Drops arrive on the main thread, so the event is sent directly and not through the queue.
    window->catch_file_drops([this](Json event) { emit_now("main", "file-drop", event); });
    webkit_web_view_load_uri(v, context::main_window_url().c_str());
    window->show();
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "larkspur");
    webkit_application_info_set_version(info, 0, 3, 24);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The automation session is given the existing view; no second one is made for it.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       return static_cast<Impl*>(d)->view();
                     }),
                     data);
  }

  // --- application signals ----------------------------------------------------------------

  void connect_app_signals() {
    g_signal_connect(
        app, "activate",
        G_CALLBACK(+[](GApplication*, gpointer d) { static_cast<Impl*>(d)->activate({}); }), this);
    g_signal_connect(app, "open",
                     G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer d) {
                       // GFile arrays belong to GApplication, so the links are copied out as text
                       // before the callback returns.
                       std::vector<std::string> links;
                       for (gint i = 0; i < n; ++i)
                         if (GChars uri{g_file_get_uri(files[i])}) links.emplace_back(uri.get());
                       static_cast<Impl*>(d)->activate(std::move(links));
                     }),
                     this);
    // GApplication emits "shutdown" after the loop has ended and before g_application_run returns,
    // so on_exit runs within run().
    g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer d) {
                       auto* self = static_cast<Impl*>(d);
                       if (self->on_exit) self->on_exit();
                     }),
                     this);
  }

  // Shared by "activate" (no links) and "open" (links from another launch). The first call,
  // whichever signal brings it, creates the window and runs the setup hook. A later call without
  // links raises the window; one with links only delivers them.
  void activate(std::vector<std::string> links) {
    if (!window && !setup_done) create_window();
    if (!setup_done) {
      // Set before the hook is called, so an activation that arrives while the hook runs does not
      // start setup again.
      setup_done = true;
      if (setup) setup(*owner, std::exchange(start_links, {}));
    } else if (window && links.empty()) {
      window->present();
    }
    // Comes after setup, because the hook may install the listener and then gets these links
    // directly. Otherwise they wait in early_links for listen_deep_links().
    if (links.empty()) return;
    if (link_listener) {
      link_listener(std::move(links));
    } else {
      early_links.insert(early_links.end(), links.begin(), links.end());
    }
  }

  // Null before the window exists; the dialogs are then opened without a parent.
  GtkWindow* parent() const { return window ? window->gtk_window() : nullptr; }
};

std::unique_ptr<Shell> Shell::create(ShellOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  // Automation sessions never join a copy that already runs, nor take its place.
  const bool unique = !options.automation || options.single_instance;
  impl->app = new_application(unique);
  // The constructor is private, so std::make_unique can't reach it.
  std::unique_ptr<Shell> shell(new Shell(std::move(impl)));
  shell->impl_->owner = shell.get();
  return shell;
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() {
  if (impl_->app) g_object_unref(impl_->app);
}

void Shell::add_plugin(Plugin plugin, ipc::CommandTable& table) {
  impl_->plugins.push_back(plugin);
  switch (plugin) {
    case Plugin::dialog:
      register_dialog_commands(table, *this);
      break;
    case Plugin::notification:
      register_notification_commands(table, *this);
      break;
    case Plugin::deep_link:
      // Links arrive through the application's "open"; see run().
      break;
  }
}

void Shell::on_setup(SetupHook hook) {
  impl_->setup = std::move(hook);
}

void Shell::register_uri_scheme(std::string scheme, SchemeResponder responder) {
  impl_->schemes.add(std::move(scheme), std::move(responder));
}

void Shell::set_invoke_handler(InvokeHandler handler) {
  impl_->bridge.set_invoke_handler(std::move(handler));
}

std::expected<void, std::string> Shell::build(const context::Context& context) {
  // Both checks come before anything is stored, so a failed build leaves the shell as it was.
  if (!context.config || !context.acl || !context.assets)
    return std::unexpected(std::string("the application context is incomplete"));
  // Asset paths begin with a slash while the configured page has none: "index.html" is looked up
  // as "/index.html".
  if (!context.assets->find("/" + std::string(context.config->window.url)))
    return std::unexpected("the front end has no " + std::string(context.config->window.url));
  impl_->context = &context;
  // The app scheme serves the embedded front end at one host.
  const context::AssetTable* assets = context.assets;
  // The lambda holds only a pointer, so the asset table must live as long as pages are served.
  register_uri_scheme(std::string(context::kAppScheme), [assets](const PageRequest& r) {
    if (r.host != "localhost") return context::serve_asset(*assets, "");
    return context::serve_asset(*assets, r.path);
  });
  return {};
}

int Shell::run(std::vector<std::string> start_links, std::function<void()> on_exit) {
  Impl& s = *impl_;
  s.start_links = std::move(start_links);
  s.on_exit = std::move(on_exit);
  // This may replace the application object, so it must come before the signals are connected and
  // before s.app is given to the signal sources below. The condition matches the one in create():
  // an application made non-unique has no name to register for.
  if (!s.options.automation || s.options.single_instance) s.app = register_or_run_alone(s.app);
  s.connect_app_signals();
  // A request to end (logout, kill, Ctrl+C) ends the loop the ordinary way, so the exit hook runs.
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        +[](gpointer app) -> gboolean {
          g_application_quit(G_APPLICATION(app));
          // Keeps the handler installed, so a second signal during the shutdown is handled too and
          // does not kill the process.
          return G_SOURCE_CONTINUE;
        },
        s.app);
  // GApplication sees the program name alone and therefore starts with "activate". Links from the
  // command line travel in start_links to the setup hook instead.
  char arg0[] = "larkspur";
  char* argv[] = {arg0, nullptr};
  return g_application_run(G_APPLICATION(s.app), 1, argv);
}

void Shell::quit() {
  g_application_quit(G_APPLICATION(impl_->app));
}

void Shell::post(std::function<void()> work) {
  impl_->post(std::move(work));
}

void Shell::emit(std::string_view window, std::string_view event, Json payload) {
  // The views are copied into strings because the caller's text may be gone when the task runs.
  impl_->post([impl = impl_.get(), w = std::string(window), e = std::string(event),
               p = std::move(payload)] { impl->emit_now(w, e, p); });
}

void Shell::request_attention(std::string_view window, bool critical) {
  if (impl_->is_main(window)) impl_->window->request_attention(critical);
}

void Shell::present(std::string_view window) {
  if (impl_->is_main(window)) impl_->window->present();
}

void Shell::open_dialog(OpenDialog d, std::function<void(std::vector<std::string>)> done) {
  show_open_dialog(impl_->parent(), std::move(d), std::move(done));
}

void Shell::save_dialog(SaveDialog d, std::function<void(std::optional<std::string>)> done) {
  show_save_dialog(impl_->parent(), std::move(d), std::move(done));
}

void Shell::message_dialog(MessageDialog d, std::function<void(bool)> done) {
  show_message_dialog(impl_->parent(), std::move(d), std::move(done));
}

void Shell::notify(std::string title, std::string body) {
  send_notification(G_APPLICATION(impl_->app), title, body);
}

void Shell::listen_deep_links(LinkListener listener) {
  impl_->link_listener = std::move(listener);
  // Links that came before the listener are delivered here, in one call and before this method
  // returns. The exchange empties the list, so a later listener does not get them again; a null
  // listener leaves them waiting.
  if (!impl_->early_links.empty() && impl_->link_listener)
    impl_->link_listener(std::exchange(impl_->early_links, {}));
}

}  // namespace larkspur::shell
