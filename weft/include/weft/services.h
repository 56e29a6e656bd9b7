// The platform services that an application registers by name, and the
// application's launcher badge.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "weft/app.h"
#include "weft/json.h"
#include "weft/result.h"
#include "weft/window.h"

namespace weft {

namespace detail {
struct NotificationState;
}

// Opens URLs with the system's default handler for their scheme.
class OpenerService : public Service {
 public:
  static constexpr std::string_view service_name = "opener";
  std::string_view name() const override { return service_name; }
  std::string page_script() const override;
};

// Hands `url` to the system's default handler for its scheme (a browser for
// "https", the mail program for "mailto", ...). Finding and starting the
// handler may take a while and may involve the session bus, so it happens on a
// worker thread of the service's own, in the order asked, and the call returns
// at once. Fails only when the URL has no scheme; a URL that no handler takes
// is dropped.
Result<void> open_in_browser(OpenerService& service, const std::string& url);

// Native message dialogs.
class DialogService : public Service {
 public:
  static constexpr std::string_view service_name = "dialog";
  std::string_view name() const override { return service_name; }
  std::string page_script() const override;
  Result<void> setup(const App& app, const Json& settings) override;

  // The application whose event loop creates the dialogs; empty before setup.
  const std::weak_ptr<detail::AppState>& app() const { return app_; }

 private:
  std::weak_ptr<detail::AppState> app_;
};

enum class MessageKind { info, warning };

// The service's single OK button.
struct OkButton {};
// Two labelled buttons; the first is the default one.
struct TwoButtons {
  std::string first;
  std::string second;
};
using MessageButtons = std::variant<OkButton, TwoButtons>;

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = OkButton{};
  // The dialog is modal to this window; without one it stands alone.
  std::optional<NativeWindow> parent;
  // Told whether the first button was pressed (false for any other way out),
  // on a thread of the service's own that waits for the answer.
  std::function<void(bool first_button_pressed)> on_answer;
};

// Creates the dialog on the main thread and returns without waiting for the
// user. Fails when the service is not set up or the event loop has ended.
Result<void> show_message_dialog(DialogService& service, MessageDialog dialog);

struct NotificationPayload {
  std::string id;
  std::string title;
  std::string body;
  std::map<std::string, Json> extra;
};

// The user's response to a shown notification: "tap" for a click on it,
// otherwise the key of the action chosen. The payload is the one that was shown.
// The activation token, when the server sent one with the action, is the
// desktop's permission to bring a window forward for it (Wayland desktops
// require one); while the listeners run, focus_window() uses it.
struct NotificationAction {
  std::string action_id;
  std::optional<NotificationPayload> payload;
  std::optional<std::string> activation_token;
};

// Native notifications and the user's responses to them, through the desktop's
// notification server on the session bus. Responses reach the listeners on the
// main thread (the default main context).
class NotificationService : public Service {
 public:
  static constexpr std::string_view service_name = "notification";

  // Takes the product name and the application identifier from the application in setup().
  NotificationService();
  // For use without an application: the name shown as the sender, and the
  // identifier whose desktop entry the server may use for the icon.
  NotificationService(std::string app_name, std::string application_id);

  std::string_view name() const override { return service_name; }
  std::string page_script() const override;
  Result<void> setup(const App& app, const Json& settings) override;

  const std::shared_ptr<detail::NotificationState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::NotificationState> state_;
};

// A payload with a fresh random identifier and nothing else set.
NotificationPayload new_notification(NotificationService& service);
// Hands the notification to the server and returns at once, waiting neither
// for the session bus nor for the user. When the server reads bodies as markup,
// the body's "&", "<" and ">" are escaped so that it shows as written. Whether
// it was shown reaches `on_shown` later, in the default main context: a failure
// when there is no session bus, no notification server or no answer from it.
void show_notification(NotificationService& service, NotificationPayload payload,
                       std::function<void(Result<void>)> on_shown = {});
void add_notification_listener(NotificationService& service, std::function<void(const NotificationAction&)> listener);

namespace detail {
struct DeepLinkState;
}

// The URLs the application was opened with, at launch and later. Its settings,
// {"desktop": {"schemes": ["..."]}}, name the URL schemes that are deep links;
// URLs of other schemes are ignored. The links of the first launch are kept for
// get_launch_deep_links; links that reach the running application later (a
// second launch hands its URLs over on the session bus and exits) are emitted
// as the application event "deep-link://new-url", whose payload is a JSON
// array of the URL texts.
class DeepLinkService : public Service {
 public:
  static constexpr std::string_view service_name = "deep-link";
  static constexpr std::string_view new_url_event = "deep-link://new-url";

  DeepLinkService();
  std::string_view name() const override { return service_name; }
  // Refuses settings of another form.
  Result<void> setup(const App& app, const Json& settings) override;

  const std::shared_ptr<detail::DeepLinkState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::DeepLinkState> state_;
};

// The deep links the application was launched with, or nothing when it was
// launched without any. Fails when the service is not set up.
Result<std::optional<std::vector<Url>>> get_launch_deep_links(DeepLinkService& service);

// Shows the number on the launcher entry of the window's application, or no
// badge for none. Fails when the window is gone. The dock hears at most one
// update a frame: counts set sooner after the last update are sent as one,
// the latest, when the frame's time is up.
Result<void> set_dock_badge(const Window& window, std::optional<std::int64_t> count);
// The same for the application with this identifier: broadcasts the launcher
// entry's update on the session bus, for whichever dock or panel listens. The
// update is queued in order without waiting for the bus (from the default main
// context once the bus is reached) and dropped when the bus cannot be reached.
void update_launcher_entry(const std::string& application_id, std::optional<std::int64_t> count);

}  // namespace weft
