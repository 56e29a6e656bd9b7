// The page scripts that the platform services bring to every page, frames
// included. They reach their services through the top frame's command bridge
// (window.__WEFT__), so the permission check decides whether they achieve
// anything; in frames, which have no bridge, their calls are refused.
#pragma once

namespace weft::service_scripts {

// New-window link clicks to http, https, mailto and tel URLs open through the opener.
extern const char* const opener;
// window.alert and window.confirm show native message dialogs.
extern const char* const dialog;
// window.Notification shows native notifications.
extern const char* const notification;

}  // namespace weft::service_scripts
