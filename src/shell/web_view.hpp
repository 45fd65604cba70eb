#pragma once
// Web contexts and web views. Main thread only: every object made here is made, used and
// released on the main loop.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/gobject_ptr.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace larkspur::shell {

// A web context whose website data (local storage, caches) lives under `data_dir`; in memory
// only when there is none.
GPtr<WebKitWebContext> new_web_context(const std::optional<std::filesystem::path>& data_dir);

struct WebViewOptions {
  bool automation = false;  // driven by WebKitWebDriver; console messages also go to stdout
};

// A web view of `context` with `content`'s scripts and handlers. The reference is floating: the
// window the view is put in owns it. Scripts can't open windows and there are no developer tools.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content,
                            WebViewOptions options);

// Runs `script` in the view's page and ignores its result.
void evaluate_script(WebKitWebView* view, const std::string& script);
// The same, calling `done` (when given) on the main loop once the page has run it or failed to.
void evaluate_script(WebKitWebView* view, const std::string& script, std::function<void()> done);

}  // namespace larkspur::shell
