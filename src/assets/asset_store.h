#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmio {

enum class CspHashKind { Script, Style };

// One content-security-policy hash: "'sha256-<base64>'".
struct CspHash {
  CspHashKind kind;
  std::string_view value;
};

// The web client's files, brotli-compressed, in read-only data of the executable. The value only
// refers to that data, so it is cheap to move and owns no memory.
class AssetStore {
 public:
  AssetStore() = default;

  // The decompressed bytes of the file stored under `key` ("/index.html"), or nothing when the key
  // is absent or its stream does not decode. Decompresses afresh on every call.
  std::optional<std::vector<std::uint8_t>> read_asset(std::string_view key) const;

  // Visits every stored file with its key and compressed bytes.
  void for_each_asset(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> compressed)>&
          visit) const;

  // The hashes a content-security policy would list for a page: the script hashes, then the
  // page's own.
  std::vector<CspHash> csp_hashes_for(std::string_view page_key) const;
};

}  // namespace velmio
