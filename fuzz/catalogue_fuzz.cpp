// A permission catalogue file as the context generator reads it.
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "catalogue_file.h"
#include "json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = velmio::fuzz::json_input(data, size);
  if (!file) return 0;
  auto catalogue = velmio::generator::read_catalogue(*file);
  if (!catalogue) return 0;
  // The same catalogue twice is refused.
  std::vector<velmio::generator::CatalogueFile> twice{*catalogue, *catalogue};
  if (velmio::generator::collect_catalogues(std::move(twice))) std::abort();
  return 0;
}
