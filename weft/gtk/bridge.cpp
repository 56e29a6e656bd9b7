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
//
// A call travels as text (see weft/command_message.h): the page's script
// writes "{id}\n{name as JSON}\n{arguments as JSON}"; the relay reads the id
// and the name, leaves the arguments as they are (or out, when name and
// arguments are over the size limit) and posts the header line with the
// caller, then the arguments. The permission check needs only the header; the
// arguments are read after it. Every answer is the JSON text [true, value] or
// [false, error text], which the relay hands back as "{id}\n{answer}"; so
// texts keep every character, NUL included.
#include <string_view>

#include "app_state.h"
#include "weft/command.h"
#include "weft/command_message.h"

namespace weft::detail {

namespace {

constexpr const char* bridge_world = "weft";
constexpr const char* bridge_handler = "ipc";

// Runs in the bridge's world, top frame only. Web views opened by a page share
// their opener's scripts and message handler, so each view tells its relay who
// it is (weft_view_name) as its document commits; calls made before that wait.
// Page script cannot reach this world's globals, so the relay may use them.
constexpr std::string_view relay_script_text = R"js((() => {
  const ipc = window.webkit.messageHandlers.ipc;
  const limit = MAX_SIZE;
  const waiting = [];
  window.__weftViewKnown = () => { for (const send of waiting.splice(0)) send(); };
  const answer = (id, text) => document.dispatchEvent(new CustomEvent('weft:answer', { detail: id + '\n' + text }));
  document.addEventListener('weft:invoke', (event) => {
    const call = event.detail;
    if (typeof call !== 'string') return;
    const idEnd = call.indexOf('\n');
    const nameEnd = idEnd < 0 ? -1 : call.indexOf('\n', idEnd + 1);
    if (nameEnd < 0) return;
    const id = call.slice(0, idEnd);
    let name;
    try { name = JSON.parse(call.slice(idEnd + 1, nameEnd)); } catch (_) { return; }
    if (typeof name !== 'string') return;
    // Counted in UTF-16 code units, never more than the UTF-8 bytes that the limit counts.
    const size = name.length + call.length - nameEnd - 1;
    const send = () => {
      const header = { cmd: name, href: location.href, view: window.__weftView };
      if (size > limit) {
        // Over the limit: the arguments stay here; the permission check still decides first.
        header.size = size;
        if (name.length > limit) delete header.cmd;
      }
      ipc.postMessage(JSON.stringify(header) + '\n' + (size > limit ? '' : call.slice(nameEnd + 1)))
        .then((reply) => answer(id, reply),
              (error) => answer(id, JSON.stringify([false, String(error && error.message !== undefined ? error.message : error)])));
    };
    window.__weftView === undefined ? waiting.push(send) : send();
  });
})();)js";

// Runs in the page's world, top frame only: window.__WEFT__.invoke(command, args) -> Promise.
// Everything it uses is taken before any page script runs, so a page that
// replaces JSON, Promise, CustomEvent or EventTarget's methods still gets its
// answers.
constexpr const char* page_api_script = R"js((() => {
  const { parse, stringify } = JSON;
  const PromiseOf = Promise;
  const Event = CustomEvent;
  const text = String;
  const uncurry = Function.prototype.call.bind.bind(Function.prototype.call);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const doc = document;
  const pending = { __proto__: null };  // id -> [resolve, reject]
  let next = 1;
  listen(doc, 'weft:answer', (event) => {
    const detail = detailOf(event);
    if (typeof detail !== 'string') return;
    const split = indexOf(detail, '\n');
    const id = slice(detail, 0, split);
    const settle = pending[id];
    if (settle === undefined) return;
    delete pending[id];
    let answer;
    try { answer = parse(slice(detail, split + 1)); } catch (_) { answer = null; }
    if (answer === null || typeof answer !== 'object') return settle[1]('invalid answer');
    answer[0] === true ? settle[0](answer[1]) : settle[1](answer[1]);
  });
  const invoke = (cmd, args = {}) => new PromiseOf((resolve, reject) => {
    const id = next++;
    const argsText = stringify(args ?? {});
    const detail = id + '\n' + stringify(text(cmd)) + '\n' + (argsText === undefined ? '{}' : argsText);
    pending[id] = [resolve, reject];
    dispatch(doc, new Event('weft:invoke', { __proto__: null, detail }));
  });
  Object.defineProperty(window, '__WEFT__', { value: Object.freeze({ invoke }), enumerable: false });
})();)js";

std::string relay_script() {
  std::string script(relay_script_text);
  const std::string_view placeholder = "MAX_SIZE";
  script.replace(script.find(placeholder), placeholder.size(), std::to_string(max_command_message_size));
  return script;
}

// `world` null: the page's own world.
void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script = world ? webkit_user_script_new_for_world(source, frames, time, world, nullptr, nullptr)
                                   : webkit_user_script_new(source, frames, time, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The answer's text, [true, value] or [false, error text]: as JSON, it carries
// every character of the error text, NUL included.
void reply(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const Json& value) {
  std::string text = ok ? "[true," : "[false,";
  text += to_json_text(ok || value.is_string() ? value : Json(to_json_text(value)));
  text += ']';
  JSCValue* answer = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

// Answers the page exactly once, on the main thread, whenever the command settles.
CommandCall::Settle make_settle(const std::shared_ptr<AppState>& app, WebKitScriptMessageReply* message_reply,
                                JSCContext* context) {
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(message_reply),
                                                 webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> held_context(JSC_CONTEXT(g_object_ref(context)), g_object_unref);
  std::weak_ptr<AppState> weak_app = app;
  return [held, held_context, weak_app](bool ok, const Json& value) {
    if (on_main_thread()) return reply(held.get(), held_context.get(), ok, value);
    auto send = [held, held_context, ok, value] { reply(held.get(), held_context.get(), ok, value); };
    if (auto app = weak_app.lock()) (void)post_to_event_loop(app_of(app), send);
  };
}

std::string refused_by_acl(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

// Where calls from the view's current page come from. The URL is parsed when
// the page's URL changes, not on every call.
const CallOrigin& caller_origin(WindowHandle& handle, const std::string& uri) {
  if (!handle.caller || handle.caller_uri != uri) {
    auto url = parse_url(uri);
    const bool local = url && url->scheme() == local_asset_scheme;
    handle.caller = CallOrigin{local, url ? std::optional<Url>(std::move(url).value()) : std::nullopt, handle.label,
                               handle.label};
    handle.caller_uri = uri;
  }
  return *handle.caller;
}

// The permission check comes first, on the name and the caller alone; then
// the size; only then are the arguments read.
void route_command(const std::shared_ptr<AppState>& app, const std::shared_ptr<WindowHandle>& handle,
                   const CommandMessage& message, JSCContext* context, WebKitScriptMessageReply* message_reply) {
  const std::string& key = *message.command;
  const CallOrigin& origin = caller_origin(*handle, message.href);
  if (!origin.url) return reply(message_reply, context, false, refused_by_acl(key));

  const AccessControl& access = *app->access_control;
  const auto not_found = [&] { return "Command " + key + " not found"; };
  if (access.requires_check(key)) {
    if (auto allowed = access.check(key, origin); !allowed) {
      // A name that no manifest knows reaches nothing either way: say so.
      const bool unknown_app_command = !key.starts_with("plugin:") && !access.is_app_command(key);
      return reply(message_reply, context, false, unknown_app_command ? not_found() : allowed.error().message);
    }
  }
  if (message.oversized) return reply(message_reply, context, false, oversized_command_error(message.command));
  // The framework's own commands are not served here; the application's go to its handler.
  if (key.starts_with("plugin:") || !app->builder.command_handler) {
    return reply(message_reply, context, false, not_found());
  }
  auto args = parse_page_json(message.arguments);
  if (!args) return reply(message_reply, context, false, std::string(invalid_command_message));
  if (args->is_null()) *args = Json::object();

  CommandCall call(app_of(app), key, std::move(args).value(), Webview(handle),
                   make_settle(app, message_reply, context));
  if (!app->builder.command_handler(call)) call.reject(not_found());
}

// The web view that sent a message: the one its relay names, while that view
// still shows the calling document's URL.
std::shared_ptr<WindowHandle> calling_webview(const AppState& app, const CommandMessage& message) {
  const auto found = app.windows.find(message.view);
  if (found == app.windows.end() || !found->second->alive) return nullptr;
  const char* uri = webkit_web_view_get_uri(found->second->webview);
  if (!uri || message.href != uri) return nullptr;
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
  if (!app || !jsc_value_is_string(value)) {
    reply(message_reply, context, false, std::string(invalid_command_message));
    return TRUE;
  }
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), g_free);
  const auto message = read_command_message(text.get());
  if (!message) {
    reply(message_reply, context, false, message.error().message);
  } else if (!message->command) {
    reply(message_reply, context, false, oversized_command_error(std::nullopt));
  } else if (const auto caller = calling_webview(*app, *message); !caller) {
    reply(message_reply, context, false, refused_by_acl(*message->command));
  } else {
    route_command(app, caller, *message, context, message_reply);
  }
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
  add_script(manager, relay_script().c_str(), bridge_world);
  add_script(manager, page_api_script, nullptr);
}

}  // namespace weft::detail
