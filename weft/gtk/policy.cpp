// Hands the web engine's decisions (navigation, new windows, camera and
// microphone) to the window's handlers, and refuses every other permission.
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

// The window's answer for these kinds of device: one answer per kind, any
// refusal refuses, any prompt leaves it to the engine. No handler, no kinds, no window: refused.
MediaCaptureDecision decide_media(WindowHandle* handle, const std::vector<MediaKind>& kinds) {
  if (!handle->settings.on_media_capture || kinds.empty()) return MediaCaptureDecision::deny;
  auto app = handle->app.lock();
  if (!app) return MediaCaptureDecision::deny;
  const auto found = app->windows.find(handle->label);
  if (found == app->windows.end()) return MediaCaptureDecision::deny;
  MediaCaptureDecision combined = MediaCaptureDecision::grant;
  for (MediaKind kind : kinds) {
    const MediaCaptureDecision answer = handle->settings.on_media_capture(Webview(found->second), kind);
    if (answer == MediaCaptureDecision::deny) combined = MediaCaptureDecision::deny;
    if (answer == MediaCaptureDecision::prompt && combined == MediaCaptureDecision::grant) {
      combined = MediaCaptureDecision::prompt;
    }
  }
  return combined;
}

// Camera and microphone go to the window's handler, and so do the devices'
// names (enumerateDevices), which follow its answer for both kinds. Every
// other request is refused: screen capture, location, notifications, pointer
// lock (which the engine would grant on its own), clipboard, storage access,
// media keys and any kind the engine adds later.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* handle = static_cast<WindowHandle*>(data);
  MediaCaptureDecision decision = MediaCaptureDecision::deny;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    std::vector<MediaKind> kinds;
    if (!webkit_user_media_permission_is_for_display_device(media)) {
      if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(MediaKind::camera);
      if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(MediaKind::microphone);
    }
    decision = decide_media(handle, kinds);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    decision = decide_media(handle, {MediaKind::camera, MediaKind::microphone});
  }
  switch (decision) {
    case MediaCaptureDecision::grant:
      webkit_permission_request_allow(request);
      return TRUE;
    case MediaCaptureDecision::deny:
      webkit_permission_request_deny(request);
      return TRUE;
    case MediaCaptureDecision::prompt:
      return FALSE;  // the engine's own way with camera and microphone: it refuses
  }
  return FALSE;
}

}  // namespace

void connect_policy_handlers(const std::shared_ptr<WindowHandle>& handle) {
  g_signal_connect(handle->webview, "decide-policy", G_CALLBACK(on_decide_policy), handle.get());
  g_signal_connect(handle->webview, "create", G_CALLBACK(on_create), handle.get());
  g_signal_connect(handle->webview, "permission-request", G_CALLBACK(on_permission_request), handle.get());
}

}  // namespace weft::detail
