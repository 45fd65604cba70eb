#pragma once
// A top-level window of the program holding one web view, known by its label. Main thread only.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace larkspur::shell {

struct WindowSpec {
  std::string label;  // also the widget name, so tools find the window by it
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string icon_name;
};

class AppWindow {
 public:
  // Puts `view` (a new web view with a floating reference) into a new window of `app`. The
  // window owns the view; when the page asks to close, the window is destroyed. Not shown yet.
  AppWindow(GtkApplication* app, const WindowSpec& spec, WebKitWebView* view);
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  const std::string& label() const { return label_; }
  // Both null once the window was destroyed.
  GtkWindow* gtk_window() const;
  WebKitWebView* view() const { return view_; }

  void show();
  // Shows the window and brings it forward.
  void present();
  // Marks the window as wanting attention until it is focused; `critical` also brings it forward.
  void request_attention(bool critical);

  // Files dropped on the window reach `on_event` as {"type": "over"|"leave"} and {"type": "drop",
  // "paths": [...]} with real paths. The web view stops being a drop target, so a dropped file
  // never replaces the page.
  void catch_file_drops(std::function<void(nlohmann::json)> on_event);

 private:
  std::string label_;
  GtkWidget* window_ = nullptr;  // owned by the application until destroyed
  WebKitWebView* view_ = nullptr;
  std::function<void(nlohmann::json)> on_drop_;
};

}  // namespace larkspur::shell
