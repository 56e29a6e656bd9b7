// The page commands' argument readers on untrusted arguments: every error is
// "invalid args `{key}` for command `{command}`: " and one of the documented
// reasons.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "weft/command_args.h"
#include "weft/json.h"

namespace {

// Prints the label and the offending text to stderr, then aborts, so the fuzzer keeps the input as
// a crash.
[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A successful read always passes. A failure passes only if its message starts with the prefix for
// this exact command and key, followed by either the missing-key text or an "invalid type: " or
// "invalid value: " reason that also contains ", expected ".
template <class T>
void check(const weft::Result<T>& read, std::string_view command, std::string_view key) {
  if (read) return;
  const std::string& message = read.error().message;
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  if (!message.starts_with(prefix)) fail("error without the prefix", message);
  const std::string_view why = std::string_view(message).substr(prefix.size());
  // For command "notify" and key "title" this is "command notify missing required key title".
  const std::string missing = "command " + std::string(command) + " missing required key " + std::string(key);
  if (why == missing) return;
  if ((why.starts_with("invalid type: ") || why.starts_with("invalid value: ")) && why.find(", expected ") != why.npos) {
    return;
  }
  fail("error with an undocumented reason", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // With exceptions off, text that is not JSON comes back as a discarded value, and that input is
  // skipped rather than checked.
  const weft::Json args = weft::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;

  check(weft::required_string_argument("notify", args, "title"), "notify", "title");
  check(weft::required_string_argument("notify", args, "body"), "notify", "body");
  check(weft::optional_json_argument("notify", args, "data"), "notify", "data");
  check(weft::required_i64_argument("set_badge", args, "count"), "set_badge", "count");
  // Any key the page chose, the first of its object.
  if (args.is_object() && !args.empty()) {
    // The key is any string the input supplies, so the prefix is also checked against names that
    // no command declares.
    const std::string& key = args.begin().key();
    check(weft::required_string_argument("notify", args, key), "notify", key);
    check(weft::required_i64_argument("set_badge", args, key), "set_badge", key);
  }
  return 0;
}
