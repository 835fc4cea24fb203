/*
 * Reads stored files: AssetFileMap::find walks the probe table from build_asset_index to a slot,
 * and read_asset decodes that slot's brotli stream afresh on each call, starting from the recorded
 * size and doubling the buffer as needed. csp_hashes_for joins the store-wide script hashes with
 * those listed for one page.
 */
#include "assets/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "assets/asset_index.h"

namespace velmio {
namespace {

// Lets unique_ptr free the decoder state on every return path.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The whole stream decoded, or nothing when it is broken, ends early or has bytes after its end.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream,
                                                    std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // At least one byte, so doubling always grows the buffer (1, 2, 4…).
  std::vector<std::uint8_t> out(std::max<std::size_t>(size_hint, 1));
  std::size_t produced = 0;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    std::size_t available_out = out.size() - produced;
    std::uint8_t* next_out = out.data() + produced;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder advances next_out; its distance from the start gives the total written so far.
    produced = static_cast<std::size_t>(next_out - out.data());
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A complete stream followed by extra bytes is refused as a whole.
        if (available_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Written bytes survive the resize; a hint of 100 grows to 200, then 400, until the stream
        // fits.
        out.resize(out.size() * 2);
        break;
      // More input needed after all of it was given means the stream ends early.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

const AssetFile* AssetFileMap::find(std::string_view key) const {
  if (index_.empty()) return nullptr;
  const std::size_t mask = index_.size() - 1;
  std::size_t cell = asset_key_hash(key) & mask;
  // Bounded by the table length, so a table with no empty cell still ends the search.
  for (std::size_t probes = 0; probes < index_.size(); ++probes, cell = (cell + 1) & mask) {
    const std::uint32_t entry = index_[cell];
    // An empty cell ends the probe run, so the key is absent; an entry past the slots is treated
    // likewise.
    if (entry == 0 || entry > slots_.size()) return nullptr;
    if (slots_[entry - 1].key == key) return &slots_[entry - 1];
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetStore::read_asset(std::string_view key) const {
  const AssetFile* file = file_map_.find(key);
  if (file == nullptr) return std::nullopt;
  return decompress(file->compressed, file->size);
}

void AssetStore::for_each_asset(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> compressed)>&
        visit) const {
  for (const AssetFile& file : file_map_.slots()) visit(file.key, file.compressed);
}

std::vector<CspHash> AssetStore::csp_hashes_for(std::string_view page_key) const {
  std::vector<CspHash> hashes(script_hashes_.begin(), script_hashes_.end());
  for (const PageHashes& page : page_hashes_) {
    if (page.page_key == page_key)
      hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

}  // namespace velmio
