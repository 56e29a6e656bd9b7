// The application: a builder with services and hooks, the main-thread event
// loop, and requests that other threads post to it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "weft/acl.h"
#include "weft/context.h"
#include "weft/json.h"
#include "weft/menu.h"
#include "weft/result.h"

namespace weft {

namespace detail {
struct AppState;
}

class CommandCall;

// A handle of the running application; cheap to copy, usable from any thread.
class App {
 public:
  explicit App(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}
  const std::shared_ptr<detail::AppState>& state() const { return state_; }

  const AppContext& context() const;

 private:
  std::shared_ptr<detail::AppState> state_;
};

// A platform service registered by name; its page script is added to every page.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  virtual std::string page_script() const { return {}; }
  // Called once while the application is built, with the service's entry of the
  // configuration's plugin settings (null when there is none).
  virtual Result<void> setup(const App& app, const Json& settings) {
    (void)app;
    (void)settings;
    return success();
  }
};

using CommandHandler = std::function<bool(CommandCall& call)>;
using MenuBuilder = std::function<Result<Menu>(const App& app)>;
using MenuEventListener = std::function<void(const App& app, const std::string& item_id)>;
using SetupHook = std::function<Result<void>(const App& app)>;

class AppBuilder {
 public:
  std::vector<std::shared_ptr<Service>> services;
  CommandHandler command_handler;
  MenuBuilder menu_builder;
  std::vector<MenuEventListener> menu_event_listeners;
  SetupHook setup_hook;
};

AppBuilder new_app_builder();
void register_plugin(AppBuilder& builder, std::shared_ptr<Service> service);
void set_command_handler(AppBuilder& builder, CommandHandler handler);
void set_menu_builder(AppBuilder& builder, MenuBuilder menu_builder);
void add_menu_event_listener(AppBuilder& builder, MenuEventListener listener);
void set_setup_hook(AppBuilder& builder, SetupHook hook);

// Builds the application, builds its menu, runs the event loop on the calling
// (main) thread and calls the setup hook once when the application is ready.
// When the application quits it ends the process with the loop's exit status;
// it returns only an error, when the application cannot be built (there is no
// display to open, for one: GTK's reason is the error's text). A setup hook
// that fails ends the process with "Failed to setup app: {}".
Error build_and_run(AppBuilder builder, AppContext context);

// The registered service of type T (looked up by T's name); stops the program
// when there is none.
std::shared_ptr<Service> find_service(const App& app, std::string_view name);
template <class T>
T& plugin_state(const App& app) {
  return static_cast<T&>(*find_service(app, T::service_name));
}

// Adds a capability to the grants that every command call from page script is
// checked against, for the rest of the process. A capability that does not
// resolve (a permission that no manifest holds, a pattern that is not valid)
// stops the program.
void grant_capability(const App& app, const CapabilityGrant& capability);

// Runs the task on the main thread: at once when called there, otherwise soon.
// Fails only when the event loop has ended.
Result<void> post_to_event_loop(const App& app, std::function<void()> task);
bool on_main_thread();

// Called on the main thread whenever the running application is launched again
// with nothing for it to open (no deep links), as when the user starts it from
// the launcher once more: the usual answer is to bring its main window forward.
// While it runs, focus_window() carries that launch's activation token.
void add_reopen_listener(const App& app, std::function<void()> listener);

// Application events: a name and a JSON text payload, delivered on the main thread.
void listen_event(const App& app, std::string name, std::function<void(const std::string& payload)> handler);
void emit_event(const App& app, const std::string& name, const std::string& payload);

}  // namespace weft
