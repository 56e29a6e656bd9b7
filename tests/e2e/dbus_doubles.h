// In-process peers on the session bus that speak the desktop's real protocols:
// a notification server and a recorder of launcher-entry updates. Each has a
// private bus connection served by a main loop on a thread of its own, so it
// answers while the test thread is busy or blocked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// One Notify call, as the server received it.
struct Notified {
  std::uint32_t id = 0;  // the id the server answered with
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label ...
  std::map<std::string, std::string> hints;  // strings as they are, other values in GVariant text form
  std::int32_t expire_timeout = 0;
};

// Owns org.freedesktop.Notifications for its lifetime and answers
// GetCapabilities with `capabilities`. The constructor throws
// std::runtime_error when the bus is unreachable or the name already has an owner.
class NotificationServerDouble {
 public:
  explicit NotificationServerDouble(std::vector<std::string> capabilities = {"actions", "body"});
  ~NotificationServerDouble();
  NotificationServerDouble(const NotificationServerDouble&) = delete;
  NotificationServerDouble& operator=(const NotificationServerDouble&) = delete;

  std::vector<Notified> notifications() const;
  bool wait_for_notifications(std::size_t count, std::chrono::milliseconds limit) const;

  // What the server sends when the user picks an action (the key "default" for a
  // click on the notification), preceded by ActivationToken when there is a
  // token, or when the notification closes (reason 1 expired, 2 dismissed, 3
  // closed by a call, 4 other). Broadcast from the name's owner.
  void invoke_action(std::uint32_t id, const std::string& key,
                     const std::optional<std::string>& activation_token = std::nullopt);
  void close(std::uint32_t id, std::uint32_t reason);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One Update signal of the launcher-entry protocol.
struct LauncherEntryUpdate {
  std::string object_path;
  std::string app_uri;
  std::optional<std::int64_t> count;       // when "count" was there as an int64
  std::optional<bool> count_visible;       // when "count-visible" was there as a boolean
};

// Records every com.canonical.Unity.LauncherEntry Update signal on the bus, from
// the moment its constructor returns. Throws std::runtime_error when the bus is unreachable.
class LauncherEntryRecorder {
 public:
  LauncherEntryRecorder();
  ~LauncherEntryRecorder();
  LauncherEntryRecorder(const LauncherEntryRecorder&) = delete;
  LauncherEntryRecorder& operator=(const LauncherEntryRecorder&) = delete;

  std::vector<LauncherEntryUpdate> updates() const;
  bool wait_for_updates(std::size_t count, std::chrono::milliseconds limit) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Stops the session bus daemon (SIGSTOP) for its lifetime, as a daemon that
// hangs: connections stay open, and every peer's messages wait unanswered.
// The destructor lets it go on (SIGCONT). Throws std::runtime_error when the
// daemon cannot be found or stopped.
class SessionBusPause {
 public:
  SessionBusPause();
  ~SessionBusPause();
  SessionBusPause(const SessionBusPause&) = delete;
  SessionBusPause& operator=(const SessionBusPause&) = delete;

 private:
  pid_t daemon_ = -1;
};

// Ends the session bus daemon, as when the desktop session's bus goes away:
// every peer's connection closes. Throws std::runtime_error when the daemon
// cannot be found or ended.
void end_session_bus();

}  // namespace e2e
