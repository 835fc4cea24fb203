#pragma once

#include <cstddef>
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

// One stored file: its key ("/index.html"), its brotli stream and the length it decodes to.
struct AssetFile {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  // Only sizes the output buffer up front; the stream decides the real length.
  std::size_t size = 0;
};

// The hashes that belong to one page alone.
struct PageHashes {
  std::string_view page_key;
  std::span<const CspHash> hashes;
};

// Keys to stored files in constant time: `slots` holds the files, `index` is an open-addressed
// table (a power of two long, linear probing on asset_key_hash) whose cells hold a slot number
// plus one, or 0 for an empty cell. Both are built ahead of time (see asset_index.h).
class AssetFileMap {
 public:
  constexpr AssetFileMap() = default;
  constexpr AssetFileMap(std::span<const AssetFile> slots, std::span<const std::uint32_t> index)
      : slots_(slots), index_(index) {}

  // The file stored under exactly `key` (byte for byte), or nullptr.
  const AssetFile* find(std::string_view key) const;

  std::span<const AssetFile> slots() const { return slots_; }
  std::span<const std::uint32_t> index() const { return index_; }

 private:
  std::span<const AssetFile> slots_;
  std::span<const std::uint32_t> index_;
};

// The web client's files, brotli-compressed, in read-only data of the executable. The value only
// refers to that data, so it is cheap to move and owns no memory.
class AssetStore {
 public:
  AssetStore() = default;
  constexpr AssetStore(AssetFileMap file_map, std::span<const CspHash> script_hashes,
                       std::span<const PageHashes> page_hashes)
      : file_map_(file_map), script_hashes_(script_hashes), page_hashes_(page_hashes) {}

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

  const AssetFileMap& file_map() const { return file_map_; }
  std::span<const CspHash> script_hashes() const { return script_hashes_; }
  std::span<const PageHashes> page_hashes() const { return page_hashes_; }

 private:
  AssetFileMap file_map_;
  std::span<const CspHash> script_hashes_;
  std::span<const PageHashes> page_hashes_;
};

}  // namespace velmio
