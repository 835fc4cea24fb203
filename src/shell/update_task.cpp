#include "shell/update_task.h"

namespace velmio {

void update_task(skiff::AppHandle app) {
  // The manifest check, download and install are not written yet; until then a start checks
  // nothing.
  (void)app;
}

}  // namespace velmio
