/*
 * Builds an in-memory AssetStore for tests: each added key, stream and hash is kept in a deque, so
 * the views and spans that slots and page entries hold stay put as more is added. store() then
 * builds the probe index over the slot keys and returns a store that only refers to the fixture's
 * data.
 */
#include "assets/asset_fixture.h"

#include <brotli/encode.h>

#include <stdexcept>

#include "assets/asset_index.h"

namespace velmio {

std::vector<std::uint8_t> brotli_stream(std::string_view content) {
  // `size` goes in as the buffer's capacity and comes back as the compressed length, which the
  // resize below trims to.
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 64;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                             &size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Elements of a deque do not move when more are added, so the returned view stays valid.
std::string_view AssetFixture::keep(std::string_view text) { return texts_.emplace_back(text); }

AssetFixture& AssetFixture::add(std::string_view key, std::string_view content) {
  const std::vector<std::uint8_t>& stream = streams_.emplace_back(brotli_stream(content));
  // The content length only sizes the decoder's first output buffer.
  slots_.push_back({keep(key), stream, content.size()});
  return *this;
}

AssetFixture& AssetFixture::add_stream(std::string_view key, std::vector<std::uint8_t> stream) {
  const std::vector<std::uint8_t>& kept = streams_.emplace_back(std::move(stream));
  // A hint of 0 makes the decoder start from a one-byte buffer and double it.
  slots_.push_back({keep(key), kept, 0});
  return *this;
}

AssetFixture& AssetFixture::add_script_hash(std::string_view value) {
  script_hashes_.push_back({CspHashKind::Script, keep(value)});
  return *this;
}

AssetFixture& AssetFixture::add_page_hash(std::string_view page_key, std::string_view value) {
  for (std::size_t i = 0; i < page_hashes_.size(); ++i) {
    if (page_hashes_[i].page_key == page_key) {
      page_hash_lists_[i].push_back({CspHashKind::Script, keep(value)});
      // The push may reallocate this page's list, so its span is taken again.
      page_hashes_[i].hashes = page_hash_lists_[i];
      return *this;
    }
  }
  // A new page's list goes into the deque first, so the span over back() stays valid.
  page_hash_lists_.push_back({{CspHashKind::Script, keep(value)}});
  page_hashes_.push_back({keep(page_key), page_hash_lists_.back()});
  return *this;
}

AssetStore AssetFixture::store() {
  std::vector<std::string_view> keys;
  for (const AssetFile& file : slots_) keys.push_back(file.key);
  // Throws on duplicate keys; index_ is kept here because the store only refers to it.
  index_ = build_asset_index(keys);
  return AssetStore(AssetFileMap(slots_, index_), script_hashes_, page_hashes_);
}

}  // namespace velmio
