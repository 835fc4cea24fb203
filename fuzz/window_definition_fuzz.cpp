// A window definition of the configuration.
#include <cstdint>

#include "context/window_definition.h"
#include "json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Text that is not JSON is skipped; the reader's result is dropped, so only crashes and hangs
  // count.
  if (auto definition = velmio::fuzz::json_input(data, size)) {
    (void)velmio::read_window_definition(*definition);
  }
  return 0;
}
