#include "shell/shell.hpp"

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "context/config.hpp"
#include "shell/channel_queue.hpp"
#include "shell/gobject_ptr.hpp"
#include "store/home.hpp"

namespace larkspur::shell {

namespace {

// The script world of the bridge. Page scripts, frames and other pages can't reach objects of
// this world; only the page itself can talk to it, through window messages that name it as the
// sender.
constexpr const char* kBridgeWorld = "larkspur";
constexpr const char* kHandlerName = "larkspur";

constexpr const char* kBridgeScript = R"JS((() => {
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.larkspur;
  if (!handler) return;
  const own = "larkspur-app://localhost";
  window.addEventListener("message", (event) => {
    if (event.source !== window || location.origin !== own) return;
    const d = event.data;
    if (!d || d.larkspur !== "call" || typeof d.id !== "number" || typeof d.cmd !== "string") return;
    const answer = (ok, value) => window.postMessage(
        ok ? { larkspur: "answer", id: d.id, ok: true, value }
           : { larkspur: "answer", id: d.id, ok: false, error: value }, own);
    handler.postMessage({ cmd: d.cmd, args: d.args == null ? {} : d.args }).then(
        (r) => answer(r.ok, r.ok ? r.value : r.error),
        (e) => answer(false, String((e && e.message) || e)));
  });
})();)JS";

constexpr const char* kAppId = "ai.velmor.larkspur";

// Where channel messages of one web view wait; channels hold it weakly, so a message sent after
// the view is gone is dropped.
struct ChannelSink {
  ChannelQueue queue;
  std::atomic<std::uint64_t> generation{0};
  std::function<void()> schedule_flush;
};

class WebChannel final : public app::Channel {
 public:
  WebChannel(std::weak_ptr<ChannelSink> sink, std::uint64_t generation, std::int64_t id)
      : sink_(std::move(sink)), generation_(generation), id_(id) {}

  void send(Json message) override {
    auto sink = sink_.lock();
    if (!sink || sink->generation.load() != generation_) return;
    if (sink->queue.push(generation_, id_, message)) sink->schedule_flush();
  }

 private:
  std::weak_ptr<ChannelSink> sink_;
  std::uint64_t generation_;
  std::int64_t id_;
};

struct SchemeEntry {
  Shell::Impl* impl;
  SchemeResponder responder;
};

void finish_response(WebKitURISchemeRequest* request, const context::HttpResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), r.status, r.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  // WebKit takes the MIME type for its nosniff checks from these headers, not from
  // set_content_type, once headers are given (seen on 2.50).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::vector<std::string> chooser_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* list = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = list; it; it = it->next) {
    out.emplace_back(static_cast<char*>(it->data));
    g_free(it->data);
  }
  g_slist_free(list);
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser sinks it
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      std::string pattern = "*.";
      for (char c : ext) {
        const char lo = g_ascii_tolower(c), up = g_ascii_toupper(c);
        if (lo == up) {
          pattern += c;
        } else {
          pattern += '[';
          pattern += lo;
          pattern += up;
          pattern += ']';
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

struct Shell::Impl {
  ShellOptions options;
  GtkApplication* app = nullptr;
  std::thread::id main_thread = std::this_thread::get_id();

  const context::Context* context = nullptr;
  std::vector<Plugin> plugins;
  SetupHook setup;
  InvokeHandler invoke;
  std::vector<std::unique_ptr<SchemeEntry>> schemes;
  std::vector<std::string> scheme_names;

  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool setup_done = false;

  std::shared_ptr<ChannelSink> sink = std::make_shared<ChannelSink>();

  std::mutex post_mutex;
  std::deque<std::function<void()>> posted;
  bool drain_scheduled = false;

  LinkListener link_listener;
  std::vector<std::string> early_links;
  std::vector<std::string> start_links;
  std::function<void()> on_exit;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  void post(std::function<void()> work) {
    std::lock_guard lock(post_mutex);
    posted.push_back(std::move(work));
    if (drain_scheduled) return;
    drain_scheduled = true;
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
      std::lock_guard lock(post_mutex);
      work.swap(posted);
      drain_scheduled = false;
    }
    for (auto& w : work) {
      try {
        w();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "larkspur: main-loop task threw: %s\n", e.what());
      }
    }
  }

  void evaluate(const std::string& script) {
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void flush_channels() {
    for (const auto& s : sink->queue.take_scripts(sink->generation.load()))
      evaluate(s);
  }

  app::ChannelResolver channel_resolver() {
    return [weak = std::weak_ptr(sink), generation = sink->generation.load()](
               const Json& v) -> app::ChannelPtr {
      if (!v.is_object()) return nullptr;
      auto it = v.find("__larkspurChannel");
      if (it == v.end() || !it->is_number_integer()) return nullptr;
      return std::make_shared<WebChannel>(weak, generation, it->get<std::int64_t>());
    };
  }

  // --- the bridge -------------------------------------------------------------------------

  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;  // the context of the incoming message; we never create one of our own
    ~PendingReply() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    }
  };

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto pending = std::make_shared<PendingReply>(webkit_script_message_reply_ref(reply),
                                                  JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    app::Answer answer = [self, pending](app::CommandResult r) {
      auto deliver = [self, pending, r = std::move(r)]() {
        // Messages a command sent before answering reach the page first.
        self->flush_channels();
        Json out = r ? Json{{"ok", true}, {"value", *r}} : Json{{"ok", false}, {"error", r.error()}};
        JSCValue* v = jsc_value_new_from_json(pending->js, safe_dump(out).c_str());
        webkit_script_message_reply_return_value(pending->reply, v);
        if (v) g_object_unref(v);
      };
      if (self->on_main_thread()) {
        deliver();
      } else {
        self->post(std::move(deliver));
      }
    };

    GChars text(jsc_value_to_json(value, 0));
    Json message = text ? Json::parse(text.get(), nullptr, false) : Json();
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      answer(std::unexpected(Json("malformed call")));
      return TRUE;
    }
    const char* uri = self->view ? webkit_web_view_get_uri(self->view) : nullptr;
    app::Call call{
        .command = message["cmd"].get<std::string>(),
        .args = message.contains("args") ? message["args"] : Json::object(),
        .window_label = std::string(context::app_config().window.label),
        .own_page = uri && context::is_app_page_uri(uri),
        .channels = self->channel_resolver(),
    };
    if (!self->invoke) {
      answer(std::unexpected(Json("Command " + call.command + " not found")));
      return TRUE;
    }
    self->invoke(std::move(call), std::move(answer));
    return TRUE;
  }

  // --- schemes ----------------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<SchemeEntry*>(data);
    PageRequest r;
    r.uri = webkit_uri_scheme_request_get_uri(request);
    r.path = webkit_uri_scheme_request_get_path(request);
    if (const char* m = webkit_uri_scheme_request_get_http_method(request)) r.method = m;
    if (GUri* parsed = g_uri_parse(r.uri.c_str(), G_URI_FLAGS_NONE, nullptr)) {
      if (const char* host = g_uri_get_host(parsed)) r.host = host;
      g_uri_unref(parsed);
    }
    context::HttpResponse response;
    try {
      response = entry->responder(r);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "larkspur: scheme responder threw: %s\n", e.what());
      response = {500, "Internal Server Error", "text/plain; charset=utf-8", {}, "error"};
    }
    finish_response(request, response);
  }

  // --- the window -------------------------------------------------------------------------

  void create_web_context() {
    GPtr<WebKitWebsiteDataManager> data;
    if (auto cache = store::app_cache_dir()) {
      const auto base = *cache / "webview";
      data.reset(webkit_website_data_manager_new(
          "base-data-directory", (base / "data").c_str(), "base-cache-directory",
          (base / "cache").c_str(), nullptr));
    } else {
      data.reset(webkit_website_data_manager_new_ephemeral());
    }
    web_context = webkit_web_context_new_with_website_data_manager(data.get());
    if (options.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    for (std::size_t i = 0; i < schemes.size(); ++i) {
      const std::string& name = scheme_names[i];
      webkit_web_context_register_uri_scheme(web_context, name.c_str(), on_scheme_request,
                                             schemes[i].get(), nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
      if (name == context::kAppScheme)
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "larkspur");
    webkit_application_info_set_version(info, 0, 3, 24);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       return static_cast<Impl*>(d)->view;
                     }),
                     data);
  }

  void create_window() {
    const auto& w = context->config->window;
    create_web_context();

    content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::larkspur",
                     G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                           kBridgeWorld);
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content,
                                        "is-controlled-by-automation",
                                        options.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (options.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                       if (event != WEBKIT_LOAD_STARTED) return;
                       // A new page: channels of the old one are void.
                       static_cast<Impl*>(d)->sink->generation.fetch_add(1);
                     }),
                     this);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                       auto* self = static_cast<Impl*>(d);
                       if (self->window) gtk_widget_destroy(self->window);
                     }),
                     this);

    window = gtk_application_window_new(app);
    gtk_widget_set_name(window, std::string(w.label).c_str());
    gtk_window_set_title(GTK_WINDOW(window), std::string(w.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                       auto* self = static_cast<Impl*>(d);
                       self->window = nullptr;
                       self->view = nullptr;
                     }),
                     this);
    g_signal_connect(window, "focus-in-event",
                     G_CALLBACK(+[](GtkWidget* win, GdkEvent*, gpointer) -> gboolean {
                       gtk_window_set_urgency_hint(GTK_WINDOW(win), FALSE);
                       return FALSE;
                     }),
                     nullptr);
    catch_file_drops();

    webkit_web_view_load_uri(view, context::main_window_url().c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }

  // Files dropped on the window reach the page as real paths. WebKit's own drop target would
  // open a dropped file as a page, so the view stops being a drop target and the window takes
  // the drop instead.
  void catch_file_drops() {
    auto unset = +[](GtkWidget* widget, gpointer) { gtk_drag_dest_unset(widget); };
    unset(GTK_WIDGET(view), nullptr);
    g_signal_connect(view, "realize", G_CALLBACK(unset), nullptr);
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(window);
    g_signal_connect(window, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer d) -> gboolean {
                       static_cast<Impl*>(d)->emit_now("main", "file-drop", Json{{"type", "over"}});
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "drag-leave",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer d) {
                       static_cast<Impl*>(d)->emit_now("main", "file-drop", Json{{"type", "leave"}});
                     }),
                     this);
    g_signal_connect(window, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data,
                                    guint, guint, gpointer d) {
                       Json paths = Json::array();
                       if (gchar** uris = gtk_selection_data_get_uris(data)) {
                         for (gchar** u = uris; *u; ++u) {
                           if (GChars path{g_filename_from_uri(*u, nullptr, nullptr)})
                             paths.push_back(path.get());
                         }
                         g_strfreev(uris);
                       }
                       if (!paths.empty())
                         static_cast<Impl*>(d)->emit_now("main", "file-drop",
                                                         Json{{"type", "drop"}, {"paths", paths}});
                     }),
                     this);
  }

  void emit_now(std::string_view label, std::string_view event, const Json& payload) {
    if (!view || label != context->config->window.label) return;
    flush_channels();
    evaluate(event_script(event, payload));
  }

  // --- application signals ----------------------------------------------------------------

  void connect_app_signals() {
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer d) {
                       static_cast<Impl*>(d)->activate({});
                     }),
                     this);
    g_signal_connect(app, "open",
                     G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer d) {
                       std::vector<std::string> links;
                       for (gint i = 0; i < n; ++i)
                         if (GChars uri{g_file_get_uri(files[i])}) links.emplace_back(uri.get());
                       static_cast<Impl*>(d)->activate(std::move(links));
                     }),
                     this);
    g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer d) {
                       auto* self = static_cast<Impl*>(d);
                       if (self->on_exit) self->on_exit();
                     }),
                     this);
  }

  void activate(std::vector<std::string> links) {
    if (!window && !setup_done) create_window();
    if (!setup_done) {
      setup_done = true;
      if (setup) setup(*owner, std::exchange(start_links, {}));
    } else if (window && links.empty()) {
      gtk_window_present(GTK_WINDOW(window));
    }
    if (links.empty()) return;
    if (link_listener) {
      link_listener(std::move(links));
    } else {
      early_links.insert(early_links.end(), links.begin(), links.end());
    }
  }

  Shell* owner = nullptr;
};

namespace {

GtkApplication* new_application(bool unique) {
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                              (unique ? 0 : G_APPLICATION_NON_UNIQUE));
  return gtk_application_new(kAppId, flags);
}

}  // namespace

std::unique_ptr<Shell> Shell::create(ShellOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  // Automation sessions never join a copy that already runs, nor take its place.
  impl->app = new_application(!options.automation);
  std::unique_ptr<Shell> shell(new Shell(std::move(impl)));
  shell->impl_->owner = shell.get();
  return shell;
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() {
  if (impl_->app) g_object_unref(impl_->app);
}

void Shell::add_plugin(Plugin plugin, app::CommandTable& table) {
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

void Shell::on_setup(SetupHook hook) { impl_->setup = std::move(hook); }

void Shell::register_uri_scheme(std::string scheme, SchemeResponder responder) {
  impl_->schemes.push_back(std::make_unique<SchemeEntry>(SchemeEntry{impl_.get(), std::move(responder)}));
  impl_->scheme_names.push_back(std::move(scheme));
}

void Shell::set_invoke_handler(InvokeHandler handler) { impl_->invoke = std::move(handler); }

std::expected<void, std::string> Shell::build(const context::Context& context) {
  if (!context.config || !context.acl || !context.assets)
    return std::unexpected(std::string("the application context is incomplete"));
  if (!context.assets->find("/" + std::string(context.config->window.url)))
    return std::unexpected("the front end has no " + std::string(context.config->window.url));
  impl_->context = &context;
  // The app scheme serves the embedded front end at one host.
  const context::AssetTable* assets = context.assets;
  register_uri_scheme(std::string(context::kAppScheme), [assets](const PageRequest& r) {
    if (r.host != "localhost") return context::serve_asset(*assets, "");
    return context::serve_asset(*assets, r.path);
  });
  impl_->sink->schedule_flush = [impl = impl_.get()] {
    impl->post([impl] { impl->flush_channels(); });
  };
  return {};
}

int Shell::run(std::vector<std::string> start_links, std::function<void()> on_exit) {
  Impl& s = *impl_;
  s.start_links = std::move(start_links);
  s.on_exit = std::move(on_exit);
  if (!s.options.automation) {
    GError* raw = nullptr;
    const bool registered = g_application_register(G_APPLICATION(s.app), nullptr, &raw);
    GErrorPtr error(raw);
    // Another copy holds the name (or there is no session bus): run beside it, on our own.
    if (!registered || g_application_get_is_remote(G_APPLICATION(s.app))) {
      g_object_unref(s.app);
      s.app = new_application(false);
    }
  }
  s.connect_app_signals();
  char arg0[] = "larkspur";
  char* argv[] = {arg0, nullptr};
  return g_application_run(G_APPLICATION(s.app), 1, argv);
}

void Shell::post(std::function<void()> work) { impl_->post(std::move(work)); }

void Shell::emit(std::string_view window, std::string_view event, Json payload) {
  impl_->post([impl = impl_.get(), w = std::string(window), e = std::string(event),
               p = std::move(payload)] { impl->emit_now(w, e, p); });
}

void Shell::request_attention(std::string_view window, bool critical) {
  if (!impl_->window || window != impl_->context->config->window.label) return;
  if (critical) gtk_window_present(GTK_WINDOW(impl_->window));
  gtk_window_set_urgency_hint(GTK_WINDOW(impl_->window), TRUE);
}

void Shell::present(std::string_view window) {
  if (impl_->window && window == impl_->context->config->window.label)
    gtk_window_present(GTK_WINDOW(impl_->window));
}

void Shell::open_dialog(OpenDialog d, std::function<void(std::vector<std::string>)> done) {
  const auto action = d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      d.title.empty() ? nullptr : d.title.c_str(),
      impl_->window ? GTK_WINDOW(impl_->window) : nullptr, action, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), d.multiple);
  add_filters(GTK_FILE_CHOOSER(chooser), d.filters);
  if (!d.default_path.empty())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), d.default_path.c_str());
  auto* held = new std::function<void(std::vector<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::vector<std::string>)>> cb(
                         static_cast<std::function<void(std::vector<std::string>)>*>(data));
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) paths = chooser_paths(GTK_FILE_CHOOSER(dialog));
                     g_object_unref(dialog);
                     (*cb)(std::move(paths));
                   }),
                   held);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Shell::save_dialog(SaveDialog d, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      d.title.empty() ? nullptr : d.title.c_str(),
      impl_->window ? GTK_WINDOW(impl_->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save",
      "_Cancel");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  add_filters(GTK_FILE_CHOOSER(chooser), d.filters);
  if (!d.default_path.empty()) {
    const std::filesystem::path p(d.default_path);
    if (p.has_parent_path() && p.is_absolute())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), p.parent_path().c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), p.filename().c_str());
  }
  auto* held = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::optional<std::string>)>> cb(
                         static_cast<std::function<void(std::optional<std::string>)>*>(data));
                     std::optional<std::string> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       auto paths = chooser_paths(GTK_FILE_CHOOSER(dialog));
                       if (!paths.empty()) chosen = paths.front();
                     }
                     g_object_unref(dialog);
                     (*cb)(std::move(chosen));
                   }),
                   held);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Shell::message_dialog(MessageDialog d, std::function<void(bool)> done) {
  const GtkMessageType type = d.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                              : d.kind == MessageKind::error ? GTK_MESSAGE_ERROR
                                                             : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(
      impl_->window ? GTK_WINDOW(impl_->window) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      d.yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", d.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  auto* held = new std::function<void(bool)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> cb(static_cast<std::function<void(bool)>*>(data));
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                     (*cb)(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
                   }),
                   held);
  gtk_widget_show(dialog);
}

void Shell::notify(std::string title, std::string body) {
  GPtr<GNotification> n(g_notification_new(title.c_str()));
  if (!body.empty()) g_notification_set_body(n.get(), body.c_str());
  g_application_send_notification(G_APPLICATION(impl_->app), nullptr, n.get());
}

void Shell::listen_deep_links(LinkListener listener) {
  impl_->link_listener = std::move(listener);
  if (!impl_->early_links.empty() && impl_->link_listener)
    impl_->link_listener(std::exchange(impl_->early_links, {}));
}

std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  const std::string prefix = std::string(context::kDeepLinkScheme) + ":";
  for (const auto& a : args) {
    if (a.size() < prefix.size()) continue;
    if (g_ascii_strncasecmp(a.c_str(), prefix.c_str(), prefix.size()) == 0) out.push_back(a);
  }
  return out;
}

bool hand_over_links(const std::vector<std::string>& links) {
  if (links.empty()) return false;
  GPtr<GApplication> app(g_application_new(kAppId, G_APPLICATION_HANDLES_OPEN));
  GError* raw = nullptr;
  const bool registered = g_application_register(app.get(), nullptr, &raw);
  GErrorPtr error(raw);
  if (!registered || !g_application_get_is_remote(app.get())) return false;
  std::vector<GFile*> files;
  for (const auto& link : links)
    files.push_back(g_file_new_for_uri(link.c_str()));
  g_application_open(app.get(), files.data(), static_cast<gint>(files.size()), "");
  if (GDBusConnection* bus = g_application_get_dbus_connection(app.get()))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  for (GFile* f : files)
    g_object_unref(f);
  return true;
}

}  // namespace larkspur::shell
