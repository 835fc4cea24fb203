/*
 * Builds the core from its context, and quit_loop, which sets the exit code and flag at once from
 * any thread, then posts a task that asks the runtime to quit if the core and runtime still exist.
 */
#include "framework/app_core.h"

#include <utility>

#include "framework/command_router.h"
#include "framework/main_thread.h"
#include "framework/runtime.h"
#include "framework/window.h"
#include "framework/worker_pool.h"

namespace skiff::detail {

AppCore::AppCore(velmio::AppContext app_context) : context(std::move(app_context)) {}

AppCore::~AppCore() = default;

void quit_loop(const std::shared_ptr<AppCore>& core, int code) {
  // The code is stored before the flag, so a reader that sees the flag also sees the code.
  core->exit_code = code;
  core->exit_requested = true;
  // Wakes the loop; it runs only inside App::run.
  std::weak_ptr<AppCore> weak = core;
  post_to_main_thread([weak] {
    if (auto shared = weak.lock(); shared && shared->runtime) shared->runtime->quit();
  });
}

}  // namespace skiff::detail
