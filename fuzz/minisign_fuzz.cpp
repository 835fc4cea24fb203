// Minisign files as the updater meets them: a public-key file, a signature file (each also as the
// base64 text the settings and manifests carry) and the signed bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string key_file = input.ConsumeRandomLengthString(512);
  const std::string signature_file = input.ConsumeRandomLengthString(1024);
  const std::vector<std::uint8_t> signed_bytes = input.ConsumeRemainingBytes<std::uint8_t>();

  (void)velmio::decode_base64_minisign_text(key_file);
  (void)velmio::decode_base64_minisign_text(signature_file);
  const auto key = velmio::parse_minisign_public_key(key_file);
  const auto signature = velmio::parse_minisign_signature(signature_file);
  if (key && signature) (void)velmio::verify_minisign(*key, *signature, signed_bytes);
  return 0;
}
