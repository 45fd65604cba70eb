/*
 * Carries out the shell's window operations with GTK and WebKitGTK and turns their signals into
 * PlatformEvents calls. Each window is a KobWindow held in a map by label, and its address is the
 * data of the signal handlers, so it has to stay put until on_destroy disconnects the view and
 * drops the entry. The platform window is made on request and hidden when closed, while pop-ups
 * come from a page's "create" signal and are destroyed. They share one web context, made with the
 * first platform window, and therefore one cookie store. Policy signals ask the events object for
 * a verdict, and this code applies it.
 */
#include "kob/platform_window.hpp"

#include <atomic>
#include <map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "kob/connections_reader.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/web_view.hpp"

namespace larkspur::kob {

namespace {

using shell::GChars;
using shell::GErrorPtr;
using shell::GPtr;

constexpr const char* kTitle = "Velmor KOB";
constexpr const char* kPopupTitle = "Connect an app \xe2\x80\x94 Velmor";
constexpr int kWidth = 1200;
constexpr int kHeight = 820;

// Pop-up labels are never reused in one run.
std::atomic<unsigned> popup_counter{0};

// Declared ahead because KobWindow points back to the shell, whose class in turn holds KobWindows.
class GtkPlatformShell;

// What a signal handler needs to know about its window. Handlers receive a raw pointer to it, so
// it lives on the heap and only the owning pointer is ever moved.
struct KobWindow {
  GtkPlatformShell* owner = nullptr;
  std::string label;
  bool popup = false;
  GtkWidget* window = nullptr;  // GTK owns it until it is destroyed
  WebKitWebView* view = nullptr;
};

// A missing request or address becomes an empty string, as std::string can't be built from a null
// pointer.
std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Copies the texts out, because the caller frees the SoupCookie right after. A null name or value
// becomes empty; a null domain or path leaves the field as it was made.
WebCookie copy_cookie(SoupCookie* c) {
  WebCookie out;
  out.name = soup_cookie_get_name(c) ? soup_cookie_get_name(c) : "";
  out.value = soup_cookie_get_value(c) ? soup_cookie_get_value(c) : "";
  if (const char* d = soup_cookie_get_domain(c)) out.domain = d;
  if (const char* p = soup_cookie_get_path(c)) out.path = p;
  out.secure = soup_cookie_get_secure(c);
  out.http_only = soup_cookie_get_http_only(c);
  // Only whether there is an expiry date is kept, not the date: a cookie that ends with the
  // session gives false.
  out.expires = soup_cookie_get_expires(c) != nullptr;
  return out;
}

class GtkPlatformShell final : public PlatformShell {
 public:
  GtkPlatformShell(PlatformEvents& events, PlatformWindowOptions options)
      : events_(events), options_(std::move(options)) {}

  ~GtkPlatformShell() override {
    // The process ends with the main window; nothing is torn down here on purpose, since GTK may
    // already be gone.
    for (auto& [label, w] : windows_)
      (void)w.release();
    (void)context_.release();
  }

  bool has_window(std::string_view label) const override {
    return windows_.find(label) != windows_.end();
  }

  std::vector<std::string> window_labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_)
      out.push_back(label);
    return out;
  }

  std::expected<void, std::string> create_platform_window(bool shown) override {
    if (has_window(kPlatformLabel)) return {};
    // Made once and used again if the window is ever rebuilt. The cookie calls depend on it, and
    // they first check for a window, which can't exist without it.
    if (!context_) make_context();
    WebKitWebView* view = shell::new_web_view(context_.get(), nullptr, {});
    // Returns before any GTK window is made, so there is nothing to take down.
    if (!view)
      return std::unexpected(std::string("the platform window's web view could not be made"));
    configure(view);
    auto w = std::make_unique<KobWindow>();
    w->owner = this;
    w->label = std::string(kPlatformLabel);
    w->view = view;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(w->window, w->label.c_str());
    gtk_window_set_title(GTK_WINDOW(w->window), kTitle);
    gtk_window_set_default_size(GTK_WINDOW(w->window), kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(view));
    connect_view(*w);
    g_signal_connect(view, "create", G_CALLBACK(on_create), w.get());
    // A close request only hides the window: its session, history and pages stay.
    g_signal_connect(w->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget* win, GdkEvent*, gpointer d) -> gboolean {
                       // Returning TRUE stops GTK's default answer to a close request, which is to
                       // destroy the window. hide() and close() don't emit this signal, so
                       // on_close_request stands for the user's request alone.
                       gtk_widget_hide(win);
                       static_cast<KobWindow*>(d)->owner->events_.on_close_request();
                       return TRUE;
                     }),
                     w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
    webkit_web_view_load_uri(view, "about:blank");
    if (shown) {
      gtk_widget_show_all(w->window);
      gtk_widget_grab_focus(GTK_WIDGET(view));
      gtk_window_present(GTK_WINDOW(w->window));
    } else {
      gtk_widget_show(GTK_WIDGET(view));  // realised with the window when it is shown later
    }
    // The move hands over the pointer and leaves the object where it is, so the label used as key
    // and the address given to the handlers both stay valid.
    windows_.emplace(w->label, std::move(w));
    return {};
  }

  std::expected<void, std::string> navigate(std::string_view label,
                                            const std::string& url) override {
    KobWindow* w = find(label);
    if (!w) return no_window(label);
    // Success means only that the load was started. How it ends is seen later, through the policy
    // and load signals.
    webkit_web_view_load_uri(w->view, url.c_str());
    return {};
  }

  std::expected<void, std::string> show(std::string_view label) override {
    KobWindow* w = find(label);
    if (!w) return no_window(label);
    // Makes the window visible and puts the keyboard in the page; raising it above other windows
    // is left to focus().
    gtk_widget_show_all(w->window);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
  }

  std::expected<void, std::string> hide(std::string_view label) override {
    KobWindow* w = find(label);
    if (!w) return no_window(label);
    gtk_widget_hide(w->window);
    return {};
  }

  std::expected<void, std::string> focus(std::string_view label) override {
    KobWindow* w = find(label);
    if (!w) return no_window(label);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  }

  // A pop-up is really destroyed, and on_destroy erases its entry before this returns, so `w` must
  // not be used afterwards. The platform window is only hidden and keeps its page. An unknown
  // label does nothing.
  void close(std::string_view label) override {
    KobWindow* w = find(label);
    if (!w) return;
    if (w->popup)
      gtk_widget_destroy(w->window);
    else
      gtk_widget_hide(w->window);
  }

  void evaluate(std::string_view label, const std::string& script) override {
    if (KobWindow* w = find(label)) shell::evaluate_script(w->view, script);
  }

  void read_cookies(std::string_view label, CookiesDone done) override {
    // The label only proves that a window exists. The cookies come from the context's one store,
    // so those set in pop-ups are among them.
    if (!find(label)) return done(std::unexpected(std::string(no_window(label).error())));
    // The C callback carries a single pointer, so the function goes on the heap; the callback puts
    // it in a unique_ptr first, which frees it on the error path as well.
    auto* held = new CookiesDone(std::move(done));
    webkit_cookie_manager_get_all_cookies(
        cookie_manager(), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<CookiesDone> done(static_cast<CookiesDone*>(data));
          GError* raw = nullptr;
          GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                     result, &raw);
          // Owns the error, if there is one, so the early return below frees it after its message
          // has been copied.
          GErrorPtr error(raw);
          if (error) return (*done)(std::unexpected(std::string(error->message)));
          std::vector<WebCookie> out;
          for (GList* it = list; it; it = it->next)
            out.push_back(copy_cookie(static_cast<SoupCookie*>(it->data)));
          // Frees both the list and its cookies, which is why they were copied out first.
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          (*done)(std::move(out));
        },
        held);
  }

  void set_cookie(std::string_view label, const SavedCookie& c,
                  std::function<void(bool)> done) override {
    // Answers inside the call and not later, so a caller that counts answers must be ready for one
    // before this returns.
    if (!find(label) || !c.domain) return done(false);
    // The saved domain lost its leading dot; to the web view a domain without one is a host-only
    // cookie, which the platform's subdomains would never see again. The dot goes back, so the
    // cookie is one of the domain, as the platform set it.
    const std::string domain = "." + *c.domain;
    // The -1 gives the cookie no expiry date, so it lasts for the session only. A cookie saved
    // without a path is set for the whole site.
    SoupCookie* cookie = soup_cookie_new(c.name.c_str(), c.value.c_str(), domain.c_str(),
                                         c.path.value_or("/").c_str(), -1);
    if (!cookie) return done(false);
    soup_cookie_set_secure(cookie, c.secure);
    soup_cookie_set_http_only(cookie, c.http_only);
    // Moved only after the last early return, which still needs `done` to report its failure.
    auto* held = new std::function<void(bool)>(std::move(done));
    webkit_cookie_manager_add_cookie(
        cookie_manager(), cookie, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> done(
              static_cast<std::function<void(bool)>*>(data));
          GError* raw = nullptr;
          const bool ok =
              webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw);
          GErrorPtr error(raw);
          (*done)(ok);
        },
        held);
    soup_cookie_free(cookie);  // WebKit copied it
  }

 private:
  // The pointer is borrowed and ends with the window: anything that may destroy the window makes
  // it dangle.
  KobWindow* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  static std::expected<void, std::string> no_window(std::string_view label) {
    return std::unexpected("no window " + std::string(label));
  }

  // Needs context_ to be set; make_context therefore assigns it before calling this for the cookie
  // file.
  WebKitCookieManager* cookie_manager() const {
    return webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(context_.get()));
  }

  void make_context() {
    context_ = shell::new_web_context(options_.data_dir);
    // No custom scheme is registered here and automation is never allowed: pages of this
    // context reach nothing of the program.
    if (options_.data_dir) {
      // Without a data directory no cookie file is set, and the store is not made persistent here.
      const auto file = *options_.data_dir / "cookies.sqlite";
      webkit_cookie_manager_set_persistent_storage(cookie_manager(), file.c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    if (!options_.test_ca_pem.empty()) {
      GError* raw = nullptr;
      // If the text can't be read as a certificate, test_ca_ stays null and connect_view leaves
      // the TLS handler out, just as when none was given.
      test_ca_.reset(g_tls_certificate_new_from_pem(options_.test_ca_pem.c_str(), -1, &raw));
      GErrorPtr error(raw);
    }
  }

  // Called for the platform window's view only. A pop-up's view is made as a related view and
  // shares its parent's settings object, so a change here reaches pop-ups too.
  static void configure(WebKitWebView* view) {
    WebKitSettings* s = webkit_web_view_get_settings(view);
    webkit_settings_set_user_agent(s, std::string(kPlatformUserAgent).c_str());
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    // A script can open a window only in answer to something the user did, such as a click; one
    // that tries on its own gets none.
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  }

  // The signals both kinds of window need. The platform window and the pop-ups each add their own
  // "create" handler, because they treat new windows differently.
  void connect_view(KobWindow& w) {
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer d) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       auto* w = static_cast<KobWindow*>(d);
                       // Read once the load has finished, so after redirects it is the address the
                       // page ended on and not the one first asked for.
                       const char* uri = webkit_web_view_get_uri(view);
                       const std::string url = uri ? uri : "";
                       if (w->popup)
                         w->owner->events_.on_popup_finished(w->label, url);
                       else
                         w->owner->events_.on_page_finished(url);
                     }),
                     &w);
    if (test_ca_)
      g_signal_connect(w.view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), &w);
  }

  // Returning TRUE tells WebKit that the decision has been dealt with here, and FALSE leaves it to
  // WebKit's default. The verdict is given before returning, so no decision is kept for later.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer d) {
    auto* w = static_cast<KobWindow*>(d);
    PlatformEvents& events = w->owner->events_;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Frames and subresources leave here, so a frame may show a page that the main frame would
      // be refused. The events object is asked about each answer for the main frame, including
      // those whose navigation was allowed outright.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(r);
      const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
      const std::string url = uri ? uri : "";
      const bool ok =
          w->popup ? events.on_popup_main_response(w->label, url) : events.on_main_response(url);
      if (ok) return FALSE;  // WebKit's own handling shows it or downloads it
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;  // see "create"
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    const std::string url =
        request_uri(webkit_navigation_policy_decision_get_navigation_action(nav));
    const NavDecision verdict =
        w->popup ? events.on_popup_navigation(w->label, url) : events.on_navigation(url);
    // judge_response is used just like allow at this point. For an unlisted https page the request
    // goes out, and the RESPONSE branch above then ignores it if on_main_response says no.
    if (verdict == NavDecision::refuse) {
      webkit_policy_decision_ignore(decision);
    } else {
      webkit_policy_decision_use(decision);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView* parent, WebKitNavigationAction* action, gpointer d) {
    auto* w = static_cast<KobWindow*>(d);
    GtkPlatformShell* self = w->owner;
    const std::string url = request_uri(action);
    // Null tells WebKit that no window was made, and the opening page carries on. The events
    // object has by then sent the address elsewhere, if it was to go anywhere.
    if (!self->events_.on_new_window(url)) return nullptr;
    // A related view shares the parent's web context, so the pop-up starts with the same cookies.
    // WebKit loads the address into the returned view by itself, so nothing is loaded here.
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(parent));
    if (!view) {
      self->events_.on_popup_failed(url);
      return nullptr;
    }
    auto p = std::make_unique<KobWindow>();
    p->owner = self;
    p->popup = true;
    // The first pop-up of a run is kob-popup-0. The prefix is what close_connect uses to tell
    // pop-ups from the platform window.
    p->label = std::string(kPopupPrefix) + std::to_string(popup_counter.fetch_add(1));
    p->view = view;
    p->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(p->window, p->label.c_str());
    gtk_window_set_title(GTK_WINDOW(p->window), kPopupTitle);
    // This comes to 800 by 683, as 820 * 5 / 6 is rounded down; it holds unless the page asks for
    // a size of its own.
    gtk_window_set_default_size(GTK_WINDOW(p->window), kWidth * 2 / 3, kHeight * 5 / 6);
    gtk_container_add(GTK_CONTAINER(p->window), GTK_WIDGET(view));
    self->connect_view(*p);
    // Pop-ups don't open further pop-ups: the address is passed on and WebKit is told that there
    // is no window.
    g_signal_connect(
        view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* a, gpointer d) -> GtkWidget* {
          static_cast<KobWindow*>(d)->owner->events_.on_popup_new_window(request_uri(a));
          return nullptr;
        }),
        p.get());
    // The window stays unshown until WebKit has the features the page asked for, so it appears at
    // its final size without jumping.
    g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer d) {
                       auto* p = static_cast<KobWindow*>(d);
                       GdkRectangle geometry{};
                       webkit_window_properties_get_geometry(
                           webkit_web_view_get_window_properties(v), &geometry);
                       // Both sides must be given: a request for 500 by 0 keeps the default size.
                       if (geometry.width > 0 && geometry.height > 0)
                         gtk_window_resize(GTK_WINDOW(p->window), geometry.width, geometry.height);
                       // One coordinate above zero is enough: 0 and 50 moves the window to the
                       // left edge, while 0 and 0, the same as no request, leaves the place to the
                       // window manager.
                       if (geometry.x > 0 || geometry.y > 0)
                         gtk_window_move(GTK_WINDOW(p->window), geometry.x, geometry.y);
                       gtk_widget_show_all(p->window);
                     }),
                     p.get());
    g_signal_connect(view, "notify::title",
                     G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer d) {
                       auto* p = static_cast<KobWindow*>(d);
                       const char* title = webkit_web_view_get_title(v);
                       // A page without a title yet keeps the general one set above, so the title
                       // bar is never blank.
                       if (title && *title) gtk_window_set_title(GTK_WINDOW(p->window), title);
                     }),
                     p.get());
    // Sent when the page closes itself by script. Destroying the window runs on_destroy, which
    // does the rest of the clean-up.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                       gtk_widget_destroy(static_cast<KobWindow*>(d)->window);
                     }),
                     p.get());
    g_signal_connect(p->window, "destroy", G_CALLBACK(on_destroy), p.get());
    self->windows_.emplace(p->label, std::move(p));
    return GTK_WIDGET(view);
  }

  // The one place where an entry leaves the map, whatever destroyed the window. The label and the
  // kind are copied first, because erasing frees `w`.
  static void on_destroy(GtkWidget*, gpointer d) {
    auto* w = static_cast<KobWindow*>(d);
    GtkPlatformShell* self = w->owner;
    const std::string label = w->label;
    const bool popup = w->popup;
    // The view can outlive its window for a moment, and a late signal would hand its handler the
    // freed KobWindow.
    if (w->view) g_signal_handlers_disconnect_by_data(w->view, w);
    self->windows_.erase(label);  // `w` is gone from here on
    // Told last, so that the handler already finds the window gone from has_window and
    // window_labels. The platform window's end is not reported.
    if (popup) self->events_.on_popup_destroyed(label);
  }

  // Test builds: a page served with a certificate of the test's own authority loads again once
  // that certificate is allowed for its host.
  static gboolean on_tls_error(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* cert,
                               GTlsCertificateFlags, gpointer d) {
    auto* w = static_cast<KobWindow*>(d);
    GtkPlatformShell* self = w->owner;
    GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
    if (!uri) return FALSE;
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    g_uri_unref(uri);
    // The identity makes the check cover the host name as well as the signature, so a certificate
    // for another host fails even if the test authority issued it.
    GPtr<GSocketConnectable> identity(g_network_address_new(host.c_str(), 443));
    // Zero means that no problem was found. With anything else, FALSE leaves WebKit to show its
    // own error, and no exception is made.
    if (g_tls_certificate_verify(cert, identity.get(), self->test_ca_.get()) != 0) return FALSE;
    webkit_web_context_allow_tls_certificate_for_host(self->context_.get(), cert, host.c_str());
    // The exception has to be in place before the reload, or the same error would come straight
    // back. It covers this certificate on this host and nothing more.
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
  }

  // Held by reference, so the events object must outlive the shell and its windows.
  PlatformEvents& events_;
  PlatformWindowOptions options_;
  GPtr<WebKitWebContext> context_;
  GPtr<GTlsCertificate> test_ca_;
  // std::less<> lets find take a string_view without building a string for each look-up.
  std::map<std::string, std::unique_ptr<KobWindow>, std::less<>> windows_;
};

}  // namespace

// Makes no window and no web context yet; both wait for the first create_platform_window.
std::unique_ptr<PlatformShell> gtk_platform_shell(PlatformEvents& events,
                                                  PlatformWindowOptions options) {
  return std::make_unique<GtkPlatformShell>(events, std::move(options));
}

}  // namespace larkspur::kob
