/*
 * Builds GTK file choosers and message boxes, shows them without blocking, and passes the user's
 * answer to a callback. Since the show functions return before there is an answer, each callback
 * is moved to the heap, travels as the signal's user data, and is freed by the response handler
 * that runs it. Both file dialogs share one response path and differ in the function that reads
 * their result. Notifications go through the application object instead.
 */
#include "shell/dialogs.hpp"

#include <filesystem>
#include <memory>

#include <gtk/gtk.h>

#include "shell/gobject_ptr.hpp"

namespace larkspur::shell {

namespace {

// GTK hands over both the list and its strings, so each name is copied, then freed, and the list
// nodes go last.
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
      // Glob patterns are case-sensitive, so each ASCII letter becomes a two-character set: "mp3"
      // gives "*.[mM][pP]3" and matches "A.MP3" too. Digits and non-ASCII bytes have equal lower
      // and upper forms here and are added unchanged.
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

// Runs `done` with what the chooser answered, once, and releases the chooser.
template <class Result>
void on_chooser_response(GtkFileChooserNative* chooser, std::function<void(Result)> done,
                         Result (*read)(GtkFileChooser*, gint response)) {
  // The signal handler must be a plain C function pointer, so its lambda can capture nothing; what
  // it needs travels in this struct.
  struct Held {
    std::function<void(Result)> done;
    Result (*read)(GtkFileChooser*, gint);
  };
  auto* held = new Held{std::move(done), read};
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     // Takes ownership back from the signal data, so the struct is freed when the
                     // handler returns, even on a cancel. The handler may therefore run only once
                     // per chooser.
                     std::unique_ptr<Held> held(static_cast<Held*>(data));
                     // The result is read while the chooser is still alive, then the chooser is
                     // released, and the callback runs last with a result that no longer depends
                     // on it.
                     Result result = held->read(GTK_FILE_CHOOSER(dialog), response);
                     g_object_unref(dialog);
                     held->done(std::move(result));
                   }),
                   held);
  // Returns without waiting for the user. The reference from creating the chooser is kept until
  // the response handler drops it; releasing it here would end the dialog early.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, OpenDialog d,
                      std::function<void(std::vector<std::string>)> done) {
  const auto action =
      d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      d.title.empty() ? nullptr : d.title.c_str(), parent, action, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), d.multiple);
  add_filters(GTK_FILE_CHOOSER(chooser), d.filters);
  // Here the default path is taken whole as the folder to start in, unlike in the save dialog,
  // which splits it into folder and name.
  if (!d.default_path.empty())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), d.default_path.c_str());
  on_chooser_response<std::vector<std::string>>(
      chooser, std::move(done), +[](GtkFileChooser* c, gint response) {
        // Any response but accept, such as cancelling or closing the dialog, becomes an empty
        // list.
        return response == GTK_RESPONSE_ACCEPT ? chooser_paths(c) : std::vector<std::string>{};
      });
}

void show_save_dialog(GtkWindow* parent, SaveDialog d,
                      std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(d.title.empty() ? nullptr : d.title.c_str(), parent,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  add_filters(GTK_FILE_CHOOSER(chooser), d.filters);
  if (!d.default_path.empty()) {
    const std::filesystem::path p(d.default_path);
    // "/tmp/a.txt" opens in /tmp with the name a.txt; "a.txt" sets the name alone, and
    // "docs/a.txt" does too, because a relative folder is not used.
    if (p.has_parent_path() && p.is_absolute())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), p.parent_path().c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), p.filename().c_str());
  }
  on_chooser_response<std::optional<std::string>>(
      chooser, std::move(done), +[](GtkFileChooser* c, gint response) {
        std::optional<std::string> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          auto paths = chooser_paths(c);
          // Multiple selection is never turned on for this chooser, so the first path is the whole
          // answer.
          if (!paths.empty()) chosen = paths.front();
        }
        return chosen;
      });
}

void show_message_dialog(GtkWindow* parent, MessageDialog d, std::function<void(bool)> done) {
  const GtkMessageType type = d.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                              : d.kind == MessageKind::error ? GTK_MESSAGE_ERROR
                                                             : GTK_MESSAGE_INFO;
  // The message goes in as an argument of "%s", not as the format itself, so a percent sign in it,
  // as in "50% done", is shown literally.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      d.yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", d.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  auto* held = new std::function<void(bool)>(std::move(done));
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> cb(
                         static_cast<std::function<void(bool)>*>(data));
                     // The dialog is destroyed before the callback runs, so it is already gone if
                     // the callback opens another. Closing the window without a button sends a
                     // different response and so answers false, even for a dialog with only OK.
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                     (*cb)(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
                   }),
                   held);
  gtk_widget_show(dialog);
}

void send_notification(GApplication* app, const std::string& title, const std::string& body) {
  // Without a session bus the application never registered, and GLib has nowhere to send it.
  if (!g_application_get_is_registered(app)) return;
  GPtr<GNotification> n(g_notification_new(title.c_str()));
  if (!body.empty()) g_notification_set_body(n.get(), body.c_str());
  // With a null id, a later notification does not replace this one.
  g_application_send_notification(app, nullptr, n.get());
}

}  // namespace larkspur::shell
