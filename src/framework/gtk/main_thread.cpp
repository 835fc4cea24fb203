/*
 * Runs a task on the thread that iterates GLib's default main context. The task is moved to the
 * heap and added as a one-shot idle source, and GLib's destroy notify frees it after it has run.
 */
#include "framework/main_thread.h"

#include <glib.h>

#include <memory>

namespace skiff {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  // The temporary unique_ptr takes the pointer and deletes the function at once; GLib calls this
  // when the source is removed.
  std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
}

}  // namespace

void post_to_main_thread(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, owned.release(), free_task);
}

}  // namespace skiff
