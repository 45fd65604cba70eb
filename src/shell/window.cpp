/*
 * Wraps a GTK window around one web view and keeps the two pointers in step with GTK. The page's
 * close request destroys the window, and the window's destroy signal clears window_ and view_,
 * after which show(), present() and request_attention() do nothing. Most signal handlers receive
 * the bare AppWindow pointer, so the object must stay alive and in place as long as its window.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gobject_ptr.hpp"

namespace larkspur::shell {

using Json = nlohmann::json;

AppWindow::AppWindow(GtkApplication* app, const WindowSpec& spec, WebKitWebView* view)
    : label_(spec.label), view_(view) {
  window_ = gtk_application_window_new(app);
  gtk_widget_set_name(window_, spec.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
  if (!spec.icon_name.empty())
    gtk_window_set_icon_name(GTK_WINDOW(window_), spec.icon_name.c_str());
  // Only the minimum size is flagged as set, so GTK ignores the other, zeroed fields.
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // Adding the view sinks its floating reference, which makes the window its owner.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                     auto* self = static_cast<AppWindow*>(d);
                     // Destroying the window runs the handler below, which nulls window_; a later
                     // close request then finds nothing to destroy.
                     if (self->window_) gtk_widget_destroy(self->window_);
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* self = static_cast<AppWindow*>(d);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget* win, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_set_urgency_hint(GTK_WINDOW(win), FALSE);
                     // FALSE lets GTK go on with its own focus handling.
                     return FALSE;
                   }),
                   nullptr);
}

GtkWindow* AppWindow::gtk_window() const {
  return window_ ? GTK_WINDOW(window_) : nullptr;
}

void AppWindow::show() {
  if (!window_) return;
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void AppWindow::present() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void AppWindow::request_attention(bool critical) {
  if (!window_) return;
  if (critical) gtk_window_present(GTK_WINDOW(window_));
  gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
}

void AppWindow::catch_file_drops(std::function<void(Json)> on_event) {
  // Stored before the handlers are connected, because they call it without checking that it is
  // set; `on_event` must not be empty.
  on_drop_ = std::move(on_event);
  // WebKit's own drop target would open a dropped file as a page.
  auto unset = +[](GtkWidget* widget, gpointer) { gtk_drag_dest_unset(widget); };
  unset(GTK_WIDGET(view_), nullptr);
  // Repeated whenever the view is realized, so that a drop target set up by then goes too.
  g_signal_connect(view_, "realize", G_CALLBACK(unset), nullptr);
  // With GTK_DEST_DEFAULT_ALL GTK itself answers the drag, asks for the data and finishes the
  // drop; the handlers only report.
  gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(window_);
  g_signal_connect(
      window_, "drag-motion",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer d) -> gboolean {
        static_cast<AppWindow*>(d)->on_drop_(Json{{"type", "over"}});
        return FALSE;
      }),
      this);
  // GTK also emits this signal just before a drop, so a drop reaches the callback as "over",
  // "leave", "drop".
  g_signal_connect(window_, "drag-leave",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer d) {
                     static_cast<AppWindow*>(d)->on_drop_(Json{{"type", "leave"}});
                   }),
                   this);
  g_signal_connect(
      window_, "drag-data-received",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                     gpointer d) {
        Json paths = Json::array();
        if (gchar** uris = gtk_selection_data_get_uris(data)) {
          for (gchar** u = uris; *u; ++u) {
            // A URI that isn't a local file gives null and is skipped; escapes are decoded, so
            // "a%20b.txt" arrives as "a b.txt".
            if (GChars path{g_filename_from_uri(*u, nullptr, nullptr)}) paths.push_back(path.get());
          }
          g_strfreev(uris);
        }
        // A drop without a single local file sends no "drop" event.
        if (!paths.empty())
          static_cast<AppWindow*>(d)->on_drop_(Json{{"type", "drop"}, {"paths", paths}});
      }),
      this);
}

}  // namespace larkspur::shell
