// Window-label patterns of the permission table: compiled from any text, matched against any
// label, without running away.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "context/label_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string source = input.ConsumeRandomLengthString(256);
  const std::string label = input.ConsumeRemainingBytesAsString();
  const auto pattern = velmio::LabelPattern::compile(source);
  if (!pattern) return 0;
  (void)pattern->matches(label);
  // A pattern without wildcards or escapes matches exactly its own text.
  if (source.find_first_of("*?\\") == std::string::npos &&
      pattern->matches(label) != (label == source)) {
    std::abort();
  }
  return 0;
}
