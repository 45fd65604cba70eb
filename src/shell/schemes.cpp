/*
 * Answers page requests for the program's own URI schemes. A scheme and its responder sit together
 * in one table entry, and WebKit gets the address of that entry as callback data. A request is
 * read into a PageRequest, passed to the responder and turned into a WebKit response, all within
 * the same callback. Add schemes before register_on(): one added later does not reach a context
 * that was registered earlier.
 */
#include "shell/schemes.hpp"

#include <cstdio>

#include <webkit2/webkit2.h>

#include "context/config.hpp"
#include "shell/gobject_ptr.hpp"

namespace larkspur::shell {

namespace {

void finish_response(WebKitURISchemeRequest* request, const context::HttpResponse& r) {
  // g_bytes_new copies the body, so WebKit can go on reading the stream after r is gone.
  GHandle<GBytes, g_bytes_unref> bytes(g_bytes_new(r.body.data(), r.body.size()));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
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

PageRequest read_request(WebKitURISchemeRequest* request) {
  PageRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(request);
  r.path = webkit_uri_scheme_request_get_path(request);
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) r.method = m;
  if (GHandle<GUri, g_uri_unref> parsed{g_uri_parse(r.uri.c_str(), G_URI_FLAGS_NONE, nullptr)}) {
    if (const char* host = g_uri_get_host(parsed.get())) r.host = host;
  }
  return r;
}

}  // namespace

void SchemeTable::add(std::string scheme, SchemeResponder responder) {
  entries_.push_back(std::make_unique<Entry>(Entry{std::move(scheme), std::move(responder)}));
}

void SchemeTable::register_on(WebKitWebContext* context) const {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& entry : entries_) {
    webkit_web_context_register_uri_scheme(
        context, entry->scheme.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer data) {
          const auto* e = static_cast<const Entry*>(data);
          context::HttpResponse response;
          // An exception must not unwind into WebKit's C frames, and the request still has to be
          // finished, so the page gets a 500 instead.
          try {
            response = e->responder(read_request(request));
          } catch (const std::exception& ex) {
            std::fprintf(stderr, "larkspur: scheme responder threw: %s\n", ex.what());
            response = {500, "Internal Server Error", "text/plain; charset=utf-8", {}, "error"};
          }
          finish_response(request, response);
        },
        const_cast<Entry*>(entry.get()), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, entry->scheme.c_str());
    if (entry->scheme == context::kAppScheme)
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, entry->scheme.c_str());
  }
}

}  // namespace larkspur::shell
