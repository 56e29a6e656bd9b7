// Access control for page-to-native commands: permission manifests, command
// grants and the check that every call from page script passes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "weft/json.h"
#include "weft/result.h"
#include "weft/url.h"

namespace weft {

// ---------------------------------------------------------------------------
// Permission manifests

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<Json>> allowed_scopes;
  std::optional<std::vector<Json>> denied_scopes;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

using PermissionManifests = std::map<std::string, PermissionManifest>;

// The manifest of the application's own commands; bare identifiers name its entries.
inline constexpr std::string_view app_manifest_name = "__app-acl__";

// The framework's internal command that fetches channel data; never checked.
inline constexpr std::string_view channel_fetch_command_key = "plugin:__weft_channel__|fetch";

// The key under which page script calls `command` of the manifest's service:
// the bare command for the application's manifest, otherwise "plugin:", the
// manifest name without a leading "core:", "|" and the command.
std::string command_key(std::string_view manifest, std::string_view command);

// A permission that an identifier stands for, with the manifest that holds it.
struct ResolvedPermission {
  std::string manifest;
  Permission permission;
};

// Resolves one permission identifier: a bare identifier in the application's
// manifest; "manifest:entry" (split at the last colon) as a permission or a set
// of that manifest, "default" naming its default set; a set's members in turn,
// a member without a colon in the set's own manifest. Each permission appears
// once; a set met again (a cycle) adds nothing. Permissions whose platform
// list leaves out the running platform are skipped. An identifier that names
// nothing is an error.
Result<std::vector<ResolvedPermission>> resolve_permission(const PermissionManifests& manifests,
                                                           std::string_view identifier);

// The target platform this program runs on, as platform lists name it ("linux").
std::string_view running_platform();

// ---------------------------------------------------------------------------
// Patterns

// A glob pattern matched against a whole label, case-sensitively: "*" matches
// any run of characters, "?" one character, "[abc]", "[a-z]" and "[!a-z]" one
// character of (or not of) a class; every other character matches itself, so
// "main" matches only "main". A class's "]" right after "[" or "[!" is a member.
class Glob {
 public:
  const std::string& text() const { return text_; }
  bool matches(std::string_view label) const;

  // One step of the compiled pattern.
  struct Token {
    enum class Kind { literal, any_char, any_run, char_class };
    Kind kind = Kind::literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
  };

 private:
  friend Result<Glob> compile_glob(std::string_view pattern);
  Glob(std::string text, std::vector<Token> tokens) : text_(std::move(text)), tokens_(std::move(tokens)) {}

  std::string text_;
  std::vector<Token> tokens_;
};

// Fails on an unclosed class or a class range that runs backwards ("[z-a]").
Result<Glob> compile_glob(std::string_view pattern);

// A pattern for the URLs of remote pages, such as "https://app.example/*":
// "{scheme}://{host}[:{port}]{path glob}".
// - scheme and host compare byte for byte with the parsed URL's, which the URL
//   parser gives in lower case: a pattern written with capitals never matches.
//   The host is a literal name, never a wildcard.
// - port: a pattern without a port matches any port of the host, as the host
//   allow-lists that patterns are made from do; a pattern with a port matches
//   only URLs on that port, the scheme's default port counting for a URL that
//   names none. So "https://h/*" allows "https://h:8443/x" and
//   "https://h:8443/*" refuses "https://h/x".
// - path: a glob over the URL's path, in which "*" crosses "/"; "/*" matches
//   every path and a pattern without a path matches only "/". Query and
//   fragment are not looked at.
class RemoteUrlPattern {
 public:
  const std::string& text() const { return text_; }
  bool matches(const Url& url) const;

 private:
  friend Result<RemoteUrlPattern> compile_remote_url_pattern(std::string_view text);
  RemoteUrlPattern(std::string text, std::string scheme, std::string host, std::optional<std::uint16_t> port,
                   Glob path)
      : text_(std::move(text)),
        scheme_(std::move(scheme)),
        host_(std::move(host)),
        port_(port),
        path_(std::move(path)) {}

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  Glob path_;
};

// Fails on a text that makes no pattern: no "://", an invalid scheme, an empty
// or invalid host, user information, a wildcard in the host, or a bad port.
Result<RemoteUrlPattern> compile_remote_url_pattern(std::string_view text);

// ---------------------------------------------------------------------------
// Grants

// Where a calling page comes from.
struct CallOrigin {
  bool local = false;      // one of the application's own pages (the local asset scheme)
  std::optional<Url> url;  // the page's URL; what remote grants match
  std::string window_label;
  std::string webview_label;
};

// The pages a grant covers: the application's local pages, or remote pages
// whose URL matches one pattern (shared by every grant made from it).
class ExecutionContext {
 public:
  static ExecutionContext local() { return ExecutionContext(nullptr); }
  static ExecutionContext remote(std::shared_ptr<const RemoteUrlPattern> pattern) {
    return ExecutionContext(std::move(pattern));
  }

  bool is_local() const { return remote_ == nullptr; }
  // The pattern of a remote context; null for a local one.
  const RemoteUrlPattern* remote_pattern() const { return remote_.get(); }
  bool fits(const CallOrigin& origin) const;

 private:
  explicit ExecutionContext(std::shared_ptr<const RemoteUrlPattern> remote) : remote_(std::move(remote)) {}
  std::shared_ptr<const RemoteUrlPattern> remote_;
};

// One permission to call one command, bound to conditions on the calling page.
struct CommandGrant {
  ExecutionContext execution_context = ExecutionContext::local();
  std::vector<Glob> window_patterns;
  std::vector<Glob> webview_patterns;
  std::optional<std::uint64_t> scope_number;  // entry in ScopeTables::by_number
};

// Command key -> its grants, in byte order of the keys; found by any string-like key.
using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ScopeValues {
  std::vector<Json> allowed;
  std::vector<Json> denied;
};

// Scope values that commands may consult: per grant (by the grant's scope
// number) and per service (by manifest name).
struct ScopeTables {
  std::map<std::uint64_t, ScopeValues> by_number;
  std::map<std::string, ScopeValues> by_name;
};

// A capability granted while the application runs.
struct CapabilityGrant {
  std::string identifier;
  std::string description;
  std::optional<std::vector<std::string>> remote;  // remote URL patterns
  bool local = false;                              // covers the local asset scheme's pages
  std::vector<std::string> windows;                // window label globs
  std::vector<std::string> webviews;               // webview label globs
  std::vector<std::string> permissions;            // permission identifiers
  std::optional<std::vector<std::string>> platforms;
};

// The access-control state: manifests, grant tables and scopes, under one lock.
// Tables only grow; nothing is ever removed.
class AccessControl {
 public:
  AccessControl(PermissionManifests manifests, CommandGrants command_grants, CommandGrants denied_commands,
                ScopeTables scopes, bool has_app_manifest);

  // Resolves every permission of the capability and adds one grant per command
  // and execution context (local when the capability is local, one per remote
  // pattern) with the capability's window and webview patterns; deny-
  // permissions go to the denied table. All or nothing: on an error (an
  // identifier that names nothing, a pattern that does not compile) the tables
  // stay as they were. A capability whose platform list leaves out the running
  // platform grants nothing.
  Result<void> grant_capability(const CapabilityGrant& capability);

  // Allows the call of `key` from `origin`, or refuses it with
  // "Command {key} not allowed by ACL". A denial that fits the origin's
  // execution context wins, whatever the labels; otherwise a grant must fit the
  // execution context and match the webview label or the window label.
  Result<void> check(std::string_view key, const CallOrigin& origin) const;

  // Whether calls of `key` go through check(): every service command
  // ("plugin:" keys) but the internal channel fetch, and the application's own
  // commands when it has a manifest of its own.
  bool requires_check(std::string_view key) const;

  // Whether the application's manifest names `key` as one of its commands.
  bool is_app_command(std::string_view key) const;

  // Copies of the grant tables, for inspection.
  CommandGrants command_grants() const;
  CommandGrants denied_commands() const;

 private:
  mutable std::mutex mutex_;
  PermissionManifests manifests_;
  CommandGrants command_grants_;
  CommandGrants denied_commands_;
  ScopeTables scopes_;
  const bool has_app_manifest_;
};

}  // namespace weft
