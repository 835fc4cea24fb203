/*
 * Reads the version that a signed package's trusted comment names and compares it with the version
 * the update manifest announced. signed_version scans the tab-separated fields of the comment.
 * check_signed_version compares the result as parsed versions when both sides parse, and as plain
 * text otherwise.
 */
#include "plugins/updater/signed_version.h"

#include "plugins/updater/update_manifest.h"

namespace velmio {

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t start = 0;
  // For "a\tversion:1.2" the fields are "a" and then "version:1.2", giving "1.2". Using `<=` also
  // visits the empty field after a trailing tab, and an empty comment yields one empty field.
  while (start <= trusted_comment.size()) {
    std::size_t end = trusted_comment.find('\t', start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    const std::string_view field = trusted_comment.substr(start, end - start);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    start = end + 1;
  }
  return std::nullopt;
}

Result<void> check_signed_version(std::string_view trusted_comment, const SemVer& manifest_version,
                                  bool require_signed_version) {
  const auto signed_text = signed_version(trusted_comment);
  const std::string announced = manifest_version.to_string();
  if (!signed_text) {
    if (!require_signed_version) return success();
    return Error{
        "The update signature names no version, but this updater accepts only "
        "packages signed for a version. The endpoint announced version " +
        announced + "."};
  }
  const auto signed_semver = parse_release_version(*signed_text);
  const auto announced_semver = parse_release_version(announced);
  // When either side fails to parse, only the exact strings decide.
  const bool same = signed_semver && announced_semver ? *signed_semver == *announced_semver
                                                      : *signed_text == announced;
  if (same) return success();
  return Error{"The update was signed for version " + *signed_text +
               " but the update endpoint announced version " + announced +
               ". The endpoint response may have been tampered with to force installing a "
               "different release."};
}

}  // namespace velmio
