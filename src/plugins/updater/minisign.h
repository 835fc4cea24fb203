#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmio {

inline constexpr std::string_view kInvalidMinisignEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kMinisignOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kMinisignVerificationFailed = "The signature verification failed";

// An Ed25519 public key as minisign writes it: an 8-byte key id and the 32-byte key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  // Legacy signatures sign the bytes themselves; prehashed ones their BLAKE2b-512 hash.
  enum class Algorithm { Legacy, Prehashed };
  Algorithm algorithm = Algorithm::Prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  // The text after "trusted comment: ", which the global signature covers.
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 (with padding) decoded to bytes.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Key and signature settings are base64 of a minisign file's text: decodes both layers. Bytes
// that are no UTF-8 text give one fixed message naming `base64`.
Result<std::string> decode_base64_minisign_text(std::string_view base64);

// A public-key file: "untrusted comment: ..." and the key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// A signature file: "untrusted comment: ...", the signature line, "trusted comment: ...", the
// global signature line.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks `data` against the signature as minisign does: same key id, then the Ed25519 signature
// over the data (or its hash), then the global signature over the signature and trusted comment.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> data);

}  // namespace velmio
