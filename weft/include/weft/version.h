// Semantic versions (semver.org 2.0.0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "weft/result.h"

namespace weft {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // without the leading "-"
  std::string build_metadata;  // without the leading "+"

  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

// Three dot-separated decimal numbers without leading zeros, then an optional
// "-" pre-release and "+" build metadata, and nothing after them.
Result<SemVer> parse_version(std::string_view text);

}  // namespace weft
