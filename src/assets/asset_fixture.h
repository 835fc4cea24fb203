#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"

namespace velmio {

// An asset store built in memory, for tests: it owns the data that its stores point at.
class AssetFixture {
 public:
  // Stores `content` under `key`, brotli-compressed.
  AssetFixture& add(std::string_view key, std::string_view content);
  // Stores `stream` under `key` exactly as given, to stand for a damaged stored file.
  AssetFixture& add_stream(std::string_view key, std::vector<std::uint8_t> stream);
  AssetFixture& add_script_hash(std::string_view value);
  AssetFixture& add_page_hash(std::string_view page_key, std::string_view value);

  // A store over everything added so far; it stays valid until the fixture changes or ends.
  AssetStore store();

 private:
  std::string_view keep(std::string_view text);

  std::deque<std::string> texts_;
  std::deque<std::vector<std::uint8_t>> streams_;
  std::vector<AssetFile> slots_;
  std::vector<std::uint32_t> index_;
  std::vector<CspHash> script_hashes_;
  std::deque<std::vector<CspHash>> page_hash_lists_;
  std::vector<PageHashes> page_hashes_;
};

// A complete brotli stream of `content`.
std::vector<std::uint8_t> brotli_stream(std::string_view content);

}  // namespace velmio
