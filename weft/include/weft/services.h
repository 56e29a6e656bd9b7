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

// Native message dialogs.
class DialogService : public Service {
 public:
  static constexpr std::string_view service_name = "dialog";
  std::string_view name() const override { return service_name; }
  std::string page_script() const override;
};

struct NotificationPayload {
  std::string id;
  std::string title;
  std::string body;
  std::map<std::string, Json> extra;
};

// The user's response to a shown notification: "tap" for a click on it,
// otherwise the key of the action chosen. The payload is the one that was shown.
struct NotificationAction {
  std::string action_id;
  std::optional<NotificationPayload> payload;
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
// Hands the notification to the server and returns without waiting for the user.
// Fails when there is no session bus or no notification server on it.
Result<void> show_notification(NotificationService& service, NotificationPayload payload);
void add_notification_listener(NotificationService& service, std::function<void(const NotificationAction&)> listener);

// The URLs the application was opened with, at launch and later.
class DeepLinkService : public Service {
 public:
  static constexpr std::string_view service_name = "deep-link";
  std::string_view name() const override { return service_name; }
};

// Shows the number on the launcher entry of the window's application, or no
// badge for none. Fails when the window is gone or the session bus is unreachable.
Result<void> set_dock_badge(const Window& window, std::optional<std::int64_t> count);
// The same for the application with this identifier: broadcasts the launcher
// entry's update on the session bus, for whichever dock or panel listens.
Result<void> update_launcher_entry(const std::string& application_id, std::optional<std::int64_t> count);

}  // namespace weft
