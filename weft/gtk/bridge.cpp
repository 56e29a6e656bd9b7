// The bridge from page script to native commands.
//
// Only the top frame of a web view may call: the message handler lives in a
// script world of its own that page script cannot enter, and only the top
// frame gets the world's relay script. The page's own world talks to the relay
// through DOM events on its document, which frames of another origin cannot
// reach. The calling page's URL is read by the relay from the document itself
// and must equal the calling web view's current URL, so a call made while the
// view moves to another page is refused instead of borrowing that page's
// grants.
#include <string_view>

#include "app_state.h"
#include "weft/command.h"

namespace weft::detail {

namespace {

constexpr const char* bridge_world = "weft";
constexpr const char* bridge_handler = "ipc";

// Runs in the bridge's world, top frame only.
// Runs in the bridge's world, top frame only. Web views opened by a page share
// their opener's scripts and message handler, so each view tells its relay who
// it is (weft_view_name) as its document commits; calls made before that wait.
constexpr const char* relay_script = R"js((() => {
  const ipc = window.webkit.messageHandlers.ipc;
  const waiting = [];
  window.__weftViewKnown = () => { for (const send of waiting.splice(0)) send(); };
  document.addEventListener('weft:invoke', (event) => {
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (call === null || typeof call !== 'object') return;
    const answer = (ok, value) => document.dispatchEvent(new CustomEvent('weft:answer', {
      detail: JSON.stringify({ id: call.id, ok, value }) }));
    const send = () => ipc.postMessage(JSON.stringify({
        cmd: String(call.cmd), args: call.args ?? {}, href: location.href, view: window.__weftView }))
      .then((reply) => answer(true, JSON.parse(reply)),
            (error) => answer(false, String(error && error.message !== undefined ? error.message : error)));
    window.__weftView === undefined ? waiting.push(send) : send();
  });
})();)js";

// Runs in the page's world, top frame only: window.__WEFT__.invoke(command, args) -> Promise.
constexpr const char* page_api_script = R"js((() => {
  const pending = new Map();
  let next = 1;
  document.addEventListener('weft:answer', (event) => {
    let answer;
    try { answer = JSON.parse(event.detail); } catch (_) { return; }
    const settle = pending.get(answer.id);
    if (!settle) return;
    pending.delete(answer.id);
    answer.ok ? settle.resolve(answer.value) : settle.reject(answer.value);
  });
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('weft:invoke', { detail: JSON.stringify({ id, cmd, args }) }));
  });
  Object.defineProperty(window, '__WEFT__', { value: Object.freeze({ invoke }), enumerable: false });
})();)js";

// `world` null: the page's own world.
void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script = world ? webkit_user_script_new_for_world(source, frames, time, world, nullptr, nullptr)
                                   : webkit_user_script_new(source, frames, time, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

Json parse_message(JSCValue* value) {
  if (!jsc_value_is_string(value)) return nullptr;
  char* text = jsc_value_to_string(value);
  Json message = Json::parse(text, nullptr, false);
  g_free(text);
  return message.is_object() ? message : Json(nullptr);
}

void reply(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const Json& value) {
  if (ok) {
    JSCValue* text = jsc_value_new_string(context, to_json_text(value).c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
  } else {
    webkit_script_message_reply_return_error_message(reply,
                                                     value.is_string() ? value.get_ref<const std::string&>().c_str()
                                                                       : to_json_text(value).c_str());
  }
}

// Answers the page exactly once, on the main thread, whenever the command settles.
CommandCall::Settle make_settle(const std::shared_ptr<AppState>& app, WebKitScriptMessageReply* message_reply,
                                JSCContext* context) {
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(message_reply),
                                                 webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> held_context(JSC_CONTEXT(g_object_ref(context)), g_object_unref);
  std::weak_ptr<AppState> weak_app = app;
  return [held, held_context, weak_app](bool ok, const Json& value) {
    auto send = [held, held_context, ok, value] { reply(held.get(), held_context.get(), ok, value); };
    if (on_main_thread()) return send();
    if (auto app = weak_app.lock()) (void)post_to_event_loop(app_of(app), send);
  };
}

void route_command(const std::shared_ptr<AppState>& app, const std::shared_ptr<WindowHandle>& handle,
                   const std::string& key, const std::string& href, Json args, CommandCall::Settle settle) {
  auto url = parse_url(href);
  if (!url) return settle(false, "Command " + key + " not allowed by ACL");

  const CallOrigin origin{url->scheme() == local_asset_scheme, url.value(), handle->label, handle->label};
  const std::string not_found = "Command " + key + " not found";
  const AccessControl& access = *app->access_control;
  if (access.requires_check(key)) {
    if (auto allowed = access.check(key, origin); !allowed) {
      // A name that no manifest knows reaches nothing either way: say so.
      const bool unknown_app_command = !key.starts_with("plugin:") && !access.is_app_command(key);
      return settle(false, unknown_app_command ? not_found : allowed.error().message);
    }
  }
  // The framework's own commands are not served here; the application's go to its handler.
  if (key.starts_with("plugin:") || !app->builder.command_handler) return settle(false, not_found);
  CommandCall call(app_of(app), key, std::move(args), Webview(handle), std::move(settle));
  if (!app->builder.command_handler(call)) call.reject(not_found);
}

// The web view that sent a message: the one its relay names, while that view
// still shows the calling document's URL.
std::shared_ptr<WindowHandle> calling_webview(const AppState& app, const Json& message) {
  const Json view = message.value("view", Json());
  if (!view.is_string()) return nullptr;
  const auto found = app.windows.find(view.get_ref<const std::string&>());
  if (found == app.windows.end() || !found->second->alive) return nullptr;
  const char* uri = webkit_web_view_get_uri(found->second->webview);
  if (!uri || message["href"] != uri) return nullptr;
  return found->second;
}

// Tells the view's relay, in the bridge's world, which view it serves.
void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const std::string script = "window.__weftView = " + to_json_text(static_cast<WindowHandle*>(data)->label) +
                             "; window.__weftViewKnown?.()";
  webkit_web_view_evaluate_javascript(webview, script.c_str(), -1, bridge_world, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                    gpointer data) {
  auto app = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  JSCContext* context = jsc_value_get_context(value);
  const Json message = parse_message(value);
  if (!app || !message.is_object() || !message.value("cmd", Json()).is_string() ||
      !message.value("href", Json()).is_string()) {
    reply(message_reply, context, false, "invalid command message");
    return TRUE;
  }
  const std::string key = message["cmd"];
  const std::string href = message["href"];
  const auto caller = calling_webview(*app, message);
  if (!caller) {
    reply(message_reply, context, false, "Command " + key + " not allowed by ACL");
    return TRUE;
  }
  route_command(app, caller, key, href, message.value("args", Json::object()), make_settle(app, message_reply, context));
  return TRUE;
}

}  // namespace

void attach_bridge(WindowHandle* handle) {
  g_signal_connect(handle->webview, "load-changed", G_CALLBACK(on_load_changed), handle);
}

void install_bridge(WebKitUserContentManager* manager, WindowHandle* handle) {
  // The manager may outlive the window that made it (pop-ups share it): it holds the application, weakly.
  g_signal_connect_data(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                        new std::weak_ptr<AppState>(handle->app),
                        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<AppState>*>(data); },
                        GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_handler, bridge_world);
  add_script(manager, relay_script, bridge_world);
  add_script(manager, page_api_script, nullptr);
}

}  // namespace weft::detail
