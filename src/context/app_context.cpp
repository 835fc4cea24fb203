/*
 * Builds the stop error for a failed constant parse and runs the context build as the context
 * thread's body.
 */
#include "context/app_context.h"

namespace velmio {

Error context_build_error(std::string_view parser_error) {
  return Error{std::string(kUnwrapFailure) + ": " + std::string(parser_error)};
}

Result<AppContext> context_thread_body(AssetStore store) {
  return build_app_context(std::move(store));
}

}  // namespace velmio
