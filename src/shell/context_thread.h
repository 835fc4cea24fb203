#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "assets/asset_store.h"
#include "context/app_context.h"

namespace velmio {

// The context is never built on the main thread: its builder gets a thread with a stack eight
// times the main thread's reserve.
inline constexpr std::size_t kContextThreadStackSize = std::size_t{8} * 1024 * 1024;
// Short enough for the system's thread names (15 bytes).
inline constexpr std::string_view kContextThreadName = "context-builder";
// What the process says, after the thread's own report, when building the context failed.
inline constexpr std::string_view kContextPanicLine =
    "the generated application context panicked during creation";

using ContextBody = std::function<Result<AppContext>(AssetStore store)>;

// Runs `body` with `store` on the context thread and waits for it. When the thread cannot be
// started the process stops with "unable to create thread with 8MiB stack"; when the body fails
// (or throws), the thread reports its error as its panic, then kContextPanicLine is written and the
// process ends at once with exit status 101.
AppContext build_context_on_thread(AssetStore store, const ContextBody& body);

}  // namespace velmio
