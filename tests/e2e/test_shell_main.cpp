// The test build of the shell: the production shell with two differences that
// point it at the local stand-in server. Its flavors document is the file named
// by WEXO_TEST_FLAVORS (read once at start), and it accepts the stand-in's
// self-signed certificate for "localhost" and "127.0.0.1" besides the system's authorities.
// Its web views also offer the engine's simulated camera and microphone, as the
// test machines have none, and keep their website data in a private profile:
// the folder named by WEXO_TEST_PROFILE (so a test can relaunch the shell on the
// same profile), or else a fresh one in the session's runtime folder, for this run only.
// It tells when setup began, the first time setup reads the flavor, with the line
// "wexo-test: setup began at <ns>" on standard error (the system's monotonic clock),
// so tests measure "after setup" durations from the program's own event.
// With WEXO_TEST_FAIL=context or =menu, building the application context or the
// menu fails, so tests can follow start-up's failure paths (see CMakeLists.txt).
// With WEXO_TEST_MAIN_LOOP_PROBE set, it reports on standard error how promptly
// its main loop runs (see watch_main_loop).
#include <glib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "app_menu.h"
#include "context/app_context.h"
#include "lib.h"
#include "weft/fatal.h"
#include "weft/file.h"
#include "weft/network.h"
#include "weft/window.h"

namespace {

// The test build cannot start without its flavors document and certificate.
std::string read_or_stop(const std::string& path) {
  weft::Result<std::string> text = weft::read_text_file(path);
  if (!text) weft::fatal(text.error().message);
  return std::move(text).value();
}

const std::string& test_flavors() {
  static const std::string document = [] {
    const char* path = std::getenv("WEXO_TEST_FLAVORS");
    return read_or_stop(path ? path : WEXO_SOURCE_DIR "/config/flavors.json");
  }();
  return document;
}

bool failing(const std::string& step) {
  const char* fail = std::getenv("WEXO_TEST_FAIL");
  return fail && fail == step;
}

void use_private_profile() {
  std::string profile;
  if (const char* named = std::getenv("WEXO_TEST_PROFILE"); named && *named) {
    profile = named;
  } else {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = std::string(runtime && *runtime ? runtime : "/tmp") + "/wexo-test-profile-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    profile = pattern;
  }
  weft::set_website_data_homes(profile + "/data", profile + "/cache");
}

// A 5 ms tick on the main loop. Each line "main-loop <end> <gap>" (monotonic
// clock, microseconds) is one wait between two ticks: every wait of 20 ms or
// more, and one at least every 250 ms, so a reader knows how far the probe got.
void watch_main_loop() {
  static gint64 last_tick = g_get_monotonic_time();
  static gint64 last_line = last_tick;
  g_timeout_add(5, [](gpointer) -> gboolean {
    const gint64 now = g_get_monotonic_time();
    if (now - last_tick >= 20000 || now - last_line >= 250000) {
      std::fprintf(stderr, "main-loop %lld %lld\n", static_cast<long long>(now), static_cast<long long>(now - last_tick));
      last_line = now;
    }
    last_tick = now;
    return G_SOURCE_CONTINUE;
  }, nullptr);
}

}  // namespace

// The linker hands the shell's calls of these two functions to the __wrap_ ones,
// which reach the real ones as __real_.
extern "C" {

weft::AppContext __real__ZN4wexo7context17build_app_contextERKN4weft10AssetTableE(const weft::AssetTable& assets);
weft::AppContext __wrap__ZN4wexo7context17build_app_contextERKN4weft10AssetTableE(const weft::AssetTable& assets) {
  if (failing("context")) throw std::runtime_error("the test build's compiled-in data is broken");
  return __real__ZN4wexo7context17build_app_contextERKN4weft10AssetTableE(assets);
}

weft::Result<weft::Menu> __real__ZN4wexo10build_menuERKN4weft3AppE(const weft::App& app);
weft::Result<weft::Menu> __wrap__ZN4wexo10build_menuERKN4weft3AppE(const weft::App& app) {
  if (failing("menu")) return weft::Error{"the test build's menu cannot be built"};
  return __real__ZN4wexo10build_menuERKN4weft3AppE(app);
}

}  // extern "C"

namespace wexo {

std::string_view embedded_flavors_document() {
  static const bool announced = [] {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "wexo-test: setup began at %lld\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stderr);
    return true;
  }();
  (void)announced;
  return test_flavors();
}

}  // namespace wexo

int main() {
  test_flavors();
  // The certificate names both; tests use 127.0.0.1 as a host other than the allowed one.
  const std::string certificate = read_or_stop(WEXO_STANDIN_CERT_PATH);
  weft::allow_tls_certificate_for_host(certificate, "localhost");
  weft::allow_tls_certificate_for_host(certificate, "127.0.0.1");
  weft::use_simulated_capture_devices();
  use_private_profile();
  if (std::getenv("WEXO_TEST_MAIN_LOOP_PROBE")) watch_main_loop();
  wexo::run_app();
}
