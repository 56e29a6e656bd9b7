/*
 * Assembles the application from its services, command handler, menu and setup hook, then builds
 * the generated application context on a thread with an 8 MiB stack and hands builder and context
 * to build_and_run. The thread must be joined before the run, since the context is moved out of
 * its result. Every failure ends in weft::fatal, and so does any return from build_and_run, so
 * run_app never returns.
 */
#include "lib.h"

#include <cstdio>
#include <cstdlib>

#include "app_menu.h"
#include "context/app_context.h"
#include "page_commands.h"
#include "setup.h"
#include "weft/app.h"
#include "weft/fatal.h"
#include "weft/services.h"
#include "weft/thread.h"

namespace wexo {

namespace {

// The context is built on a thread of its own so that its construction never
// depends on how much of the main thread's stack is left.
constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;

}  // namespace

weft::AppContext build_app_context_thread(weft::AssetTable assets) { return context::build_app_context(assets); }

void run_app() {
  weft::AppBuilder builder = weft::new_app_builder();
  weft::register_plugin(builder, std::make_shared<weft::OpenerService>());
  weft::register_plugin(builder, std::make_shared<weft::DialogService>());
  weft::register_plugin(builder, std::make_shared<weft::NotificationService>());
  weft::set_command_handler(builder, dispatch_command);
  weft::register_plugin(builder, std::make_shared<weft::DeepLinkService>());
  weft::set_menu_builder(builder, build_menu);
  weft::add_menu_event_listener(builder, handle_menu_event);
  weft::set_setup_hook(builder, setup_app);

  auto thread = weft::spawn_thread<weft::AppContext>(
      [assets = context::embedded_assets()] { return build_app_context_thread(assets); },
      {context_thread_stack_size, "app-context-gen"});
  if (!thread) weft::fatal("unable to create thread with 8MiB stack: " + thread.error().message);

  auto joined = thread.value().join();
  if (!joined) weft::fatal(joined.error().message);
  // A join that succeeds yet carries no context means the body did not finish producing one; that
  // is fatal too.
  if (!joined.value()) weft::fatal("the generated application context panicked during its creation");

  const weft::Error error = weft::build_and_run(std::move(builder), std::move(*joined.value()));
  weft::fatal("error while running Wexo desktop: " + error.message);
}

}  // namespace wexo
