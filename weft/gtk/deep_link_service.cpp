// Deep links on Linux: the desktop opens the program with the link as its
// command-line argument (the desktop entry's "Exec=... %u" for the
// x-scheme-handler MIME type of each scheme). GApplication keeps one instance
// per application identifier: the first gets the URIs of its own launch, and
// a later launch hands its URIs to it over the session bus and exits.
#include <algorithm>
#include <mutex>
#include <utility>

#include "app_state.h"
#include "weft/services.h"

namespace weft {

namespace detail {

struct DeepLinkState {
  std::mutex mutex;
  bool set_up = false;
  std::vector<std::string> schemes;
  std::optional<std::vector<Url>> launch_links;
};

}  // namespace detail

namespace {

Error settings_error(const std::string& fault) {
  return Error{"invalid deep-link settings: " + fault + R"( (expected {"desktop": {"schemes": ["<scheme>", ...]}}))"};
}

// Compared with parsed schemes, which are always lower case: a scheme in
// capitals could never match, so it is refused rather than silently dead.
bool is_lower_case_scheme(const std::string& scheme) {
  if (scheme.empty() || scheme[0] < 'a' || scheme[0] > 'z') return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

Result<void> refuse_other_members(const Json& object, std::string_view only, std::string_view where) {
  for (const auto& member : object.items()) {
    if (member.key() != only) return settings_error("unknown member \"" + member.key() + "\" in " + std::string(where));
  }
  return success();
}

// The schemes of the settings; no entry at all means no deep-link schemes.
Result<std::vector<std::string>> read_schemes(const Json& settings) {
  if (settings.is_null()) return std::vector<std::string>{};
  if (!settings.is_object() || !settings.contains("desktop")) return settings_error("no \"desktop\" member");
  if (auto only = refuse_other_members(settings, "desktop", "the settings"); !only) return only.error();
  const Json& desktop = settings["desktop"];
  if (!desktop.is_object() || !desktop.contains("schemes")) return settings_error("no \"desktop\".\"schemes\" member");
  if (auto only = refuse_other_members(desktop, "schemes", "\"desktop\""); !only) return only.error();
  const Json& listed = desktop["schemes"];
  if (!listed.is_array()) return settings_error("\"schemes\" is not a list");
  std::vector<std::string> schemes;
  for (const Json& scheme : listed) {
    if (!scheme.is_string() || !is_lower_case_scheme(scheme.get<std::string>())) {
      return settings_error("the scheme " + scheme.dump() + " is not a lower-case URL scheme");
    }
    schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

// The URIs that parse as URLs of one of the schemes, in order.
std::vector<Url> deep_links_among(const std::vector<std::string>& uris, const std::vector<std::string>& schemes) {
  std::vector<Url> links;
  for (const std::string& uri : uris) {
    auto url = parse_url(uri);
    if (!url) continue;
    if (std::find(schemes.begin(), schemes.end(), url.value().scheme()) == schemes.end()) continue;
    links.push_back(std::move(url.value()));
  }
  return links;
}

std::string new_url_payload(const std::vector<Url>& links) {
  Json texts = Json::array();
  for (const Url& link : links) texts.push_back(link.href());
  return to_json_text(texts);
}

}  // namespace

DeepLinkService::DeepLinkService() : state_(std::make_shared<detail::DeepLinkState>()) {}

Result<void> DeepLinkService::setup(const App& app, const Json& settings) {
  auto schemes = read_schemes(settings);
  if (!schemes) return schemes.error();
  {
    std::lock_guard lock(state_->mutex);
    state_->schemes = std::move(schemes.value());
    state_->set_up = true;
  }
  // Weak: the application's state owns this listener.
  std::weak_ptr<detail::AppState> weak_app = app.state();
  app.state()->open_listeners.push_back(
      [state = state_, weak_app](const std::vector<std::string>& uris, bool at_launch) {
        std::unique_lock lock(state->mutex);
        std::vector<Url> links = deep_links_among(uris, state->schemes);
        if (links.empty()) return false;
        if (at_launch) {
          state->launch_links = std::move(links);
          return true;
        }
        lock.unlock();
        if (auto app_state = weak_app.lock()) {
          emit_event(detail::app_of(app_state), std::string(new_url_event), new_url_payload(links));
        }
        return true;
      });
  return success();
}

Result<std::optional<std::vector<Url>>> get_launch_deep_links(DeepLinkService& service) {
  const auto& state = service.state();
  std::lock_guard lock(state->mutex);
  if (!state->set_up) return Error{"the deep-link service is not set up"};
  return state->launch_links;
}

}  // namespace weft
