#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "session_bus.h"
#include "weft/fatal.h"

namespace weft {

namespace {

std::thread::id main_thread_id;
std::weak_ptr<detail::AppState> running_app;

struct PostedTask {
  std::function<void()> task;
};

gboolean run_posted_task(gpointer data) {
  static_cast<PostedTask*>(data)->task();
  return G_SOURCE_REMOVE;
}

void free_posted_task(gpointer data) { delete static_cast<PostedTask*>(data); }

// The application object: GTK's, with what a desktop program needs around
// start-up and later launches.
struct WeftApplication {
  GtkApplication parent_instance;
};
struct WeftApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(WeftApplication, weft_application, GTK_TYPE_APPLICATION)

GApplicationClass* base_application_class() {
  return G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION));
}

// GTK's own wording of the failure, naming the display it could not open.
std::string no_display_error() {
  const char* name = g_getenv("WAYLAND_DISPLAY");
  if (!name) name = g_getenv("DISPLAY");
  return std::string("cannot open display: ") + (name ? name : "");
}

// Without a display GTK's start-up would end the process on its own: the
// failure becomes the application's build error instead, reported like every
// other, and only the base application starts (and later shuts down).
void weft_application_startup(GApplication* application) {
  if (gtk_init_check()) {
    G_APPLICATION_CLASS(weft_application_parent_class)->startup(application);
    return;
  }
  if (auto state = running_app.lock()) state->build_error = no_display_error();
  base_application_class()->startup(application);
  g_application_quit(application);
}

void weft_application_shutdown(GApplication* application) {
  if (!gdk_display_get_default()) return base_application_class()->shutdown(application);
  G_APPLICATION_CLASS(weft_application_parent_class)->shutdown(application);
}

// A later launch's activation token (a Wayland launcher's, or the X11 startup
// id) holds while its activation or its URIs are handled.
void weft_application_before_emit(GApplication* application, GVariant* platform_data) {
  G_APPLICATION_CLASS(weft_application_parent_class)->before_emit(application, platform_data);
  const auto state = running_app.lock();
  if (!state) return;
  const gchar* token = nullptr;
  if (!g_variant_lookup(platform_data, "activation-token", "&s", &token)) {
    g_variant_lookup(platform_data, "desktop-startup-id", "&s", &token);
  }
  state->activation_token = token && *token ? std::optional<std::string>(token) : std::nullopt;
}

void weft_application_after_emit(GApplication* application, GVariant* platform_data) {
  if (const auto state = running_app.lock()) state->activation_token.reset();
  G_APPLICATION_CLASS(weft_application_parent_class)->after_emit(application, platform_data);
}

// A variable of the environment the process was started with. The web
// engine's library removes DESKTOP_STARTUP_ID from the environment as it loads,
// so the launcher's token is read from the process's initial environment.
std::optional<std::string> launch_environment_value(std::string_view name) {
  std::ifstream environment("/proc/self/environ", std::ios::binary);
  std::string entry;
  while (std::getline(environment, entry, '\0')) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// In a later launch, which hands over to the running one without opening a
// display: the token its launcher gave it (a Wayland activation token, or the
// X11 startup id) goes along.
void weft_application_add_platform_data(GApplication* application, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(weft_application_parent_class)->add_platform_data(application, builder);
  for (const auto& [variable, key] : {std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"},
                                      std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"}}) {
    const auto token = launch_environment_value(variable);
    if (token && !token->empty() && g_utf8_validate(token->c_str(), -1, nullptr)) {
      g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(token->c_str()));
    }
  }
}

void weft_application_class_init(WeftApplicationClass* klass) {
  GApplicationClass* application = G_APPLICATION_CLASS(klass);
  application->startup = weft_application_startup;
  application->shutdown = weft_application_shutdown;
  application->before_emit = weft_application_before_emit;
  application->after_emit = weft_application_after_emit;
  application->add_platform_data = weft_application_add_platform_data;
}

void weft_application_init(WeftApplication*) {}

void on_startup(GApplication* application, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<detail::AppState>*>(data);
  if (!state->build_error.empty()) return;
  if (GDBusConnection* bus = g_application_get_dbus_connection(application)) detail::outlive_session_bus(bus);
  const App app = detail::app_of(state);

  for (const auto& service : state->builder.services) {
    const auto settings = state->context.settings.plugin_settings.find(std::string(service->name()));
    const Json& entry = settings == state->context.settings.plugin_settings.end() ? Json() : settings->second;
    if (auto ready = service->setup(app, entry); !ready) {
      state->build_error = std::string(service->name()) + ": " + ready.error().message;
      g_application_quit(G_APPLICATION(state->gtk_app));
      return;
    }
  }

  detail::give_windows_the_application_icon(state->context);
  detail::network_session(*state);
  detail::register_asset_scheme(state);

  auto menu = state->builder.menu_builder ? state->builder.menu_builder(app) : default_menu(app);
  if (!menu) {
    state->build_error = menu.error().message;
    g_application_quit(G_APPLICATION(state->gtk_app));
    return;
  }
  detail::install_menu(state, menu.value());
}

// The application is ready once it was started with or without URIs: the
// setup hook runs once, whichever of "activate" and "open" comes first.
void run_setup_once(GApplication* application, const std::shared_ptr<detail::AppState>& state) {
  if (state->setup_done || !state->build_error.empty()) return;
  state->setup_done = true;
  // GtkApplication quits when its last window closes; until setup has made one it must be held.
  g_application_hold(application);
  prepare_assets(state->context.assets);
  if (state->builder.setup_hook) {
    if (auto ready = state->builder.setup_hook(detail::app_of(state)); !ready) {
      fatal("Failed to setup app: " + ready.error().message);
    }
  }
  g_application_release(application);
}

// A later launch with nothing to open: the running application is asked to come forward.
void reopen(const std::shared_ptr<detail::AppState>& state) {
  for (const auto& listener : state->reopen_listeners) listener();
}

void on_activate(GApplication* application, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<detail::AppState>*>(data);
  if (state->setup_done) return reopen(state);
  run_setup_once(application, state);
}

// URIs from this process's own command line, or handed over by a later launch.
void on_open(GApplication* application, GFile** files, gint count, gchar*, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<detail::AppState>*>(data);
  if (!state->build_error.empty()) return;
  std::vector<std::string> uris;
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    uris.emplace_back(uri);
    g_free(uri);
  }
  const bool at_launch = !state->setup_done;
  bool taken = false;
  for (const auto& listener : state->open_listeners) taken = listener(uris, at_launch) || taken;
  if (!at_launch && !taken) return reopen(state);
  run_setup_once(application, state);
}

// The process's arguments are read back (the program's entry takes none):
// GApplication hands them as URIs to the first instance, or over the session
// bus to a running one. After "--" none is taken for one of GApplication's own
// options, so an argument never changes how the application runs. The program
// name stays first; it names the windows' class.
std::vector<std::string> command_line_arguments(const std::string& program_name) {
  std::vector<std::string> arguments{program_name};
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  bool first = true;
  while (std::getline(cmdline, argument, '\0')) {
    if (!first) {
      if (arguments.size() == 1) arguments.emplace_back("--");
      arguments.push_back(argument);
    }
    first = false;
  }
  return arguments;
}

}  // namespace

namespace detail {

App app_of(const std::shared_ptr<AppState>& state) { return App(state); }

}  // namespace detail

const AppContext& App::context() const { return state_->context; }

AppBuilder new_app_builder() { return AppBuilder{}; }

void register_plugin(AppBuilder& builder, std::shared_ptr<Service> service) {
  builder.services.push_back(std::move(service));
}

void set_command_handler(AppBuilder& builder, CommandHandler handler) { builder.command_handler = std::move(handler); }
void set_menu_builder(AppBuilder& builder, MenuBuilder menu_builder) { builder.menu_builder = std::move(menu_builder); }
void add_menu_event_listener(AppBuilder& builder, MenuEventListener listener) {
  builder.menu_event_listeners.push_back(std::move(listener));
}
void set_setup_hook(AppBuilder& builder, SetupHook hook) { builder.setup_hook = std::move(hook); }

Error build_and_run(AppBuilder builder, AppContext context) {
  main_thread_id = std::this_thread::get_id();
  auto state = std::make_shared<detail::AppState>();
  state->builder = std::move(builder);
  state->context = std::move(context);
  AppContext& taken = state->context;
  state->access_control =
      std::make_unique<AccessControl>(std::move(taken.manifests), std::move(taken.command_grants),
                                      std::move(taken.denied_commands), std::move(taken.scopes), taken.has_app_manifest);
  running_app = state;
  state->rendering = detail::choose_rendering_path();

  const std::string& id = state->context.settings.bundle_identifier;
  if (!g_application_id_is_valid(id.c_str())) return Error{"invalid application identifier " + id};
  state->gtk_app = GTK_APPLICATION(g_object_new(weft_application_get_type(), "application-id", id.c_str(), "flags",
                                                G_APPLICATION_HANDLES_OPEN, nullptr));

  auto* held = new std::shared_ptr<detail::AppState>(state);
  g_signal_connect(state->gtk_app, "startup", G_CALLBACK(on_startup), held);
  g_signal_connect(state->gtk_app, "activate", G_CALLBACK(on_activate), held);
  g_signal_connect(state->gtk_app, "open", G_CALLBACK(on_open), held);

  state->loop_running = true;
  // The program name becomes the windows' class, by which desktops match them to the launcher.
  g_set_prgname(state->context.package.package_name.c_str());
  std::vector<std::string> arguments = command_line_arguments(state->context.package.package_name);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(state->gtk_app), static_cast<int>(arguments.size()), argv.data());
  state->loop_running = false;
  if (!state->build_error.empty()) return Error{state->build_error};

  // Detached background threads may still run: end the process without
  // running static destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

std::shared_ptr<Service> find_service(const App& app, std::string_view name) {
  for (const auto& service : app.state()->builder.services) {
    if (service->name() == name) return service;
  }
  fatal("state not managed for service " + std::string(name));
}

void grant_capability(const App& app, const CapabilityGrant& capability) {
  if (auto granted = app.state()->access_control->grant_capability(capability); !granted) {
    fatal(granted.error().message);
  }
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

Result<void> post_to_event_loop(const App& app, std::function<void()> task) {
  if (!app.state()->loop_running) return Error{"the event loop is not running"};
  if (on_main_thread()) {
    task();
    return success();
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted_task, new PostedTask{std::move(task)},
                             free_posted_task);
  return success();
}

void add_reopen_listener(const App& app, std::function<void()> listener) {
  auto state = app.state();
  post_to_event_loop(app, [state, listener = std::move(listener)]() mutable {
    state->reopen_listeners.push_back(std::move(listener));
  }).ok();
}

void listen_event(const App& app, std::string name, std::function<void(const std::string&)> handler) {
  auto state = app.state();
  post_to_event_loop(app, [state, name = std::move(name), handler = std::move(handler)]() mutable {
    state->event_listeners.emplace(std::move(name), std::move(handler));
  }).ok();
}

void emit_event(const App& app, const std::string& name, const std::string& payload) {
  auto state = app.state();
  post_to_event_loop(app, [state, name, payload] {
    auto [first, last] = state->event_listeners.equal_range(name);
    for (auto it = first; it != last; ++it) it->second(payload);
  }).ok();
}

}  // namespace weft
