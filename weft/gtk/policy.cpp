// Hands the web engine's decisions (navigation, new windows, camera and
// microphone) to the window's handlers.
#include "app_state.h"

namespace weft::detail {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* handle = static_cast<WindowHandle*>(data);
  // Navigation actions cover sub-frames as well as the main frame. A new-window
  // action is left to the engine, which then asks "create": that request goes
  // to the window-open handler alone.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !handle->settings.on_navigation) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto url = parse_url(uri ? uri : "");
  if (!url) return FALSE;  // let a navigation that cannot be parsed proceed
  if (handle->settings.on_navigation(url.value())) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView* webview, WebKitNavigationAction* action, gpointer data) {
  auto* handle = static_cast<WindowHandle*>(data);
  if (!handle->settings.on_new_window) return nullptr;  // opens nothing
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto url = parse_url(uri ? uri : "");
  if (!url) return nullptr;

  // The engine hands the request's features to the new web view only after this
  // answer; the new window applies them itself (set_up_window_open_answer). The
  // new view must be related to the requesting one, which stands for its configuration.
  const WindowOpenRequest request{std::move(url).value(), std::nullopt, std::nullopt,
                                  reinterpret_cast<NativeWebview>(webview),
                                  reinterpret_cast<NativeWebviewConfig>(webview)};
  const WindowOpenDecision decision = handle->settings.on_new_window(request);
  if (decision.kind != WindowOpenDecision::Kind::create || !decision.window) return nullptr;
  auto created = decision.window->handle();
  return created->alive ? GTK_WIDGET(created->webview) : nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* handle = static_cast<WindowHandle*>(data);
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || !handle->settings.on_media_capture) return FALSE;
  auto app = handle->app.lock();
  if (!app) return FALSE;
  const auto found = app->windows.find(handle->label);
  if (found == app->windows.end()) return FALSE;

  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  std::vector<MediaKind> kinds;
  if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(MediaKind::camera);
  if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(MediaKind::microphone);
  // One answer per kind of device; any refusal refuses the request, any prompt lets the engine ask.
  MediaCaptureDecision combined = MediaCaptureDecision::grant;
  for (MediaKind kind : kinds) {
    const MediaCaptureDecision answer = handle->settings.on_media_capture(Webview(found->second), kind);
    if (answer == MediaCaptureDecision::deny) combined = MediaCaptureDecision::deny;
    if (answer == MediaCaptureDecision::prompt && combined == MediaCaptureDecision::grant) {
      combined = MediaCaptureDecision::prompt;
    }
  }
  if (combined == MediaCaptureDecision::prompt) return FALSE;
  if (combined == MediaCaptureDecision::grant) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void connect_policy_handlers(const std::shared_ptr<WindowHandle>& handle) {
  g_signal_connect(handle->webview, "decide-policy", G_CALLBACK(on_decide_policy), handle.get());
  g_signal_connect(handle->webview, "create", G_CALLBACK(on_create), handle.get());
  g_signal_connect(handle->webview, "permission-request", G_CALLBACK(on_permission_request), handle.get());
}

}  // namespace weft::detail
