/*
 * Writes the message and a line feed to stderr, flushes, then ends the process through _Exit.
 */
#include "weft/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace weft {

void fatal(std::string_view message) {
  const std::string line = std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(fatal_exit_status);
}

}  // namespace weft
