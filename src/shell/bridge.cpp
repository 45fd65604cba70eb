#include "shell/bridge.hpp"

#include <memory>

#include <webkit2/webkit2.h>

#include "context/config.hpp"
#include "shell/channel_queue.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_thread_handle.hpp"

namespace larkspur::shell {

using ipc::Json;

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
  const own = "@ORIGIN@";
  window.addEventListener("message", (event) => {
    if (event.source !== window || location.origin !== own) return;
    const d = event.data;
    if (!d || d.larkspur !== "call" || typeof d.id !== "number" || typeof d.cmd !== "string") return;
    const answer = (ok, value) => window.postMessage(
        ok ? { larkspur: "answer", id: d.id, ok: true, value }
           : { larkspur: "answer", id: d.id, ok: false, error: value }, own);
    // The answer comes as JSON text: the engine's own conversion of a reply value does not keep
    // the order of an object's members, and the page must see them as the program wrote them.
    handler.postMessage({ cmd: d.cmd, args: d.args == null ? {} : d.args }).then(
        (text) => { const r = JSON.parse(text); answer(r.ok, r.ok ? r.value : r.error); },
        (e) => answer(false, String((e && e.message) || e)));
  });
})();)JS";

using ReplyPtr = GHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// The reply of one call and the JavaScript context its value is made in (the context of the
// incoming message; the program never creates one of its own).
struct PendingReply {
  ReplyPtr reply;
  GPtr<JSCContext> js;
};

}  // namespace

struct Bridge::Incoming {
  Json message;
  std::shared_ptr<PendingReply> pending;
};

Bridge::Bridge(BridgeSite site) : site_(std::move(site)) {}

void Bridge::set_invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
}

void Bridge::install(WebKitUserContentManager* content) {
  g_signal_connect(
      content, "script-message-with-reply-received::larkspur",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer data) -> gboolean {
        auto* self = static_cast<Bridge*>(data);
        // The answer and its delivery share the reply. Whichever lets go last may be a worker (a
        // task holds its answer until the task ends), so the release always goes to the main
        // loop: a reply or a JavaScript context let go on another thread corrupts the engine.
        auto pending = share_released_on_main(
            std::make_unique<PendingReply>(PendingReply{
                ReplyPtr(webkit_script_message_reply_ref(reply)),
                GPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))))}),
            self->site_.post, self->main_thread_);
        GChars text(jsc_value_to_json(value, 0));
        Json message = text ? Json::parse(text.get(), nullptr, false) : Json();
        self->receive(Incoming{std::move(message), std::move(pending)});
        return TRUE;
      }),
      this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         kBridgeWorld);
  std::string source = kBridgeScript;
  source.replace(source.find("@ORIGIN@"), 8, context::app_origin());
  GHandle<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

void Bridge::receive(Incoming incoming) {
  ipc::Answer answer = [this, pending = std::move(incoming.pending)](ipc::CommandResult r) {
    auto deliver = [this, pending, r = std::move(r)]() {
      site_.before_answer();
      Json out = r ? Json{{"ok", true}, {"value", *r}} : Json{{"ok", false}, {"error", r.error()}};
      GPtr<JSCValue> v(jsc_value_new_string(pending->js.get(), safe_dump(out).c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), v.get());
    };
    if (std::this_thread::get_id() == main_thread_) {
      deliver();
    } else {
      site_.post(std::move(deliver));
    }
  };

  const Json& message = incoming.message;
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return answer(std::unexpected(Json("malformed call")));
  const std::string uri = site_.page_uri();
  ipc::Call call{
      .command = message["cmd"].get<std::string>(),
      .args = message.contains("args") ? message["args"] : Json::object(),
      .window_label = std::string(context::app_config().window.label),
      .own_page = !uri.empty() && context::is_app_page_uri(uri),
      .channels = site_.channels(),
  };
  if (!invoke_) return answer(std::unexpected(Json("Command " + call.command + " not found")));
  invoke_(std::move(call), std::move(answer));
}

}  // namespace larkspur::shell
