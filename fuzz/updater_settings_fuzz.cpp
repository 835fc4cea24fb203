// The updater plug-in's settings as the configuration gives them.
#include <cstdint>

#include "context/updater_settings.h"
#include "json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto settings = velmio::fuzz::json_input(data, size)) {
    (void)velmio::read_updater_settings(*settings);
  }
  return 0;
}
