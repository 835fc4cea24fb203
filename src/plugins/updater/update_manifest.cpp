/*
 * Turns the body an update endpoint returns into an UpdateManifest, or into an error of kind
 * NotJson or Invalid whose message names the field at fault. The body is parsed with duplicate
 * members refused, then read from the top: version (or name), notes, pub_date, and then either the
 * platforms table or the top-level url and signature. The first problem found ends reading, and no
 * half-filled manifest is returned. Beside it, parse_release_version reads a version string and
 * offers_update decides whether a release is offered.
 */
#include "plugins/updater/update_manifest.h"

#include <nlohmann/json.hpp>

#include "plugins/updater/rfc3339.h"
#include "plugins/updater/strict_json.h"

namespace velmio {
namespace {

using Json = nlohmann::json;

ManifestError invalid(std::string message) {
  return ManifestError{ManifestError::Kind::Invalid, std::move(message)};
}

// Builds messages such as "invalid type for `version`: number, expected a string" from the JSON
// type name.
std::string type_error(std::string_view field, std::string_view expected, const Json& value) {
  return "invalid type for `" + std::string(field) + "`: " + value.type_name() + ", expected " +
         std::string(expected);
}

// A member that may be absent or null; otherwise it must be a string.
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view field) {
  // Absent and null are treated alike, so "notes": null gives no notes.
  const auto found = object.find(field);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return Error{type_error(field, "a string", *found)};
  return std::optional<std::string>(found->get<std::string>());
}

// Url::parse decides what counts as a URL, and its message is appended after the field name.
Result<Url> package_url(const Json& value) {
  if (!value.is_string()) return Error{type_error("url", "a URL", value)};
  auto url = Url::parse(value.get<std::string>());
  if (!url) return Error{"invalid value for `url`: " + url.error().message};
  return *url;
}

// One entry of `platforms`: `url` and `signature` are both required.
Result<PlatformPackage> read_platform_package(const std::string& key, const Json& value) {
  // Every message about an entry ends with its key, for example "missing field `signature` in
  // `platforms` entry `windows-x86_64`".
  const std::string where = " in `platforms` entry `" + key + "`";
  if (!value.is_object()) return Error{type_error(key, "an object", value) + where};
  const auto url = value.find("url");
  if (url == value.end()) return Error{"missing field `url`" + where};
  auto parsed = package_url(*url);
  if (!parsed) return Error{parsed.error().message + where};
  const auto signature = value.find("signature");
  if (signature == value.end()) return Error{"missing field `signature`" + where};
  if (!signature->is_string()) {
    return Error{type_error("signature", "a string", *signature) + where};
  }
  return PlatformPackage{std::move(*parsed), signature->get<std::string>()};
}

}  // namespace

Result<SemVer> parse_release_version(std::string_view text) {
  // Only lower-case v is stripped, any number of them. "V1.2.0" keeps its V and fails, and text
  // made only of v's becomes empty and fails.
  const std::size_t first = text.find_first_not_of('v');
  auto version = parse_semver(first == std::string_view::npos ? "" : text.substr(first));
  if (!version) return Error{version.error().message};
  return *version;
}

bool offers_update(const SemVer& release, const SemVer& current, bool allow_downgrades) {
  const auto order = compare_precedence(release, current);
  // With downgrades allowed any release of different precedence is offered, older ones included;
  // one of equal precedence, such as a build-metadata-only difference, never is.
  return allow_downgrades ? order != 0 : order > 0;
}

Result<UpdateManifest, ManifestError> read_update_manifest(std::string_view body) {
  auto document = read_json_rejecting_duplicates(body);
  if (!document) {
    // Only a syntax error is NotJson; a duplicate member is still well-formed JSON, so it counts
    // as an invalid manifest.
    const bool syntax = document.error().kind == JsonReadError::Kind::Syntax;
    return ManifestError{syntax ? ManifestError::Kind::NotJson : ManifestError::Kind::Invalid,
                         document.error().message};
  }
  const Json& json = *document;
  if (!json.is_object()) return invalid(type_error("manifest", "an object", json));

  UpdateManifest manifest;
  const auto version = json.find("version");
  const auto name = json.find("name");
  // `name` is another spelling of `version`, so giving both is reported as a duplicate.
  if (version != json.end() && name != json.end()) return invalid("duplicate field `version`");
  const auto given = version != json.end() ? version : name;
  if (given == json.end()) return invalid("missing field `version`");
  if (!given->is_string()) return invalid(type_error("version", "a string", *given));
  auto parsed = parse_release_version(given->get<std::string>());
  if (!parsed) return invalid("invalid value for `version`: " + parsed.error().message);
  manifest.version = std::move(*parsed);

  auto notes = optional_string(json, "notes");
  if (!notes) return invalid(notes.error().message);
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(json, "pub_date");
  if (!pub_date) return invalid(pub_date.error().message);
  // The date is only checked, and it is kept exactly as given.
  if (*pub_date) {
    auto checked = check_rfc3339_date_time(**pub_date);
    if (!checked) return invalid("invalid value for `pub_date`: " + checked.error().message);
  }
  manifest.pub_date = std::move(*pub_date);

  const auto platforms = json.find("platforms");
  // A platforms object that is present and not null decides the result. The top-level url and
  // signature are then not read at all, even if they are malformed.
  if (platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return invalid(type_error("platforms", "an object", *platforms));
    std::map<std::string, PlatformPackage> packages;
    for (const auto& [key, value] : platforms->items()) {
      auto package = read_platform_package(key, value);
      if (!package) return invalid(package.error().message);
      packages.emplace(key, std::move(*package));
    }
    manifest.platforms = std::move(packages);
    return manifest;
  }

  // Without platforms, url and signature are both required; a null counts as missing, and url is
  // checked first.
  const auto url = json.find("url");
  if (url == json.end() || url->is_null()) {
    return invalid("the `url` field was not set on the updater response");
  }
  auto package_address = package_url(*url);
  if (!package_address) return invalid(package_address.error().message);
  auto signature = optional_string(json, "signature");
  if (!signature) return invalid(signature.error().message);
  if (!*signature) return invalid("the `signature` field was not set on the updater response");
  manifest.package = PlatformPackage{std::move(*package_address), std::move(**signature)};
  return manifest;
}

}  // namespace velmio
