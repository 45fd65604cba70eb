/*
 * Sets up WebKit contexts and views and runs scripts in the pages they show. A context is made
 * first, since a view takes its context and content manager at construction and can't change them
 * later; its settings are adjusted afterwards. Both script runners return before the script has
 * finished, and the one with a callback learns of the end through WebKit's asynchronous result.
 */
#include "shell/web_view.hpp"

#include <memory>

#include <webkit2/webkit2.h>

namespace larkspur::shell {

GPtr<WebKitWebContext> new_web_context(const std::optional<std::filesystem::path>& data_dir) {
  GPtr<WebKitWebsiteDataManager> data;
  if (data_dir) {
    // The joined paths are temporaries that live to the end of this statement, so their c_str()
    // pointers stay valid for the call.
    data.reset(webkit_website_data_manager_new("base-data-directory", (*data_dir / "data").c_str(),
                                               "base-cache-directory",
                                               (*data_dir / "cache").c_str(), nullptr));
  } else {
    data.reset(webkit_website_data_manager_new_ephemeral());
  }
  return GPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content,
                            WebViewOptions options) {
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (options.automation)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  return view;
}

void evaluate_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void evaluate_script(WebKitWebView* view, const std::string& script, std::function<void()> done) {
  if (!done) {
    evaluate_script(view, script);
    return;
  }
  // WebKit's callback carries only a pointer and runs after this function has returned, so the
  // function object moves to the heap; the callback takes ownership back.
  auto* pending = new std::function<void()>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        // Finishing yields either a value or an error; both are released, and `done` runs either
        // way.
        if (JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
          g_object_unref(value);
        g_clear_error(&error);
        (*done)();
      },
      pending);
}

}  // namespace larkspur::shell
