/*
 * Builds the update check's request URLs and fetches the manifest. render_endpoint puts four
 * values into an endpoint's {{name}} placeholders, with the version first passed through
 * percent_encode_version, and parses the result again. fetch_manifest walks the endpoints in
 * order. For each one it renders the URL and sends a GET asking for JSON. Depending on the
 * outcome, it returns, or it remembers the error and tries the next endpoint, or it stops.
 */
#include "plugins/updater/manifest_request.h"

#include <array>
#include <utility>

namespace velmio {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement value that itself contains `from`
  // is not replaced again and the loop always ends.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string percent_encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII other than '+' passes through; for example, "1.0.0+b" becomes "1.0.0%2Bb".
    if (byte < 0x20 || byte == 0x7F || byte == '+' || byte >= 0x80) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

Result<Url> render_endpoint(const Url& endpoint, const SemVer& current_version,
                            const UpdateTarget& target) {
  const std::string version = percent_encode_version(current_version.to_string());
  const std::string bundle_type = std::string(package_kind_name(target.kind).value_or("unknown"));
  const std::array<std::pair<std::string_view, std::string_view>, 4> values = {{
      {"current_version", version},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", bundle_type},
  }};
  std::string text = endpoint.href();
  for (const auto& [name, value] : values) {
    // The percent-encoded spelling %7B%7Bname%7D%7D is replaced before the literal braces, so
    // either spelling in the href is filled in.
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : values) {
    replace_all(text, "{{" + std::string(name) + "}}", value);
  }
  return Url::parse(text);
}

Result<std::optional<UpdateManifest>> fetch_manifest(const HttpClient& client,
                                                     const std::vector<Url>& endpoints,
                                                     const SemVer& current_version,
                                                     const UpdateTarget& target) {
  std::optional<std::string> last_error;
  for (const auto& endpoint : endpoints) {
    auto url = render_endpoint(endpoint, current_version, target);
    if (!url) return Error{url.error()};

    std::string body;
    auto head = client.get(
        url->href(), "application/json",
        [](const HttpHead& h) { return is_success_status(h.status) && h.status != 204; },
        [&](std::span<const std::uint8_t> chunk) { body.append(chunk.begin(), chunk.end()); });
    if (!head) {
      // A failure while reading the body ends the whole search at once; failures at earlier stages
      // are remembered and the next endpoint is tried.
      if (head.error().stage == HttpFailure::Stage::Body) return Error{head.error().message};
      last_error = head.error().message;
      continue;
    }
    // A non-success status such as 404 is skipped without touching last_error, so when every
    // endpoint answers that way the fixed kNoValidReleaseJson text comes back.
    if (!is_success_status(head->status)) continue;
    if (head->status == 204) return std::optional<UpdateManifest>();

    auto manifest = read_update_manifest(body);
    if (manifest) return std::optional<UpdateManifest>(std::move(*manifest));
    // A body that is not JSON at all stops the search; a JSON manifest that fails validation only
    // records its message and lets a later endpoint still succeed.
    if (manifest.error().kind == ManifestError::Kind::NotJson) {
      return Error{"error decoding response body: " + manifest.error().message};
    }
    last_error = manifest.error().message;
  }
  return Error{last_error.value_or(std::string(kNoValidReleaseJson))};
}

}  // namespace velmio
