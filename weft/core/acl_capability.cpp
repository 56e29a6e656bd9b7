// Resolving permission identifiers and granting capabilities.
#include <algorithm>
#include <set>
#include <string>

#include "weft/acl.h"

namespace weft {
namespace {

// The list holds platform names as returned by running_platform. A present but empty list matches
// no platform.
bool holds_platform(const std::optional<std::vector<std::string>>& platforms) {
  if (!platforms) return true;  // absent: every platform
  return std::find(platforms->begin(), platforms->end(), running_platform()) != platforms->end();
}

// The result reads "permission <identifier> not found: <why>".
Error unresolved(std::string_view identifier, std::string_view why) {
  std::string message = "permission ";
  message.append(identifier).append(" not found: ").append(why);
  return Error{std::move(message)};
}

// Walks sets depth-first, collecting each permission once, in first-met order.
class Resolver {
 public:
  // Only a reference is kept, so the manifests must outlive the resolver.
  explicit Resolver(const PermissionManifests& manifests) : manifests_(manifests) {}

  // `context_manifest` is where a bare identifier lives: the application's
  // manifest for identifiers from outside, a set's own manifest for its members.
  Result<void> resolve(std::string_view identifier, std::string_view context_manifest) {
    // Split at the last colon, so "core:window:default" names manifest "core:window" and entry
    // "default". Without a colon, the context manifest is used.
    std::string_view manifest_name = context_manifest;
    std::string_view entry = identifier;
    const std::size_t colon = identifier.rfind(':');
    if (colon != std::string_view::npos) {
      manifest_name = identifier.substr(0, colon);
      entry = identifier.substr(colon + 1);
    }
    const auto manifest = manifests_.find(std::string(manifest_name));
    if (manifest == manifests_.end()) {
      return unresolved(identifier, "no manifest " + std::string(manifest_name));
    }

    const PermissionSet* set = nullptr;
    // "default" always means the manifest's default set and is never looked up as a permission or
    // named set. A manifest without a default set falls through to the error below.
    if (entry == "default") {
      if (manifest->second.default_set) set = &*manifest->second.default_set;
    } else if (const auto permission = manifest->second.permissions.find(std::string(entry));
               permission != manifest->second.permissions.end()) {
      // Permissions are searched before named sets, so a name present in both resolves as the
      // permission.
      add(manifest->first, permission->second);
      return success();
    } else if (const auto named = manifest->second.sets.find(std::string(entry));
               named != manifest->second.sets.end()) {
      set = &named->second;
    }
    if (set == nullptr) {
      return unresolved(identifier, "manifest " + manifest->first + " has no entry " + std::string(entry));
    }

    // The set is marked before its members are resolved. A set reached again, even through itself,
    // returns at once, which stops cycles and repeated expansion.
    if (!expanded_sets_.insert({manifest->first, std::string(entry)}).second) return success();
    for (const std::string& member : set->permissions) {
      // Members resolve with this set's manifest as context, so a bare member name refers to an
      // entry of the same manifest.
      Result<void> member_result = resolve(member, manifest->first);
      // The first failing member aborts the walk. Permissions added so far stay in resolved_, but
      // both callers return the error without calling take.
      if (!member_result.ok()) return member_result;
    }
    return success();
  }

  std::vector<ResolvedPermission> take() { return std::move(resolved_); }

 private:
  void add(const std::string& manifest, const Permission& permission) {
    // The platform filter runs before the duplicate check, so a skipped permission is never
    // recorded as seen.
    if (!holds_platform(permission.platforms)) return;
    // Duplicates are keyed by manifest name plus permission identifier.
    if (!seen_permissions_.insert({manifest, permission.identifier}).second) return;
    resolved_.push_back({manifest, permission});
  }

  const PermissionManifests& manifests_;
  std::set<std::pair<std::string, std::string>> expanded_sets_;
  std::set<std::pair<std::string, std::string>> seen_permissions_;
  std::vector<ResolvedPermission> resolved_;
};

// Stops at the first pattern that fails to compile and returns its error. An empty pattern list
// gives an empty vector.
Result<std::vector<Glob>> compile_globs(const std::vector<std::string>& patterns) {
  std::vector<Glob> globs;
  for (const std::string& pattern : patterns) {
    Result<Glob> glob = compile_glob(pattern);
    if (!glob.ok()) return glob.error();
    globs.push_back(std::move(glob).value());
  }
  return globs;
}

// operator[] creates the entry when the key is new. Existing grants under the key are kept and the
// new ones are appended.
void add_grants(CommandGrants& table, const std::string& key, const std::vector<CommandGrant>& grants) {
  std::vector<CommandGrant>& entry = table[key];
  entry.insert(entry.end(), grants.begin(), grants.end());
}

}  // namespace

// Chosen at compile time. These names are what platform lists in capabilities and permissions are
// compared against.
std::string_view running_platform() {
#if defined(__APPLE__)
  return "macOS";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

// App commands keep their bare name. For example, manifest "core:window" with command "close"
// gives "plugin:window|close", and manifest "fs" with "read" gives "plugin:fs|read".
std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == app_manifest_name) return std::string(command);
  constexpr std::string_view core_prefix = "core:";
  if (manifest.starts_with(core_prefix)) manifest.remove_prefix(core_prefix.size());
  std::string key = "plugin:";
  key.append(manifest).append("|").append(command);
  return key;
}

Result<std::vector<ResolvedPermission>> resolve_permission(const PermissionManifests& manifests,
                                                           std::string_view identifier) {
  // A fresh resolver per call, so duplicates are only merged within this one identifier's
  // expansion.
  Resolver resolver(manifests);
  Result<void> result = resolver.resolve(identifier, app_manifest_name);
  if (!result.ok()) return result.error();
  return resolver.take();
}

Result<void> AccessControl::grant_capability(const CapabilityGrant& capability) {
  // A capability for another platform succeeds without touching any table.
  if (!holds_platform(capability.platforms)) return success();
  const auto failed = [&](const Error& error) {
    return Error{"capability " + capability.identifier + ": " + error.message};
  };

  // Everything is resolved and compiled before the tables change.
  Result<std::vector<Glob>> windows = compile_globs(capability.windows);
  if (!windows.ok()) return failed(windows.error());
  Result<std::vector<Glob>> webviews = compile_globs(capability.webviews);
  if (!webviews.ok()) return failed(webviews.error());

  // One local context if the local flag is set, plus one remote context per URL pattern. With
  // neither, no grants are produced.
  std::vector<ExecutionContext> contexts;
  if (capability.local) contexts.push_back(ExecutionContext::local());
  for (const std::string& text : capability.remote.value_or(std::vector<std::string>{})) {
    Result<RemoteUrlPattern> pattern = compile_remote_url_pattern(text);
    if (!pattern.ok()) return failed(pattern.error());
    contexts.push_back(ExecutionContext::remote(std::make_shared<const RemoteUrlPattern>(std::move(pattern).value())));
  }

  std::vector<CommandGrant> grants;
  for (const ExecutionContext& context : contexts) {
    // Every grant carries copies of the same window and webview glob lists. Only the execution
    // context differs.
    grants.push_back(CommandGrant{context, *windows, *webviews, std::nullopt});
  }

  // Glob and URL compilation above runs unlocked. The lock covers manifest lookup and the table
  // updates, so a failing capability changes nothing.
  const std::lock_guard lock(mutex_);
  Resolver resolver(manifests_);  // one for all identifiers: each permission is granted once
  for (const std::string& identifier : capability.permissions) {
    Result<void> resolved = resolver.resolve(identifier, app_manifest_name);
    if (!resolved.ok()) return failed(resolved.error());
  }
  // Identifiers are resolved before this return, so an unknown permission still fails a capability
  // that has no contexts.
  if (grants.empty()) return success();

  // Allowed and denied commands receive the same grants. check consults the denials first.
  for (const ResolvedPermission& entry : resolver.take()) {
    for (const std::string& command : entry.permission.allowed_commands) {
      add_grants(command_grants_, command_key(entry.manifest, command), grants);
    }
    for (const std::string& command : entry.permission.denied_commands) {
      add_grants(denied_commands_, command_key(entry.manifest, command), grants);
    }
  }
  return success();
}

}  // namespace weft
