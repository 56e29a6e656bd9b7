/*
 * Checks the permission manifests and static command grants the context builds: manifest names and
 * counts, the rule tying each permission identifier to the command it guards, the order of
 * permissions and default sets, and how identifiers resolve to command keys. resolved_command_keys
 * serves as the yardstick, turning an identifier into the set of command keys it allows; it ties
 * the 92 static grants to core:default. The access-check tests each build a fresh AccessControl
 * from the real tables and then grant the run-time capability "page-ipc", so one test's grant
 * never reaches another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "context/permissions.h"
#include "weft/acl.h"
#include "weft/url.h"

namespace {

using weft::PermissionManifests;

// Resolves the identifier, then collects command_key of every allowed command in every resolved
// entry. Denied commands are ignored, and duplicates from overlapping sets collapse in the set. On
// a failed resolution it records a non-fatal failure and returns an empty set, so the caller's
// comparison fails too.
std::set<std::string> resolved_command_keys(const PermissionManifests& manifests, const std::string& identifier) {
  const auto resolved = weft::resolve_permission(manifests, identifier);
  // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
  // void.
  EXPECT_TRUE(resolved.ok()) << identifier << ": " << resolved.error().message;
  std::set<std::string> keys;
  if (!resolved.ok()) return keys;
  for (const auto& entry : *resolved) {
    for (const auto& command : entry.permission.allowed_commands) {
      keys.insert(weft::command_key(entry.manifest, command));
    }
  }
  return keys;
}

// ---------------------------------------------------------------------------
// Manifests

TEST(ContextPermissionManifests, HoldsTheFifteenManifestsInOrder) {
  const PermissionManifests manifests = wexo::context::build_permission_manifests();
  std::vector<std::string> names;
  for (const auto& [name, manifest] : manifests) names.push_back(name);
  // Names come out in byte order. '_' sorts before lowercase letters, so "__app-acl__" comes
  // first, and "core" precedes "core:app" as its prefix.
  const std::vector<std::string> expected = {
      "__app-acl__", "core",     "core:app",     "core:event", "core:image",
      "core:menu",   "core:path", "core:resources", "core:tray", "core:webview",
      "core:window", "deep-link", "dialog",         "notification", "opener"};
  EXPECT_EQ(names, expected);
}

TEST(ContextPermissionManifests, CountsPermissionsAndDefaultSets) {
  const PermissionManifests manifests = wexo::context::build_permission_manifests();
  const struct {
    const char* manifest;
    std::size_t permissions;
    std::optional<std::size_t> default_members;
  } cases[] = {
      {"__app-acl__", 4, std::nullopt}, {"core", 0, 9},         {"core:app", 32, 8},
      {"core:event", 8, 4},              {"core:image", 10, 5},   {"core:menu", 44, 22},
      {"core:path", 16, 8},              {"core:resources", 2, 1}, {"core:tray", 24, 12},
      {"core:webview", 36, 4},           {"core:window", 158, 28}, {"deep-link", 8, 1},
      {"dialog", 10, 3},                 {"notification", 34, 17}, {"opener", 7, 3},
  };
  // 393 is the sum of the per-manifest counts below: 4 + 0 + 32 + … + 34 + 7.
  std::size_t total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const weft::PermissionManifest& manifest = manifests.at(c.manifest);
    EXPECT_EQ(manifest.permissions.size(), c.permissions);
    EXPECT_TRUE(manifest.sets.empty());
    // ASSERT here, because the block below dereferences c.default_members only when both sides
    // agree.
    ASSERT_EQ(manifest.default_set.has_value(), c.default_members.has_value());
    if (manifest.default_set) {
      EXPECT_EQ(manifest.default_set->identifier, "default");
      EXPECT_EQ(manifest.default_set->description, "");
      EXPECT_EQ(manifest.default_set->permissions.size(), *c.default_members);
    }
    total += manifest.permissions.size();
  }
  EXPECT_EQ(total, 393u);
}

// Every permission is keyed by its identifier, carries no description or
// platform list, and (the exceptions aside) guards exactly the command its
// identifier names; every default-set member of a service exists.
TEST(ContextPermissionManifests, PermissionsFollowTheIdentifierRule) {
  const PermissionManifests manifests = wexo::context::build_permission_manifests();
  const std::map<std::string, std::string> guarded_elsewhere = {
      {"dialog/ask", "message"}, {"dialog/confirm", "message"}};
  for (const auto& [name, manifest] : manifests) {
    for (const auto& [key, permission] : manifest.permissions) {
      SCOPED_TRACE(name + " " + key);
      EXPECT_EQ(permission.identifier, key);
      EXPECT_FALSE(permission.description || permission.platforms || permission.denied_scopes);
      // The one scoped permission is exempt from the scope and command rules; its own test checks
      // it.
      if (name == "opener" && key == "allow-default-urls") continue;
      EXPECT_FALSE(permission.allowed_scopes);

      const bool is_allow = key.starts_with("allow-");
      // An identifier with neither prefix ends the whole test, not just this permission.
      ASSERT_TRUE(is_allow || key.starts_with("deny-"));
      const auto& commands = is_allow ? permission.allowed_commands : permission.denied_commands;
      const auto& others = is_allow ? permission.denied_commands : permission.allowed_commands;
      // Exactly one command on the side the prefix names, and none on the other side.
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_TRUE(others.empty());
      const std::string named = key.substr(is_allow ? 6 : 5);  // "set-badge" of "allow-set-badge"
      const auto alias = guarded_elsewhere.find(name + "/" + named);
      std::string command_as_identifier = commands[0];
      // Commands use underscores and identifiers hyphens. For example, command set_badge becomes
      // set-badge, which must equal the part after the prefix.
      std::replace(command_as_identifier.begin(), command_as_identifier.end(), '_', '-');
      // dialog's ask and confirm both guard the message command, so the alias map supplies the
      // expected name for them.
      EXPECT_EQ(command_as_identifier, alias != guarded_elsewhere.end() ? alias->second : named);
    }
    // core's default members are qualified identifiers of other manifests' sets, not its own
    // permissions, so they are skipped.
    if (manifest.default_set && name != "core") {
      for (const std::string& member : manifest.default_set->permissions) {
        SCOPED_TRACE(name + " default " + member);
        EXPECT_TRUE(member.starts_with("allow-"));
        EXPECT_EQ(manifest.permissions.count(member), 1u);
      }
    }
  }
}

TEST(ContextPermissionManifests, OrdersAllowBeforeDenyInByteOrder) {
  const PermissionManifests manifests = wexo::context::build_permission_manifests();
  std::vector<std::string> path_ids;
  for (const auto& [key, permission] : manifests.at("core:path").permissions) path_ids.push_back(key);
  // In byte order every allow- key precedes every deny- key ('a' < 'd'), and "allow-resolve"
  // precedes "allow-resolve-directory" as its prefix.
  const std::vector<std::string> expected = {
      "allow-basename",  "allow-dirname",  "allow-extname",   "allow-is-absolute",
      "allow-join",      "allow-normalize", "allow-resolve",  "allow-resolve-directory",
      "deny-basename",   "deny-dirname",   "deny-extname",    "deny-is-absolute",
      "deny-join",       "deny-normalize", "deny-resolve",    "deny-resolve-directory"};
  EXPECT_EQ(path_ids, expected);
}

TEST(ContextPermissionManifests, KeepsDefaultSetOrderAndTheFrameworkVersion) {
  const PermissionManifests manifests = wexo::context::build_permission_manifests();
  // Default-set members keep their listed order, unlike the sorted permission keys.
  const std::vector<std::string> app_default = {
      "allow-version",           "allow-name",          "allow-weft-version",  "allow-identifier",
      "allow-bundle-type",       "allow-register-listener", "allow-remove-listener",
      "allow-supports-multiple-windows"};
  EXPECT_EQ(manifests.at("core:app").default_set->permissions, app_default);
  // The deny permission guards the same underscore command its allow twin names.
  EXPECT_EQ(manifests.at("core:app").permissions.at("deny-weft-version").denied_commands,
            std::vector<std::string>{"weft_version"});

  const std::vector<std::string> core_default = {
      "core:path:default", "core:event:default", "core:window:default",
      "core:webview:default", "core:app:default", "core:image:default",
      "core:resources:default", "core:menu:default", "core:tray:default"};
  EXPECT_EQ(manifests.at("core").default_set->permissions, core_default);

  const std::vector<std::string> dialog_default = {"allow-message", "allow-save", "allow-open"};
  EXPECT_EQ(manifests.at("dialog").default_set->permissions, dialog_default);
  const std::vector<std::string> opener_default = {"allow-open-url", "allow-reveal-item-in-dir",
                                                   "allow-default-urls"};
  EXPECT_EQ(manifests.at("opener").default_set->permissions, opener_default);
  // Only notification's third default member is pinned here; the full list is in the golden file.
  EXPECT_EQ(manifests.at("notification").default_set->permissions.at(2), "allow-notify");
}

TEST(ContextPermissionManifests, OpenerDefaultUrlsCarryOnlyScopes) {
  const PermissionManifests manifests = wexo::context::build_permission_manifests();
  const weft::Permission& urls = manifests.at("opener").permissions.at("allow-default-urls");
  // It carries no commands, so resolving opener:default yields only the commands of its other two
  // members.
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  EXPECT_FALSE(urls.denied_scopes);
  ASSERT_TRUE(urls.allowed_scopes);
  const std::vector<weft::Json> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(*urls.allowed_scopes, expected);
}

TEST(ContextPermissionManifests, ResolvesSetsToTheirCommands) {
  const PermissionManifests manifests = wexo::context::build_permission_manifests();
  const struct {
    // core:default resolves to 92 distinct keys, the same number as the static grants.
    const char* identifier;
    std::size_t commands;
  } cases[] = {
      {"core:default", 92},       {"core:window:default", 28}, {"core:webview:default", 4},
      {"core:resources:default", 1}, {"core:app:default", 8},  {"dialog:default", 3},
      {"opener:default", 2},      {"notification:default", 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(resolved_command_keys(manifests, c.identifier).size(), c.commands);
  }
  const std::set<std::string> ask = resolved_command_keys(manifests, "dialog:allow-ask");
  // allow-ask resolves to the message command, as the alias in the identifier rule requires.
  EXPECT_EQ(ask, std::set<std::string>{"plugin:dialog|message"});
  const std::set<std::string> opener = resolved_command_keys(manifests, "opener:default");
  EXPECT_EQ(opener, (std::set<std::string>{"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}));
}

TEST(ContextPermissionManifests, BareAllowNotifyIsTheApplicationsOwn) {
  const PermissionManifests manifests = wexo::context::build_permission_manifests();
  // The unprefixed identifier reaches the application's own command, whose key has no plugin
  // prefix. The prefixed one reaches the notification plugin's command.
  EXPECT_EQ(resolved_command_keys(manifests, "allow-notify"), std::set<std::string>{"notify"});
  EXPECT_EQ(resolved_command_keys(manifests, "notification:allow-notify"),
            std::set<std::string>{"plugin:notification|notify"});
}

// ---------------------------------------------------------------------------
// Static grants

TEST(ContextCommandGrants, GrantsTheCoreDefaultsToLocalPagesInMain) {
  const weft::CommandGrants grants = wexo::context::build_command_grants();
  // Keys iterate in byte order, so these are the smallest and largest of the 92.
  ASSERT_EQ(grants.size(), 92u);
  EXPECT_EQ(grants.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(grants.rbegin()->first, "plugin:window|title");
  for (const auto& [key, list] : grants) {
    SCOPED_TRACE(key);
    ASSERT_EQ(list.size(), 1u);
    const weft::CommandGrant& grant = list[0];
    EXPECT_TRUE(grant.execution_context.is_local());
    ASSERT_EQ(grant.window_patterns.size(), 1u);
    EXPECT_EQ(grant.window_patterns[0].text(), "main");
    EXPECT_TRUE(grant.webview_patterns.empty());
    EXPECT_FALSE(grant.scope_number);
  }

  std::set<std::string> keys;
  for (const auto& [key, list] : grants) keys.insert(key);
  // The grant keys equal exactly the resolved core:default keys, so the static grants are
  // core:default given to window "main".
  EXPECT_EQ(keys, resolved_command_keys(wexo::context::build_permission_manifests(), "core:default"));
}

// ---------------------------------------------------------------------------
// The check on the real tables, with the run-time capability "page-ipc"

weft::CapabilityGrant page_ipc(std::vector<std::string> hosts) {
  weft::CapabilityGrant grant;
  grant.identifier = "page-ipc";
  grant.windows = {"main"};
  grant.permissions = {"allow-notify", "allow-set-badge"};
  if (!hosts.empty()) {
    grant.remote.emplace();
    for (const std::string& host : hosts) grant.remote->push_back("https://" + host + "/*");
  }
  return grant;
}

weft::CallOrigin page(const char* url, const char* window) {
  // A local origin has no URL and passes the window name in both trailing positions.
  if (url == nullptr) return weft::CallOrigin{true, std::nullopt, window, window};  // a local page
  auto parsed = weft::parse_url(url);
  EXPECT_TRUE(parsed.ok()) << url;
  return weft::CallOrigin{false, std::move(parsed).value(), window, window};
}

TEST(ContextPermissionCheck, PageIpcAndStaticGrants) {
  weft::AccessControl access(wexo::context::build_permission_manifests(), wexo::context::build_command_grants(),
                             {}, {}, true);
  // Granted once, for one host; every case below runs against this same object.
  ASSERT_TRUE(access.grant_capability(page_ipc({"app.wexo.example"})).ok());

  const char* const allowed_page = "https://app.wexo.example/inbox?x=1";
  const char* const local = nullptr;
  // The cases show the rules. The https pattern accepts any port but not http or a subdomain.
  // Window names and command keys match exactly and are case-sensitive. Remote pages get only
  // page-ipc's two bare commands. Local pages get only the static core defaults, which exclude
  // close, set_webview_zoom and print.
  const struct {
    const char* url;  // null: a local page
    const char* window;
    const char* key;
    bool allowed;
  } cases[] = {
      {allowed_page, "main", "notify", true},
      {allowed_page, "main", "set_badge", true},
      {"https://app.wexo.example/", "main", "notify", true},
      {"http://app.wexo.example/", "main", "notify", false},
      {"https://other.example/", "main", "notify", false},
      {"https://sub.app.wexo.example/", "main", "set_badge", false},
      {"https://app.wexo.example:8443/", "main", "notify", true},
      {local, "main", "notify", false},
      {local, "main", "set_badge", false},
      {allowed_page, "popup-0", "notify", false},
      {allowed_page, "Main", "notify", false},
      {allowed_page, "main2", "set_badge", false},
      {allowed_page, "main", "Notify", false},
      {allowed_page, "main", "plugin:notification|notify", false},
      {local, "main", "plugin:notification|notify", false},
      {allowed_page, "main", "plugin:dialog|message", false},
      {local, "main", "plugin:opener|open_url", false},
      {local, "main", "plugin:window|title", true},
      {local, "main", "plugin:window|internal_toggle_maximize", true},
      {local, "main", "plugin:app|weft_version", true},
      {local, "main", "plugin:window|close", false},
      {local, "main", "plugin:webview|set_webview_zoom", false},
      {local, "main", "plugin:webview|print", false},
      {local, "popup-0", "plugin:window|title", false},
      {allowed_page, "main", "plugin:window|title", false},
      {allowed_page, "main", "plugin:app|version", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url ? c.url : "(local)") + " in " + c.window + ": " + c.key);
    const auto result = access.check(c.key, page(c.url, c.window));
    EXPECT_EQ(result.ok(), c.allowed);
    if (!c.allowed) {
      // Every denial carries this exact message, with the key as it was asked.
      EXPECT_EQ(result.error().message, "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

TEST(ContextPermissionCheck, PageIpcWithoutHostsGrantsNothing) {
  weft::AccessControl access(wexo::context::build_permission_manifests(), wexo::context::build_command_grants(),
                             {}, {}, true);
  ASSERT_TRUE(access.grant_capability(page_ipc({})).ok());
  // A host-less page-ipc adds no grant key, so only the 92 static keys remain.
  EXPECT_EQ(access.command_grants().size(), 92u);
  // Without remote patterns, notify from a remote page stays denied.
  EXPECT_FALSE(access.check("notify", page("https://app.wexo.example/", "main")).ok());
}

}  // namespace
