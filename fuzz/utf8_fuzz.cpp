// The UTF-8 check and the lossy decoding that pages pass through agree with each other.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "assets/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string text = velmio::utf8_lossy(bytes);
  const std::span<const std::uint8_t> decoded(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
  if (!velmio::is_valid_utf8(decoded)) std::abort();
  if (velmio::is_valid_utf8(bytes) &&
      !std::equal(bytes.begin(), bytes.end(), decoded.begin(), decoded.end())) {
    std::abort();
  }
  return 0;
}
