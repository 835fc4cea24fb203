#include "context/app_context.h"

namespace velmio {

ContextBuildError::ContextBuildError(const std::string& parser_error)
    : std::runtime_error(std::string(kUnwrapFailure) + ": " + parser_error) {}

AppContext context_thread_body(AssetStore store) {
  std::optional<AppContext> context;
  build_app_context(context, std::move(store));
  return std::move(*context);
}

}  // namespace velmio
