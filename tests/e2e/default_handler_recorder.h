// The system's default handler for the schemes the shell hands on: a desktop
// entry in the test's private XDG folders (tests/e2e/isolated makes them), made
// the default for those schemes, whose program appends each URI it is given to
// a file. GIO finds it as it finds a real browser or mail program.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

class DefaultHandlerRecorder {
 public:
  // Records the schemes the shell hands on.
  DefaultHandlerRecorder() : DefaultHandlerRecorder({"http", "https", "mailto", "tel", "wexo-test"}) {}

  // Records `schemes`; after recording a URI its program runs `then` (shell
  // commands, the URI in "$1"), to hand it on as a real handler would.
  explicit DefaultHandlerRecorder(const std::vector<std::string>& schemes, const std::string& then = "") {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (!data_home || !config_home) throw std::runtime_error("run under tests/e2e/isolated: no private XDG folders");
    const std::filesystem::path data(data_home), config(config_home);
    log_ = data / "opened-uris";
    const std::filesystem::path program = data / "record-uri";
    write(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\n" + then);
    chmod(program.c_str(), 0755);

    std::string mime_types, defaults = "[Default Applications]\n";
    for (const std::string& scheme : schemes) {
      mime_types += "x-scheme-handler/" + scheme + ";";
      defaults += "x-scheme-handler/" + scheme + "=wexo-test-recorder.desktop\n";
    }
    std::filesystem::create_directories(data / "applications");
    write(data / "applications" / "wexo-test-recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recording URI handler\nNoDisplay=true\nExec=" + program.string() +
              " %u\nMimeType=" + mime_types + "\n");
    write(config / "mimeapps.list", defaults);
  }

  std::vector<std::string> uris() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool wait_for_uris(std::size_t count) const {
    return wait_until([&] { return uris().size() >= count; }, generous_limit());
  }

 private:
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path log_;
};

}  // namespace e2e
