// wexo-standin: runs the local stand-in server until SIGINT or SIGTERM, printing
// where it listens and one line per request it receives.
#include <charconv>
#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "standin_server.h"

namespace {

constexpr std::string_view kUsage =
    "usage: wexo-standin [--port N] [--host H] [--start-delay-ms N]\n";

std::optional<int> parse_number(std::string_view text, int min, int max) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Empty when the arguments are not understood.
std::optional<standin::Options> parse_arguments(int argc, char** argv) {
  standin::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (flag == "--port") {
      const auto port = parse_number(value, 0, 65535);
      if (!port) return std::nullopt;
      options.port = *port;
    } else if (flag == "--host") {
      options.host = std::string(value);
    } else if (flag == "--start-delay-ms") {
      const auto delay = parse_number(value, 0, 24 * 60 * 60 * 1000);
      if (!delay) return std::nullopt;
      options.start_page_delay = std::chrono::milliseconds(*delay);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_arguments(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }

  // Blocked before any server thread exists, so every thread inherits the mask
  // and the signals are taken only by sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::mutex output;
  options->on_request = [&output](const standin::Request& request) {
    std::string line = request.method + " " + request.path;
    if (!request.query.empty()) line += "?" + request.query;
    line += " \"" + request.user_agent + "\"";
    std::lock_guard lock(output);
    std::cout << line << std::endl;
  };

  try {
    standin::Server server(std::move(*options));
    {
      std::lock_guard lock(output);
      std::cout << "listening on " << server.origin() << std::endl;
    }
    int received = 0;
    sigwait(&stop_signals, &received);
  } catch (const std::exception& error) {
    std::cerr << "wexo-standin: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
