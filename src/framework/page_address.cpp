/*
 * Turns a window's URL variant into the address its web view loads. An app path loses its leading
 * slashes and is placed on the asset origin, or resolved under the development server when one is
 * given. External and custom-protocol URLs pass through as their href.
 */
#include "framework/page_address.h"

#include <variant>

#include "framework/asset_protocol.h"

namespace skiff {

Result<std::string> resolve_address(const std::string& base, const std::string& reference) {
  auto parsed = velmio::Url::parse(base);
  if (!parsed) return Error{"invalid address " + base + ": " + parsed.error().message};
  auto resolved = parsed->resolve(reference);
  if (!resolved) return Error{"invalid address " + reference + ": " + resolved.error().message};
  return resolved->href();
}

Result<std::string> page_address(const velmio::WindowUrl& url,
                                 const std::optional<velmio::Url>& dev_server) {
  if (const auto* app_path = std::get_if<velmio::AppPathUrl>(&url)) {
    std::string path = app_path->path;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    if (dev_server) return resolve_address(dev_server->href(), path);
    return std::string(kAssetOrigin) + "/" + path;
  }
  if (const auto* external = std::get_if<velmio::ExternalUrl>(&url)) return external->url.href();
  return std::get<velmio::CustomProtocolUrl>(url).url.href();
}

}  // namespace skiff
