// The whole build configuration as the context generator reads it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "build_config.h"
#include "json_input.h"

namespace {

// The updater's key file is read from the configuration's folder. Any name there is fine; paths
// that leave it could name a device that never ends, which says nothing about the reader.
void keep_key_file_in_folder(nlohmann::json& config) {
  if (!config.is_object() || !config.contains("plugins") || !config["plugins"].is_object()) return;
  nlohmann::json& plugins = config["plugins"];
  if (!plugins.contains("updater") || !plugins["updater"].is_object()) return;
  nlohmann::json& updater = plugins["updater"];
  if (!updater.contains("pubkeyFile") || !updater["pubkeyFile"].is_string()) return;
  const std::string name = updater["pubkeyFile"].get<std::string>();
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) {
    updater.erase("pubkeyFile");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = velmio::fuzz::json_input(data, size);
  if (!config) return 0;
  keep_key_file_in_folder(*config);
  (void)velmio::generator::read_build_config(*config,
                                             std::filesystem::path(VELMIO_SOURCE_DIR) / "config");
  return 0;
}
