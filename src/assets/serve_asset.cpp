/*
 * Turns a request URI from the web view into an asset response. request_path strips the origin,
 * query, fragment and one trailing slash, percent-decodes once and drops the leading slash;
 * key_for turns that path into a store key. serve_asset tries four keys in order, the path, the
 * path with .html, the path with /index.html, then /index.html, and answers with the first that
 * reads, running a UTF-8 check on pages. The type comes from the requested path, not from the key
 * that answered, and status 500 comes back only when all four keys miss.
 */
#include "assets/serve_asset.h"

#include "assets/utf8.h"
#include "base/ascii.h"

namespace velmio {
namespace {

// Lengths must match first; each character is then compared after ascii_lower on both sides.
bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// -1 marks a non-hex character, which makes percent_decode keep the % as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What follows the origin in `address`, without query or fragment; empty when the address is not
// on the origin. Scheme and host compare without regard to case, as URLs do.
std::string_view path_on_origin(std::string_view address, std::string_view origin) {
  // Cuts at the first ? or #, whichever comes first, so /sw.js#frag?x leaves /sw.js.
  address = address.substr(0, address.find_first_of("?#"));
  if (address.size() < origin.size() || !equals_nocase(address.substr(0, origin.size()), origin)) {
    return {};
  }
  const std::string_view rest = address.substr(origin.size());
  // "velmio://localhostile/x" is another host, not a path on this one.
  if (!rest.empty() && rest.front() != '/') return {};
  // Empty when the address is the bare origin, which request_path turns into index.html.
  return rest;
}

std::string percent_decode(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A % needs two more characters to its right, so a%2 and %zz keep the % and go on byte by
    // byte.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // Decodes to a raw byte, so %2F becomes a slash that later splits the path; decoding
        // happens once, so %2573 yields %73.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(static_cast<std::uint8_t>(text[i]));
  }
  // The tests expect invalid sequences such as %FF%C3 to come back replaced, so the result is
  // always text.
  return utf8_lossy(bytes);
}

// The request path the store is searched and the content type chosen by: never empty, without its
// leading "/".
std::string request_path(std::string_view address, std::string_view origin) {
  std::string_view raw = path_on_origin(address, origin);
  // Only one trailing slash is dropped, and this happens before decoding.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  // An empty path, which comes from the bare origin, a lone slash or an address off the origin,
  // means the page itself.
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

// "/" and "\" both separate; empty and "." components drop out; ".." is kept as a name, which
// can only miss in the store.
std::string key_for(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // start <= size lets the loop see a last, empty component after a trailing separator, which is
  // then dropped. Example: assets\app-1.js gives /assets/app-1.js.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      key += '/';
      key += component;
    }
    start = end + 1;
  }
  // A path with no kept component maps to /.
  return key.empty() ? "/" : key;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view AssetResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins, so a repeated header name yields its first value.
    if (equals_nocase(key, name)) return value;
  }
  return {};
}

AssetResponse serve_asset(const AssetStore& store, std::string_view address,
                          std::string_view origin) {
  return serve_asset([&store](std::string_view key) { return store.read_asset(key); }, address,
                     origin);
}

AssetResponse serve_asset(const AssetReader& read_asset, std::string_view address,
                          std::string_view origin) {
  const std::string path = request_path(address, origin);
  // Order matters: the exact file, then a page named after the path, then the folder's index, then
  // the page for everything else.
  const std::string tries[] = {key_for(path), key_for(path + ".html"),
                               key_for(path + "/index.html"), "/index.html"};
  for (const std::string& key : tries) {
    std::optional<std::vector<std::uint8_t>> bytes = read_asset(key);
    if (!bytes) continue;
    // The check is made on the key, so a request for /bad that is answered by /bad.html is
    // repaired too.
    if (ends_with(key, ".html") && !is_valid_utf8(*bytes)) {
      const std::string text = utf8_lossy(*bytes);
      bytes->assign(text.begin(), text.end());
    }
    AssetResponse response;
    response.status = 200;
    // Typed by the requested path, so /missing.js answered by the page is still text/javascript.
    response.headers = {{"Content-Type", std::string(content_type_for(path, *bytes))},
                        {"Access-Control-Allow-Origin", std::string(origin)}};
    response.body = std::move(*bytes);
    response.key = key;
    return response;
  }
  // path is the decoded request path, without its leading slash.
  const std::string message = "asset not found: " + path;
  AssetResponse response;
  response.status = 500;
  response.headers = {{"Content-Type", "text/plain"},
                      {"Access-Control-Allow-Origin", std::string(origin)}};
  response.body.assign(message.begin(), message.end());
  return response;
}

}  // namespace velmio
