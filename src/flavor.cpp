/*
 * Reads the flavors document, a JSON object that maps flavor keys to records, and picks the record
 * for the key the build was compiled with. A record may be an object with named fields in any
 * order, or an array of exactly three elements in a fixed order; read_flavor decides which by the
 * container that opens. read_flavors collects every record, select_flavor adds a "flavors.json is
 * valid: " prefix to read errors and reports a key that is absent, and load_flavor stops the
 * program with that message. All parsing goes through one JsonReader, so each helper must leave
 * the reader just past the value it consumed.
 */
#include "flavor.h"

#include <optional>
#include <utility>

#include "weft/fatal.h"
#include "weft/json_reader.h"

#ifndef WEXO_FLAVOR_KEY
#error "WEXO_FLAVOR_KEY must name the flavor this build serves (dev, uat or prod)"
#endif

namespace wexo {
namespace {

// Matches the three positions, 0 to 2, that read_flavor_element assigns.
constexpr std::size_t flavor_field_count = 3;

// Moves the value into target only on success; on failure target keeps what it held.
template <class T>
weft::Result<void> assign(weft::Result<T> value, T& target) {
  if (!value) return value.error();
  target = std::move(*value);
  return weft::success();
}

// Stores the value that `read` yields, unless the field was already given.
template <class T, class ReadValue>
weft::Result<void> read_field_once(weft::JsonReader& reader, std::string_view field, std::optional<T>& slot,
                                   ReadValue read) {
  // A repeated field is refused before its value is read, so the error position is at the repeated
  // key, not past its value.
  if (slot) return reader.error("duplicate field `" + std::string(field) + "`");
  weft::Result<T> value = read();
  if (!value) return value.error();
  slot = std::move(*value);
  return weft::success();
}

// {"serverUrl": ..., "allowNavigation": [...], "scheme": ...} in any order;
// other members are skipped.
weft::Result<Flavor> read_flavor_members(weft::JsonReader& reader) {
  std::optional<std::string> server_url;
  std::optional<std::vector<std::string>> allow_navigation;
  std::optional<std::string> scheme;
  auto read_string = [&] { return reader.read_string(); };
  auto read_list = [&] { return weft::read_string_list(reader); };

  for (;;) {
    weft::Result<std::optional<std::string>> key = reader.next_key();
    if (!key) return key.error();
    // next_key yields no key at the end of the object, which ends the loop.
    if (!*key) break;
    const std::string& name = **key;
    weft::Result<void> read = weft::success();
    if (name == "serverUrl") {
      read = read_field_once(reader, name, server_url, read_string);
    } else if (name == "allowNavigation") {
      read = read_field_once(reader, name, allow_navigation, read_list);
    } else if (name == "scheme") {
      read = read_field_once(reader, name, scheme, read_string);
    } else {
      // Unknown members are skipped whole, so a nested object or array under another name does not
      // derail the read.
      read = reader.skip_value();
    }
    if (!read) return read.error();
  }
  if (auto closed = reader.end_object(); !closed) return closed.error();

  // Checked in field order once the record is closed, so the fault points at its closing brace.
  if (!server_url) return reader.error("missing field `serverUrl`");
  if (!allow_navigation) return reader.error("missing field `allowNavigation`");
  if (!scheme) return reader.error("missing field `scheme`");
  return Flavor{std::move(*server_url), std::move(*allow_navigation), std::move(*scheme)};
}

weft::Result<void> read_flavor_element(weft::JsonReader& reader, std::size_t position, Flavor& flavor) {
  switch (position) {
    case 0: return assign(reader.read_string(), flavor.serverUrl);
    case 1: return assign(weft::read_string_list(reader), flavor.allowNavigation);
    case 2: return assign(reader.read_string(), flavor.scheme);
    // Elements past the third are consumed and counted, so the length error reports the real
    // count.
    default: return reader.skip_value();  // only counted, for the message
  }
}

// ["https://...", [...], "scheme"]: exactly the three fields in order.
weft::Result<Flavor> read_flavor_elements(weft::JsonReader& reader) {
  Flavor flavor;
  std::size_t count = 0;
  for (;; ++count) {
    const weft::Result<bool> more = reader.has_next_element();
    if (!more) return more.error();
    if (!*more) break;
    if (auto read = read_flavor_element(reader, count, flavor); !read) return read.error();
  }
  if (auto closed = reader.end_array(); !closed) return closed.error();
  // ["u", [], "s", 1] reads three fields, skips the fourth, and fails with "invalid length 4". A
  // two-element array fails with 2 even though both elements read well.
  if (count != flavor_field_count) {
    return reader.error("invalid length " + std::to_string(count) + ", expected struct Flavor with 3 elements");
  }
  return flavor;
}

weft::Result<Flavor> read_flavor(weft::JsonReader& reader) {
  // "struct Flavor" is what the error names when the value is neither an object nor an array.
  std::string expected;
  write_flavor_expected(expected);
  const weft::Result<weft::JsonReader::Container> opened = reader.begin_object_or_array(expected);
  if (!opened) return opened.error();
  return *opened == weft::JsonReader::Container::object ? read_flavor_members(reader) : read_flavor_elements(reader);
}

}  // namespace

void write_flavor_expected(std::string& sink) { sink += "struct Flavor"; }

weft::Result<std::map<std::string, Flavor>> read_flavors(std::string_view document) {
  weft::JsonReader reader(document);
  if (auto opened = reader.begin_object("a map"); !opened) return opened.error();
  std::map<std::string, Flavor> flavors;
  for (;;) {
    weft::Result<std::optional<std::string>> key = reader.next_key();
    if (!key) return key.error();
    if (!*key) break;
    weft::Result<Flavor> flavor = read_flavor(reader);
    if (!flavor) return flavor.error();
    // insert_or_assign keeps the last record for a flavor key that appears twice.
    flavors.insert_or_assign(std::move(**key), std::move(*flavor));
  }
  if (auto closed = reader.end_object(); !closed) return closed.error();
  // Any text after the closing brace fails the whole read, even when every record was valid.
  if (auto end = reader.end_of_text(); !end) return end.error();
  return flavors;
}

weft::Result<Flavor> select_flavor(std::string_view document, std::string_view key) {
  weft::Result<std::map<std::string, Flavor>> flavors = read_flavors(document);
  // A reader error such as "duplicate field `scheme`" becomes "flavors.json is valid: duplicate
  // field `scheme`…", keeping the reader's text after the prefix.
  if (!flavors) return weft::Error{"flavors.json is valid: " + flavors.error().message};
  const auto found = flavors->find(std::string(key));
  if (found == flavors->end()) {
    return weft::Error{"unknown WEXO_FLAVOR " + std::string(key) + " \u2014 expected dev, uat or prod"};
  }
  return std::move(found->second);
}

Flavor load_flavor() {
  weft::Result<Flavor> flavor = select_flavor(embedded_flavors_document(), WEXO_FLAVOR_KEY);
  // The error message goes to weft::fatal, and the value is taken only on success.
  if (!flavor) weft::fatal(flavor.error().message);
  return std::move(flavor).value();
}

}  // namespace wexo
