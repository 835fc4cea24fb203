#pragma once

#include <functional>

namespace skiff {

// Queues `task` to run on the main thread's event loop (each backend implements it). Safe from
// any thread; the task runs after the caller returns, and is released on the main thread.
void post_to_main_thread(std::function<void()> task);

}  // namespace skiff
