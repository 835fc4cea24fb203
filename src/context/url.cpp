#include "context/url.h"

#include <curl/curl.h>

#include <memory>

#include "base/ascii.h"

namespace velmio {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> get_part(CURLU* handle, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(raw);
}

// libcurl reads a C string: whatever follows a NUL would silently drop out of the address.
constexpr const char* kNulInAddress = "an address cannot hold a NUL byte";

constexpr const char* kNoAuthority = "an address of this scheme needs \"//\" and a host";

// curl reads "velmio:/localhost/" and "velmio:///localhost/" as naming the host "localhost"; a
// browser reads both as a path without a host, as it does for every scheme it has no rules for
// (only its special schemes are lenient about slashes). Such a text is refused, not misread.
bool names_its_host(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return true;  // no scheme: curl refuses it
  const std::string scheme = ascii_lowered(text.substr(0, colon));
  for (const std::string_view special : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (scheme == special) return true;
  }
  const std::string_view rest = text.substr(colon + 1);
  return rest.starts_with("//") && !rest.substr(2).starts_with('/');
}

}  // namespace

Result<Url> Url::resolve(std::string_view reference) const {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return Error{"out of memory"};
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, href_.c_str(), flags)) {
    return Error{curl_url_strerror(rc)};
  }
  if (reference.find('\0') != std::string_view::npos) return Error{kNulInAddress};
  const std::string input(reference);
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), flags)) {
    return Error{curl_url_strerror(rc)};
  }
  auto resolved = get_part(handle.get(), CURLUPART_URL);
  if (!resolved) return Error{"URL cannot be serialised"};
  return parse(*resolved);
}

// One reading of `text`; parse() checks that what it writes reads back the same.
Result<Url> Url::read(std::string_view text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return Error{"out of memory"};
  if (text.find('\0') != std::string_view::npos) return Error{kNulInAddress};
  std::string input(text);
  // curl takes "file:name" as a path without its leading slash, writes it "file://name" (a host)
  // and drops it before a query; a browser reads the path "/name", as in "file:///name".
  constexpr std::string_view kFile = "file:";
  if (input.size() >= kFile.size() && ascii_lowered(input.substr(0, kFile.size())) == kFile &&
      !input.substr(kFile.size()).starts_with('/') &&
      !input.substr(kFile.size()).starts_with('\\')) {
    input.insert(kFile.size(), "///");
  }
  if (!names_its_host(input)) return Error{kNoAuthority};
  const CURLUcode rc =
      curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Error{curl_url_strerror(rc)};

  Url url;
  url.scheme_ = ascii_lowered(get_part(handle.get(), CURLUPART_SCHEME).value_or(""));
  url.host_ = ascii_lowered(get_part(handle.get(), CURLUPART_HOST).value_or(""));
  // curl keeps the host's letter case in the serialisation; the WHATWG form folds it.
  curl_url_set(handle.get(), CURLUPART_SCHEME, url.scheme_.c_str(), CURLU_NON_SUPPORT_SCHEME);
  // Setting the host forgets an IPv6 address's zone ("[fe80::1%25eth0]"), which names the
  // interface: without it the written form would name another address.
  const auto zone = get_part(handle.get(), CURLUPART_ZONEID);
  if (!url.host_.empty()) curl_url_set(handle.get(), CURLUPART_HOST, url.host_.c_str(), 0);
  if (zone) curl_url_set(handle.get(), CURLUPART_ZONEID, zone->c_str(), 0);
  url.port_ = get_part(handle.get(), CURLUPART_PORT);
  url.path_ = get_part(handle.get(), CURLUPART_PATH).value_or("/");
  auto href = get_part(handle.get(), CURLUPART_URL);
  if (!href) return Error{"URL cannot be serialised"};
  url.href_ = std::move(*href);
  return url;
}

Result<Url> Url::parse(std::string_view text) {
  auto url = read(text);
  if (!url) return url;
  // An address is only as good as its written form: one that reads back as another address (or
  // not at all) would change meaning on its way through a settings file or a request. curl reads
  // a host as an IPv4 address before it decodes its percent escapes, so "0x7f%2e1" is the name
  // "0x7f.1", whose written form reads back as 127.0.0.1. It writes a host's "%7f" as the byte
  // itself, which it then refuses; and it reads "file:///c:?x" and "file:/../c:" as the path
  // "/c:", but their written form "file:///c:" as a drive letter, which it refuses outside Windows.
  auto again = read(url->href());
  if (!again || *again != *url) return Error{"URL cannot be serialised"};
  return url;
}

}  // namespace velmio
