// The permission check that every command call from page script passes.
#include <algorithm>
#include <string>

#include "weft/acl.h"

namespace weft {
namespace {

// False for an empty pattern list, so a grant with no patterns of either kind matches no caller.
bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const Glob& glob) { return glob.matches(label); });
}

// The returned pointer points into the table and is only used while the caller holds the lock.
const std::vector<CommandGrant>* grants_for(const CommandGrants& table, std::string_view key) {
  const auto entry = table.find(key);
  return entry == table.end() ? nullptr : &entry->second;
}

}  // namespace

// A local context fits only local origins. A remote one fits only non-local origins whose URL is
// present and matches the pattern, so a remote origin without a URL fits no context.
bool ExecutionContext::fits(const CallOrigin& origin) const {
  if (is_local()) return origin.local;
  return !origin.local && origin.url && remote_->matches(*origin.url);
}

AccessControl::AccessControl(PermissionManifests manifests, CommandGrants command_grants,
                             CommandGrants denied_commands, ScopeTables scopes, bool has_app_manifest)
    : manifests_(std::move(manifests)),
      command_grants_(std::move(command_grants)),
      denied_commands_(std::move(denied_commands)),
      scopes_(std::move(scopes)),
      has_app_manifest_(has_app_manifest) {}

// A key found in neither table ends at the refusal at the bottom.
Result<void> AccessControl::check(std::string_view key, const CallOrigin& origin) const {
  const std::lock_guard lock(mutex_);
  const auto refused = [&] { return Error{"Command " + std::string(key) + " not allowed by ACL"}; };

  // A denial needs only the execution context to fit; labels play no part.
  if (const auto* denials = grants_for(denied_commands_, key)) {
    for (const CommandGrant& denial : *denials) {
      if (denial.execution_context.fits(origin)) return refused();
    }
  }
  if (const auto* grants = grants_for(command_grants_, key)) {
    for (const CommandGrant& grant : *grants) {
      if (!grant.execution_context.fits(origin)) continue;
      // A match on either the webview label or the window label is enough.
      if (any_matches(grant.webview_patterns, origin.webview_label) ||
          any_matches(grant.window_patterns, origin.window_label)) {
        return success();
      }
    }
  }
  return refused();
}

bool AccessControl::requires_check(std::string_view key) const {
  // Plugin commands are always checked except the channel fetch command. App commands are checked
  // only if an app manifest was present.
  if (key.starts_with("plugin:")) return key != channel_fetch_command_key;
  return has_app_manifest_;  // fixed at construction: no lock needed
}

// A linear scan over every app-manifest permission, counting a command named in either its allowed
// or its denied list.
bool AccessControl::is_app_command(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  const auto manifest = manifests_.find(std::string(app_manifest_name));
  if (manifest == manifests_.end()) return false;
  for (const auto& [identifier, permission] : manifest->second.permissions) {
    for (const auto* commands : {&permission.allowed_commands, &permission.denied_commands}) {
      if (std::find(commands->begin(), commands->end(), key) != commands->end()) return true;
    }
  }
  return false;
}

// Returns a copy made under the lock, so callers can read it without holding the lock.
CommandGrants AccessControl::command_grants() const {
  const std::lock_guard lock(mutex_);
  return command_grants_;
}

CommandGrants AccessControl::denied_commands() const {
  const std::lock_guard lock(mutex_);
  return denied_commands_;
}

}  // namespace weft
