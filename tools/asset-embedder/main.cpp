// Compresses the web client's build into C++ source for the executable's read-only data.
// Usage: velmio-asset-embedder <web client build folder> <output .cpp> [function name]

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "embedder.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <web client build folder> <output .cpp> [function name]\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path output = argv[2];
  const std::string function_name = argc == 4 ? argv[3] : "embedded_asset_store";
  try {
    const auto files = velmio::embedder::collect_files(argv[1]);
    const std::string source = velmio::embedder::generate_source(files, function_name);
    // Written beside and renamed, so an interrupted run never leaves half a source behind.
    const std::filesystem::path partial = output.string() + ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << source;
      if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, output);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmio-asset-embedder: %s\n", error.what());
    return 1;
  }
  return 0;
}
