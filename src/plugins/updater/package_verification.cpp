/*
 * Runs the whole package check in a fixed order and returns the first error it meets. The order is
 * key decode and parse, signature decode and parse, cryptographic verification, then the
 * signed-version comparison.
 */
#include "plugins/updater/package_verification.h"

#include "plugins/updater/minisign.h"
#include "plugins/updater/signed_version.h"

namespace velmio {

Result<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> package, const SemVer& manifest_version,
                            bool require_signed_version) {
  auto key_text = decode_base64_minisign_text(pubkey_base64);
  if (!key_text) return key_text.error();
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return key.error();
  auto signature_text = decode_base64_minisign_text(signature_base64);
  if (!signature_text) return signature_text.error();
  auto signature = parse_minisign_signature(*signature_text);
  if (!signature) return signature.error();
  // Verifying before the version check means the version in the trusted comment is read only after
  // the global signature has vouched for it.
  if (auto verified = verify_minisign(*key, *signature, package); !verified) return verified;
  return check_signed_version(signature->trusted_comment, manifest_version, require_signed_version);
}

}  // namespace velmio
