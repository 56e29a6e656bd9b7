// The permission tables as a whole: one listing of every manifest, permission,
// default set and static grant, compared with a golden listing kept beside this
// test. A renamed command, a typo in an identifier or two swapped set members
// show up as a changed line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/permissions.h"
#include "weft/acl.h"

namespace {

// Puts the separator only between items. For example, {"a","b"} with "," gives "a,b", and an empty
// list gives "".
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// Scopes are compared as their compact JSON dump, so key order and value types both show in the
// listing.
std::string scopes_text(const std::vector<weft::Json>& scopes) { return weft::Json(scopes).dump(); }

void list_set(std::ostringstream& out, const char* kind, const weft::PermissionSet& set) {
  out << "  " << kind;
  // The usual default set ("default", no description) is listed by its members alone.
  if (std::string(kind) != "default" || set.identifier != "default" || !set.description.empty()) {
    out << " " << set.identifier << " \"" << set.description << "\"";
  }
  out << " " << joined(set.permissions, " ") << "\n";
}

// The listing follows the containers' own iteration order, so the golden file pins the order as
// well as the contents.
std::string listing(const weft::PermissionManifests& manifests, const weft::CommandGrants& grants) {
  std::ostringstream out;
  for (const auto& [name, manifest] : manifests) {
    out << "manifest " << name << "\n";
    for (const auto& [key, permission] : manifest.permissions) {
      out << "  permission " << key;
      // The identifier is printed only when it differs from its key, keeping the common case to
      // one short line.
      if (permission.identifier != key) out << " identifier=" << permission.identifier;
      out << " allow=[" << joined(permission.allowed_commands, ",") << "] deny=["
          << joined(permission.denied_commands, ",") << "]";
      if (permission.allowed_scopes) out << " scopes=" << scopes_text(*permission.allowed_scopes);
      if (permission.denied_scopes) out << " denied-scopes=" << scopes_text(*permission.denied_scopes);
      if (permission.description) out << " description=\"" << *permission.description << "\"";
      if (permission.platforms) out << " platforms=[" << joined(*permission.platforms, ",") << "]";
      out << "\n";
    }
    if (manifest.default_set) {
      list_set(out, "default", *manifest.default_set);
    } else {
      // A manifest without a default set is listed explicitly, so adding one later shows as a
      // changed line.
      out << "  no default set\n";
    }
    for (const auto& [key, set] : manifest.sets) list_set(out, "set", set);
  }
  out << "grants\n";
  for (const auto& [key, key_grants] : grants) {
    for (const weft::CommandGrant& grant : key_grants) {
      out << "  " << key << " "
          << (grant.execution_context.is_local() ? "local"
                                                 : "remote:" + grant.execution_context.remote_pattern()->text());
      std::vector<std::string> windows, webviews;
      for (const weft::Glob& pattern : grant.window_patterns) windows.push_back(pattern.text());
      for (const weft::Glob& pattern : grant.webview_patterns) webviews.push_back(pattern.text());
      if (!windows.empty()) out << " window=" << joined(windows, ",");
      if (!webviews.empty()) out << " webview=" << joined(webviews, ",");
      // The scope number is printed only when the grant has one.
      if (grant.scope_number) out << " scope=" << *grant.scope_number;
      out << "\n";
    }
  }
  return out.str();
}

std::string golden_listing() {
  // The golden file is read from the source tree, so editing it takes effect without a copy step.
  std::ifstream in(WEXO_SOURCE_DIR "/tests/unit/context/permission_tables.golden");
  std::string text, line;
  while (std::getline(in, line)) {
    // Lines beginning with '#' are comments and are dropped. Every other line, blank ones
    // included, is kept with a newline.
    if (!line.starts_with("#")) text += line + "\n";
  }
  return text;
}

TEST(ContextPermissionTables, MatchTheGoldenListing) {
  const std::string golden = golden_listing();
  // An empty result means the file could not be opened or held only comments. The test stops here
  // rather than printing a diff of the whole listing.
  ASSERT_FALSE(golden.empty()) << "cannot read permission_tables.golden";
  EXPECT_EQ(listing(wexo::context::build_permission_manifests(), wexo::context::build_command_grants()), golden);
}

}  // namespace
