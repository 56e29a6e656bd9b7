// Serves the application's embedded files under weft://localhost/<path>.
#include "app_state.h"

namespace weft::detail {

namespace {

// Chooses the type from the path's suffix alone and is case-sensitive, so "app.PNG" or "page.htm"
// is served as application/octet-stream.
const char* content_type_of(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

// The one failure answer for a URL that does not parse, a different host, or a missing asset.
void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& state = *static_cast<std::shared_ptr<AppState>*>(data);
  auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  // Only the host localhost serves assets; a URL that fails to parse or names any other host gets
  // not-found.
  if (!url || url->host() != "localhost") return finish_not_found(request);

  auto bytes = lookup_asset(state->context.assets, url->path());
  if (!bytes) return finish_not_found(request);

  // The asset vector moves to the heap, and the GBytes free function deletes it. The body
  // therefore wraps the bytes without copying them and frees them when its last reference goes.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                            owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, content_type_of(url->path()));
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These unrefs release only this function's own references.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void register_asset_scheme(const std::shared_ptr<AppState>& state) {
  const std::string scheme(local_asset_scheme);
  WebKitWebContext* context = webkit_web_context_get_default();
  // The handler's data is a heap copy of the shared pointer, deleted by the destroy callback, so
  // the state stays alive as long as the scheme stays registered.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, new std::shared_ptr<AppState>(state),
                                         [](gpointer p) { delete static_cast<std::shared_ptr<AppState>*>(p); });
  // A secure origin, so its pages may use the features that need one and reach https servers.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

}  // namespace weft::detail
