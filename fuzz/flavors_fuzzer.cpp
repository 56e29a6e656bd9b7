// The flavor loading path with the flavors document replaced by untrusted
// text. The program stops with the message that loading returns; for a broken
// document that message must say where the fault is, as "at line L column C".
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "flavor.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Whether `text` ends in " at line <digits> column <digits>".
bool ends_with_position(std::string_view text) {
  const auto strip_number = [&text] {
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[text.size() - 1 - digits]))) ++digits;
    text.remove_suffix(digits);
    return digits > 0;
  };
  const auto strip_word = [&text](std::string_view word) {
    if (!text.ends_with(word)) return false;
    text.remove_suffix(word.size());
    return true;
  };
  return strip_number() && strip_word(" column ") && strip_number() && strip_word(" at line ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const weft::Result<wexo::Flavor> flavor = wexo::select_flavor(document, WEXO_FLAVOR_KEY);
  if (flavor) return 0;

  const std::string& message = flavor.error().message;
  const std::string unknown = "unknown WEXO_FLAVOR " WEXO_FLAVOR_KEY " \u2014 expected dev, uat or prod";
  if (message == unknown) {
    // Only a document that reads well, without the build's record, gives this.
    const auto flavors = wexo::read_flavors(document);
    if (!flavors || flavors->contains(WEXO_FLAVOR_KEY)) fail("unknown flavor for a document that has it", message);
    return 0;
  }
  if (!message.starts_with("flavors.json is valid: ")) fail("stop message of an unknown form", message);
  if (!ends_with_position(message)) fail("stop message without line and column", message);
  return 0;
}
