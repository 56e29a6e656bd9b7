/*
 * Tests the access control layer that decides which commands a page may call. Glob patterns match
 * window and webview labels, remote URL patterns match page URLs, and permission identifiers
 * resolve through named manifests into permissions. A capability grant ties resolved permissions
 * to windows, webviews, platforms and a local or remote execution context; the access control
 * object records command grants per key, then checks each call's key and origin against those
 * grants and its denials. Small fixture manifests keep each rule visible in a few lines.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "weft/acl.h"
#include "weft/url.h"

namespace {

using weft::AccessControl;
using weft::CallOrigin;
using weft::CapabilityGrant;
using weft::Permission;
using weft::PermissionManifest;
using weft::PermissionManifests;
using weft::PermissionSet;

// ---------------------------------------------------------------------------
// Globs

TEST(WeftAclGlob, MatchesWholeLabels) {
  // Patterns match the whole label case-sensitively: * takes any run, empty or with slashes, ? one
  // character, and brackets a class where ! negates and a leading ] or - is literal.
  const struct {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},        {"main", "Main", false},         {"main", "main2", false},
      {"main", "xmain", false},      {"main", "", false},             {"popup-*", "popup-0", true},
      {"popup-*", "popup-", true},   {"popup-*", "popup", false},     {"*", "", true},
      {"*", "any/thing", true},      {"a?c", "abc", true},            {"a?c", "ac", false},
      {"a?c", "a\xC3\xA9" "c", true},  // "?" takes one character, not one byte
      {"[a-c]x", "bx", true},        {"[a-c]x", "dx", false},         {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},      {"[]]", "]", true},              {"[-a]", "-", true},
      {"a*b*c", "aXbYbZc", true},    {"a*b*c", "aXbYbZ", false},      {"a**b", "ab", true},
      {"*-end", "a-b-end", true},    {"a*", "b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    // The compiled glob keeps its source text, which text() returns unchanged.
    const auto glob = weft::compile_glob(c.pattern);
    ASSERT_TRUE(glob.ok()) << glob.error().message;
    EXPECT_EQ(glob->matches(c.label), c.matches);
    EXPECT_EQ(glob->text(), c.pattern);
  }
}

TEST(WeftAclGlob, RejectsBrokenClasses) {
  // An unclosed bracket, a descending range or an empty class fails to compile.
  for (const char* pattern : {"[abc", "[z-a]", "[]", "main["}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(weft::compile_glob(pattern).ok());
  }
}

// ---------------------------------------------------------------------------
// Remote URL patterns

TEST(WeftAclRemotePattern, MatchesSchemeHostPortAndPath) {
  // Schemes must be equal and hosts are compared exactly after the URL parser lower-cases them, so
  // an upper-case pattern host never matches. A pattern without a port takes any port, one with
  // the default port also takes a URL without one, and a pattern without a path takes only the
  // root.
  const struct {
    const char* pattern;
    const char* url;
    bool matches;
  } cases[] = {
      {"https://app.wexo.example/*", "https://app.wexo.example/", true},
      {"https://app.wexo.example/*", "https://app.wexo.example/deep/path?x=1#y", true},
      {"https://app.wexo.example/*", "https://APP.wexo.example/", true},  // the parser lower-cases
      {"https://app.wexo.example/*", "https://app.wexo.example:443/", true},  // default port
      {"https://app.wexo.example/*", "http://app.wexo.example/", false},
      {"https://app.wexo.example/*", "wss://app.wexo.example/", false},
      {"https://app.wexo.example/*", "https://other.example/", false},
      {"https://app.wexo.example/*", "https://sub.app.wexo.example/", false},
      {"https://app.wexo.example/*", "https://app.wexo.example.evil/", false},
      {"https://app.wexo.example/*", "https://app.wexo.example:8443/", true},  // any port
      {"https://App.Wexo.Example/*", "https://app.wexo.example/", false},
      {"https://app.wexo.example:8443/*", "https://app.wexo.example:8443/x", true},
      {"https://app.wexo.example:8443/*", "https://app.wexo.example/x", false},
      {"https://app.wexo.example:443/*", "https://app.wexo.example/x", true},
      {"https://app.wexo.example/api/*", "https://app.wexo.example/api/v1", true},
      {"https://app.wexo.example/api/*", "https://app.wexo.example/apiv1", false},
      {"https://app.wexo.example", "https://app.wexo.example/", true},
      {"https://app.wexo.example", "https://app.wexo.example/x", false},
      {"http://127.0.0.1:8080/*", "http://127.0.0.1:8080/a", true},
      {"http://[::1]:8080/*", "http://[::1]:8080/a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
    const auto pattern = weft::compile_remote_url_pattern(c.pattern);
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    const auto url = weft::parse_url(c.url);
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(pattern->matches(*url), c.matches);
    EXPECT_EQ(pattern->text(), c.pattern);
  }
}

TEST(WeftAclRemotePattern, RejectsTextsThatMakeNoPattern) {
  // Each text lacks a scheme, host or valid port, or holds a wildcard host, user info, a blank or
  // a broken path class.
  for (const char* text : {"", "app.wexo.example/*", "://app.wexo.example/*", "1https://h/*", "https:///*",
                           "https://:8080/*", "https://a b/*", "https://*.wexo.example/*", "https://h:99999/*",
                           "https://h:0/*", "https://h:/*", "https://user@h/*", "https://h/[x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(weft::compile_remote_url_pattern(text).ok());
  }
}

// ---------------------------------------------------------------------------
// Resolution and checking, on small fixture manifests

Permission allow(const std::string& id, const std::string& command) {
  // A permission that allows one command and denies nothing.
  Permission p;
  p.identifier = id;
  p.allowed_commands = {command};
  return p;
}

// A permission that denies one command and allows nothing.
Permission deny(const std::string& id, const std::string& command) {
  Permission p;
  p.identifier = id;
  p.denied_commands = {command};
  return p;
}

void add(PermissionManifest& manifest, Permission permission) {
  // The key is copied first because the permission is moved in the same call, and argument
  // evaluation order is unspecified.
  std::string key = permission.identifier;
  manifest.permissions.emplace(std::move(key), std::move(permission));
}

// Four manifests: the app manifest under a reserved name, a core manifest holding only a default
// set that pulls in two others, a window manifest with two sets naming each other and a permission
// for another platform, and a notification manifest.
PermissionManifests fixture_manifests() {
  PermissionManifest app;
  add(app, allow("allow-notify", "notify"));
  add(app, allow("allow-set-badge", "set_badge"));
  add(app, deny("deny-notify", "notify"));

  PermissionManifest notification;
  add(notification, allow("allow-notify", "notify"));
  notification.default_set = PermissionSet{"default", "", {"allow-notify"}};

  PermissionManifest window;
  add(window, allow("allow-title", "title"));
  add(window, allow("allow-close", "close"));
  add(window, deny("deny-title", "title"));
  Permission elsewhere = allow("allow-elsewhere", "elsewhere");
  elsewhere.platforms = std::vector<std::string>{"no-such-platform"};
  add(window, std::move(elsewhere));
  window.default_set = PermissionSet{"default", "", {"allow-title"}};
  window.sets["loop-a"] = PermissionSet{"loop-a", "", {"loop-b", "allow-title"}};
  // loop-b names loop-a by full identifier while loop-a names loop-b bare, so resolution follows
  // both forms and must stop at the cycle.
  window.sets["loop-b"] = PermissionSet{"loop-b", "", {"core:window:loop-a", "allow-close"}};

  PermissionManifest core;
  core.default_set = PermissionSet{"default", "", {"core:window:default", "notification:default"}};

  return {{"__app-acl__", app}, {"core", core}, {"core:window", window}, {"notification", notification}};
}

TEST(WeftAclResolve, FollowsIdentifierRules) {
  using Found = std::vector<std::pair<std::string, std::string>>;  // manifest, permission
  // A bare identifier looks in the app manifest, prefix:name in the manifest the prefix names, and
  // prefix:default expands that manifest's default set; each permission appears once.
  const struct {
    const char* identifier;
    Found found;
  } cases[] = {
      {"allow-notify", {{"__app-acl__", "allow-notify"}}},
      {"notification:allow-notify", {{"notification", "allow-notify"}}},
      {"notification:default", {{"notification", "allow-notify"}}},
      {"core:window:allow-title", {{"core:window", "allow-title"}}},
      {"core:window:default", {{"core:window", "allow-title"}}},
      {"core:default", {{"core:window", "allow-title"}, {"notification", "allow-notify"}}},
      // A cycle of sets ends; every permission appears once.
      {"core:window:loop-a", {{"core:window", "allow-close"}, {"core:window", "allow-title"}}},
      // A permission for another platform is skipped, not an error.
      {"core:window:allow-elsewhere", {}},
  };
  const PermissionManifests manifests = fixture_manifests();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    const auto resolved = weft::resolve_permission(manifests, c.identifier);
    ASSERT_TRUE(resolved.ok()) << resolved.error().message;
    Found found;
    for (const auto& entry : *resolved) found.emplace_back(entry.manifest, entry.permission.identifier);
    EXPECT_EQ(found, c.found);
  }
}

TEST(WeftAclResolve, IdentifiersThatNameNothingAreErrors) {
  const PermissionManifests manifests = fixture_manifests();
  // A bare name the app manifest lacks, a manifest that does not exist, a manifest lacking the
  // name, and the empty text all fail.
  for (const char* identifier : {"allow-nothing", "allow-title", "default", "nowhere:allow-notify",
                                 "core:window:allow-nothing", "core:window", "window:allow-title", ""}) {
    SCOPED_TRACE(identifier);
    EXPECT_FALSE(weft::resolve_permission(manifests, identifier).ok());
  }
}

TEST(WeftAclCommandKey, NamesServiceCommands) {
  // App commands keep their bare name; service commands become plugin:, the manifest name without
  // its core: prefix, a bar and the command.
  EXPECT_EQ(weft::command_key("__app-acl__", "notify"), "notify");
  EXPECT_EQ(weft::command_key("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(weft::command_key("notification", "notify"), "plugin:notification|notify");
}

CapabilityGrant capability(std::vector<std::string> permissions) {
  CapabilityGrant grant;
  grant.identifier = "test";
  grant.windows = {"main"};
  grant.permissions = std::move(permissions);
  return grant;
}

// Starts with no grants; the flag says whether an app manifest exists, which decides whether app
// commands need a check.
AccessControl fixture_access(bool has_app_manifest = true) {
  return AccessControl(fixture_manifests(), {}, {}, {}, has_app_manifest);
}

// A local page carries no URL; the webview label defaults to empty.
CallOrigin local_page(std::string window, std::string webview = "") {
  return CallOrigin{true, std::nullopt, std::move(window), std::move(webview)};
}

CallOrigin remote_page(const char* url, std::string window, std::string webview = "") {
  auto parsed = weft::parse_url(url);
  EXPECT_TRUE(parsed.ok()) << url;
  // A remote page carries its parsed URL; the parse is expected to succeed.
  return CallOrigin{false, std::move(parsed).value(), std::move(window), std::move(webview)};
}

TEST(WeftAclCheck, GrantsFitExecutionContextAndLabels) {
  AccessControl access = fixture_access();
  CapabilityGrant remote = capability({"allow-notify"});
  remote.remote = std::vector<std::string>{"https://app.wexo.example/*"};
  ASSERT_TRUE(access.grant_capability(remote).ok());
  CapabilityGrant local = capability({"core:window:allow-title"});
  local.local = true;
  local.windows = {"main"};
  local.webviews = {"panel-*"};
  ASSERT_TRUE(access.grant_capability(local).ok());

  // A grant applies only where its context fits: local grants to local origins, remote grants to
  // remote origins whose URL matches. A local origin never fits a remote grant, even with a
  // matching URL, and a remote origin without a URL fits none. Labels fit if the window or the
  // webview pattern hits.
  const struct {
    const char* name;
    CallOrigin origin;
    const char* key;
    bool allowed;
  } cases[] = {
      {"remote grant, matching page", remote_page("https://app.wexo.example/x", "main"), "notify", true},
      {"remote grant, local page", local_page("main"), "notify", false},
      {"remote grant, local page with a matching URL",
       CallOrigin{true, *weft::parse_url("https://app.wexo.example/x"), "main", ""}, "notify", false},
      {"remote grant, other host", remote_page("https://other.example/", "main"), "notify", false},
      {"remote page without a URL", CallOrigin{false, std::nullopt, "main", "main"}, "notify", false},
      {"local grant, local page", local_page("main"), "plugin:window|title", true},
      {"local grant, remote page", remote_page("https://app.wexo.example/", "main"), "plugin:window|title", false},
      {"window pattern misses, webview pattern hits", local_page("other", "panel-1"), "plugin:window|title", true},
      {"neither pattern hits", local_page("other", "other"), "plugin:window|title", false},
      {"command not granted", local_page("main"), "plugin:window|close", false},
      {"unknown key", local_page("main"), "plugin:window|nothing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = access.check(c.key, c.origin);
    EXPECT_EQ(result.ok(), c.allowed);
    if (!c.allowed) {
      // Every refusal has this one message form, whatever the reason.
      EXPECT_EQ(result.error().message, "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

TEST(WeftAclCheck, DenialsWinWhereTheirExecutionContextFits) {
  AccessControl access = fixture_access();
  CapabilityGrant allow_title = capability({"core:window:allow-title"});
  allow_title.local = true;
  allow_title.remote = std::vector<std::string>{"https://app.wexo.example/*"};
  ASSERT_TRUE(access.grant_capability(allow_title).ok());
  // Before any denial the local page may call the command.
  ASSERT_TRUE(access.check("plugin:window|title", local_page("main")).ok());

  // Labels play no part in a denial: one bound to another window still refuses "main".
  CapabilityGrant deny_title = capability({"core:window:deny-title"});
  deny_title.local = true;
  deny_title.windows = {"somewhere-else"};
  ASSERT_TRUE(access.grant_capability(deny_title).ok());

  // The denial is local only, so it refuses the local page while the remote page keeps its
  // allowance; the key is recorded among denied commands once.
  EXPECT_FALSE(access.check("plugin:window|title", local_page("main")).ok());
  EXPECT_TRUE(access.check("plugin:window|title", remote_page("https://app.wexo.example/", "main")).ok());
  EXPECT_EQ(access.denied_commands().count("plugin:window|title"), 1u);
}

TEST(WeftAclCheck, RequiresCheckForServiceCommandsAndAppCommandsWithAManifest) {
  const AccessControl with_manifest = fixture_access(true);
  const AccessControl without_manifest = fixture_access(false);
  const struct {
    const char* key;
    bool with_manifest;
    bool without_manifest;
  } cases[] = {
      {"plugin:window|title", true, true},
      {"plugin:notification|notify", true, true},
      {"plugin:__weft_channel__|fetch", false, false},
      {"notify", true, false},
      {"set_badge", true, false},
  };
  // Service commands need a check except the reserved channel command; app commands need one only
  // when an app manifest exists.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(with_manifest.requires_check(c.key), c.with_manifest);
    EXPECT_EQ(without_manifest.requires_check(c.key), c.without_manifest);
  }
}

TEST(WeftAclGrant, AddsToExistingKeys) {
  weft::CommandGrants initial;
  weft::CommandGrant existing;
  existing.window_patterns.push_back(*weft::compile_glob("main"));
  // A grant already present for the title key, bound to window main.
  initial["plugin:window|title"] = {existing};
  AccessControl access(fixture_manifests(), initial, {}, {}, true);

  // default and loop-a both reach allow-title, loop-a also reaches allow-close, and allow-notify
  // is an app permission.
  CapabilityGrant grant = capability({"core:window:default", "core:window:loop-a", "allow-notify"});
  grant.local = true;
  grant.remote = std::vector<std::string>{"https://a.example/*", "https://b.example/*"};
  ASSERT_TRUE(access.grant_capability(grant).ok());

  // One grant per execution context; "allow-title" reached twice is granted once.
  const weft::CommandGrants grants = access.command_grants();
  ASSERT_EQ(grants.size(), 3u);
  const auto& title = grants.at("plugin:window|title");
  // The initial grant stays first, then one local grant and one per remote pattern in listed
  // order; allow-title reached twice still adds one grant per context.
  ASSERT_EQ(title.size(), 4u);
  EXPECT_TRUE(title[0].window_patterns[0].matches("main"));
  EXPECT_TRUE(title[1].execution_context.is_local());
  EXPECT_EQ(title[2].execution_context.remote_pattern()->text(), "https://a.example/*");
  EXPECT_EQ(title[3].execution_context.remote_pattern()->text(), "https://b.example/*");
  EXPECT_EQ(grants.at("plugin:window|close").size(), 3u);
  EXPECT_EQ(grants.at("notify").size(), 3u);
  // Grants of one pattern share its compiled form.
  EXPECT_EQ(title[2].execution_context.remote_pattern(),
            grants.at("notify")[1].execution_context.remote_pattern());
}

TEST(WeftAclGrant, FailuresLeaveTheTablesUnchanged) {
  const struct {
    const char* name;
    std::vector<std::string> permissions;
    std::vector<std::string> remote;
    std::vector<std::string> windows;
  } cases[] = {
      {"unknown identifier", {"allow-notify", "allow-nothing"}, {"https://app.wexo.example/*"}, {"main"}},
      {"bad host", {"allow-notify"}, {"https://app.wexo.example/*", "https:///*"}, {"main"}},
      {"bad window pattern", {"allow-notify"}, {"https://app.wexo.example/*"}, {"[main"}},
  };
  // One bad input among good ones must fail the whole grant, leaving no command grants behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccessControl access = fixture_access();
    CapabilityGrant grant = capability(c.permissions);
    grant.remote = c.remote;
    grant.windows = c.windows;
    EXPECT_FALSE(access.grant_capability(grant).ok());
    EXPECT_TRUE(access.command_grants().empty());
  }
}

// An empty remote list and a platform list naming no current platform cover no page, so the grant
// succeeds but adds nothing and the call stays refused.
TEST(WeftAclGrant, CapabilitiesThatCoverNoPageGrantNothing) {
  CapabilityGrant empty_remote = capability({"allow-notify"});
  empty_remote.remote = std::vector<std::string>{};
  CapabilityGrant other_platform = capability({"allow-notify"});
  other_platform.local = true;
  other_platform.platforms = std::vector<std::string>{"no-such-platform"};

  for (const CapabilityGrant& grant : {empty_remote, other_platform}) {
    AccessControl access = fixture_access();
    ASSERT_TRUE(access.grant_capability(grant).ok());
    EXPECT_TRUE(access.command_grants().empty());
    EXPECT_FALSE(access.check("notify", local_page("main")).ok());
  }
  // Even a capability that covers no page must name permissions that exist.
  CapabilityGrant unknown = capability({"allow-nothing"});
  // Permissions are resolved even then, so an unknown name still fails the grant.
  EXPECT_FALSE(fixture_access().grant_capability(unknown).ok());
}

}  // namespace
