// The baseline of the shell benchmark: a bare GTK + WebKit window that loads the same front end
// from the build's ui-dist folder, with nothing of ours in between.
//   larkspur-bench-bare <ui-dist> [--burst N]
// Prints "mark" when the page reports its first start-up step; with --burst, then sends N
// messages of the program's own form ([channel, message] pairs) in as few scripts as its size
// limit allows, and prints "burst <ms>" when the page has counted them all.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

std::string dist;
long burst = 0;
WebKitWebView* view = nullptr;
std::chrono::steady_clock::time_point burst_start;

const char* content_type(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = dist + webkit_uri_scheme_request_get_path(request);
  std::ifstream in(path, std::ios::binary);
  std::string body{std::istreambuf_iterator<char>(in), {}};
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, body.size());
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const std::string message = text ? text : "";
  g_free(text);
  if (message == "mark") {
    std::printf("mark\n");
    std::fflush(stdout);
    if (burst == 0) return;
    burst_start = std::chrono::steady_clock::now();
    constexpr std::size_t kScriptBytes = 256 * 1024;
    std::string script;
    auto send = [&] {
      script += "])";
      webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
      script.clear();
    };
    for (long i = 0; i < burst; ++i) {
      script += script.empty() ? "window.__recv([" : ",";
      script += "[1,{\"payload\":\"abcdefghij\",\"seq\":" + std::to_string(i) + "}]";
      if (script.size() >= kScriptBytes) send();
    }
    if (!script.empty()) send();
  } else if (message == "done") {
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - burst_start)
            .count();
    std::printf("burst %.1f\n", ms);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: larkspur-bench-bare <ui-dist> [--burst N]\n");
    return 2;
  }
  dist = argv[1];
  if (argc >= 4 && std::string(argv[2]) == "--burst") burst = std::atol(argv[3]);
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  // Like any app scheme: a secure origin, so the page's own window messages carry it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  const std::string script =
      "addEventListener('message', (e) => { if (e.data && e.data.cmd === 'launch_mark') "
      "webkit.messageHandlers.bench.postMessage('mark'); });"
      "let seen = 0; window.__recv = (batch) => { for (const [c] of batch) if (c === 1) ++seen; "
      "if (seen === " +
      std::to_string(burst) + ") webkit.messageHandlers.bench.postMessage('done'); };";
  WebKitUserScript* user =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user);
  webkit_user_script_unref(user);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
