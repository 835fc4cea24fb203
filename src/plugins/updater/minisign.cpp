/*
 * Parses the two text files minisign writes, a public key and a detached signature, and checks a
 * signature against data with libsodium's Ed25519 and generic hash. Callers decode the base64
 * setting with decode_base64_minisign_text, parse it with parse_minisign_public_key or
 * parse_minisign_signature, and pass both results to verify_minisign. The parsers take fixed-size
 * fields from each base64 line by offset, after line_bytes has checked the exact length, so every
 * slice stays inside its buffer. Both decode_base64 and verify_minisign call ensure_sodium first,
 * because libsodium must be initialised before its functions are used.
 */
#include "plugins/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "assets/utf8.h"

namespace velmio {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void ensure_sodium() {
  // The static is initialised once, on the first call, under the language's thread-safe rule for
  // local statics. If sodium_init failed, every later call throws again and none retries.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

Error invalid_encoding() { return Error{std::string(kInvalidMinisignEncoding)}; }

// Lines split at "\n", each without a trailing "\r".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The `<=` lets a final empty line through. "a\n" gives "a" and then "", and an empty text gives
  // one empty line, so text ending in a newline always yields a trailing empty line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // find_last_not_of cannot return npos here, because a non-blank character was found at `first`.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The bytes of a base64 line of a minisign file, which must have exactly `size` bytes.
Result<std::vector<std::uint8_t>> line_bytes(std::string_view line, std::size_t size) {
  auto bytes = decode_base64(trim(line));
  // A wrong length gets the same fixed encoding error as an undecodable line, so the caller's
  // message does not say which of the two happened.
  if (!bytes || bytes->size() != size) return invalid_encoding();
  return bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> slice(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::array<std::uint8_t, N> out{};
  // Precondition: offset + N is at most bytes.size(). Callers meet it through line_bytes; for
  // example, a 42-byte key line gives slice<8> at 2 and slice<32> at 10, ending exactly at 42.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

bool ed25519_holds(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                   const std::array<std::uint8_t, 32>& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  ensure_sodium();
  // Every 4 base64 characters decode to at most 3 bytes, and the extra 3 cover a trailing partial
  // group. For example, 56 characters get room for 45 bytes when at most 42 can come out.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr,
                                   &length, &end, sodium_base64_VARIANT_ORIGINAL);
  // With no ignore set given, libsodium stops at the first character outside the alphabet. An end
  // before the text's end means a bad symbol, which is reported with its byte value and offset
  // ahead of any length or padding failure.
  const std::size_t stopped = end ? static_cast<std::size_t>(end - text.data()) : 0;
  if (stopped < text.size()) {
    return Error{"Invalid symbol " + std::to_string(static_cast<unsigned char>(text[stopped])) +
                 ", offset " + std::to_string(stopped) + "."};
  }
  // Reached when every character was consumed but the groups or the padding were incomplete, as
  // with "YWI".
  if (rc != 0) return Error{"Invalid base64 length or padding."};
  bytes.resize(length);
  return bytes;
}

Result<std::string> decode_base64_minisign_text(std::string_view base64) {
  auto bytes = decode_base64(base64);
  if (!bytes) return bytes.error();
  // The decoded file must be UTF-8 text before it reaches the line parsers, and the message names
  // the input as it was given.
  if (!is_valid_utf8(*bytes)) {
    return Error{"The signature " + std::string(base64) +
                 " could not be decoded: it is not a valid base64 signature. Give the "
                 "base64 of the whole text of the minisign signature file."};
  }
  return std::string(bytes->begin(), bytes->end());
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return invalid_encoding();
  auto bytes = line_bytes(lines[1], 2 + 8 + 32);
  if (!bytes) return bytes.error();
  // Only the "Ed" tag is accepted for keys; the signature's prehashed "ED" tag does not apply
  // here.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return invalid_encoding();
  return MinisignPublicKey{slice<8>(*bytes, 2), slice<32>(*bytes, 10)};
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return invalid_encoding();
  }
  // The signature line holds a two-byte algorithm tag, the 8-byte key id and the 64-byte Ed25519
  // signature, 74 bytes in all.
  auto bytes = line_bytes(lines[1], 2 + 8 + 64);
  if (!bytes) return bytes.error();
  MinisignSignature signature;
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    signature.algorithm = MinisignSignature::Algorithm::Legacy;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    signature.algorithm = MinisignSignature::Algorithm::Prehashed;
  } else {
    return invalid_encoding();
  }
  signature.key_id = slice<8>(*bytes, 2);
  signature.signature = slice<64>(*bytes, 10);
  // lines_of has already stripped a trailing "\r", so a CRLF file yields the same comment as an LF
  // one.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = line_bytes(lines[3], 64);
  if (!global) return global.error();
  signature.global_signature = slice<64>(*global, 0);
  return signature;
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> data) {
  ensure_sodium();
  // The key id is compared first, so a signature made by another key reports kMinisignOtherKey and
  // not a generic verification failure.
  if (signature.key_id != key.key_id) return Error{std::string(kMinisignOtherKey)};

  // crypto_generichash_BYTES_MAX is 64, so this takes the 512-bit output, and with no key it is
  // plain BLAKE2b.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  std::span<const std::uint8_t> message = data;
  if (signature.algorithm == MinisignSignature::Algorithm::Prehashed) {
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    // For prehashed signatures, the Ed25519 check below covers this 64-byte hash in place of the
    // data itself.
    message = hash;
  }
  if (!ed25519_holds(signature.signature, message, key.key)) {
    return Error{std::string(kMinisignVerificationFailed)};
  }

  // The global signature covers the 64 signature bytes followed by the trusted comment's bytes.
  // Editing the comment, for example a version in it, therefore fails this check even when the
  // data signature holds.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!ed25519_holds(signature.global_signature, global_message, key.key)) {
    return Error{std::string(kMinisignVerificationFailed)};
  }
  return success();
}

}  // namespace velmio
