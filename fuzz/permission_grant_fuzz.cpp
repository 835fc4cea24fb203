// A permission grant as the context generator reads it, resolved through the program's own
// catalogues.
#include <cstdint>

#include "context/app_context.h"
#include "json_input.h"
#include "permission_grant.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const velmio::AppContext context =
      velmio::context_thread_body(velmio::AssetStore{}).value();
  auto file = velmio::fuzz::json_input(data, size);
  if (!file) return 0;
  auto grant = velmio::generator::read_grant(*file);
  if (!grant) return 0;
  (void)velmio::generator::resolve_grant(context.access_authority.catalogues(), *grant);
  return 0;
}
