/*
 * Forwards AppHandle's calls to the shared core. Every method except context and
 * run_on_main_thread checks for a null core first, so a default-constructed handle does nothing or
 * returns null. restart sets restart_requested and then quits with code 0; App::run reads the flag
 * once the loop ends.
 */
#include "framework/app_handle.h"

#include "framework/app_core.h"
#include "framework/main_thread.h"
#include "framework/worker_pool.h"

namespace skiff {

const velmio::AppContext& AppHandle::context() const { return core_->context; }

Plugin* AppHandle::plugin(std::string_view name) const {
  return core_ ? core_->plugins.find(name) : nullptr;
}

void AppHandle::spawn(std::function<void()> task) const {
  if (core_ && core_->workers) core_->workers->spawn(std::move(task));
}

void AppHandle::run_on_main_thread(std::function<void()> task) const {
  post_to_main_thread(std::move(task));
}

void AppHandle::exit(int code) const {
  if (core_) detail::quit_loop(core_, code);
}

void AppHandle::restart() const {
  if (!core_) return;
  core_->restart_requested = true;
  detail::quit_loop(core_, 0);
}

Window* AppHandle::window(std::string_view label) const {
  if (!core_) return nullptr;
  auto found = core_->windows.find(label);
  return found == core_->windows.end() ? nullptr : found->second.get();
}

}  // namespace skiff
