#include "framework/page_address.h"

#include <curl/curl.h>

#include <memory>
#include <variant>

#include "framework/asset_protocol.h"

namespace skiff {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

Result<std::string> resolve_address(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return Error{"out of memory"};
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), flags)) {
    return Error{"invalid address " + base + ": " + curl_url_strerror(code)};
  }
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), flags)) {
    return Error{"invalid address " + reference + ": " + curl_url_strerror(code)};
  }
  char* text = nullptr;
  if (CURLUcode code = curl_url_get(handle.get(), CURLUPART_URL, &text, 0)) {
    return Error{std::string("invalid address: ") + curl_url_strerror(code)};
  }
  std::unique_ptr<char, CurlTextDeleter> owned(text);
  return std::string(text);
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
