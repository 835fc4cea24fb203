/*
 * Serves the asset scheme through WebKitGTK's custom URI scheme hooks. `register_asset_protocol`
 * moves the handler onto the heap and gives it to the web context as user data, with
 * `free_handler` as its destroy function. It then marks the scheme as secure and CORS-enabled. For
 * each request, `answer_request` passes the URI to the handler, using an empty view when there is
 * none. `make_scheme_response` turns the reply into a WebKit response, and the request is finished
 * with it.
 */
#include "framework/gtk/asset_protocol.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "framework/gtk/gobject_ptr.h"

namespace skiff::gtk {
namespace {

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handler = *static_cast<AssetHandler*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto response = handler(uri ? std::string_view(uri) : std::string_view());
  // `adopt` takes the reference that the new response comes with and drops it when this function
  // returns.
  auto scheme_response = GObjectPtr<WebKitURISchemeResponse>::adopt(make_scheme_response(response));
  webkit_uri_scheme_request_finish_with_response(request, scheme_response.get());
}

void free_handler(gpointer data) {
  // The temporary `unique_ptr` deletes the handler at the end of this statement.
  std::unique_ptr<AssetHandler>(static_cast<AssetHandler*>(data));
}

}  // namespace

WebKitURISchemeResponse* make_scheme_response(const velmio::AssetResponse& response) {
  // `g_bytes_new` copies the body, so the stream no longer depends on `response`. The stream holds
  // its own reference to the bytes, which is why this one is dropped at once.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* result =
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size()));
  // The reason phrase comes from libsoup, for example 404 gives "Not Found".
  webkit_uri_scheme_response_set_status(
      result, static_cast<guint>(response.status),
      soup_status_get_phrase(static_cast<guint>(response.status)));
  // Once a header map is set the separate content type is not sent, so it goes into the map too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  const std::string content_type(response.header("Content-Type"));
  if (!content_type.empty())
    webkit_uri_scheme_response_set_content_type(result, content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(result, headers);  // takes the map over
  return result;
}

void register_asset_protocol(WebKitWebContext* context, AssetHandler handler) {
  const std::string scheme(kAssetScheme);
  // The allocation belongs to the web context, which frees it through free_handler.
  auto owned = std::make_unique<AssetHandler>(std::move(handler));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_request, owned.release(),
                                         free_handler);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Without these two calls the scheme counts as insecure, and other origins could not fetch from
  // it under CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace skiff::gtk
