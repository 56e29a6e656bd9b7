// The URL Standard's host parser: domains (IDNA-mapped), IPv4, IPv6 and opaque
// hosts, each returned in its serialised form.
#pragma once

#include <string>
#include <string_view>

#include "weft/result.h"

namespace weft::url_detail {

// `input` is the host text between the authority's delimiters, valid UTF-8.
// `is_opaque` is true for the hosts of non-special schemes.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace weft::url_detail
