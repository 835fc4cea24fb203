// The shell started with one part changed, so tests can watch start-up fail the way it would
// in the field. Usage: velmio-shell-probe context-panics | insecure-updater

#include <cstdio>
#include <string_view>

#include "context/app_context.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc == 2 ? argv[1] : "";
  velmio::ShellParts parts = velmio::default_shell_parts();
  if (mode == "context-panics") {
    parts.context_body = [](velmio::AssetStore) -> velmio::Result<velmio::AppContext> {
      return velmio::context_build_error("invalid version text");
    };
  } else if (mode == "insecure-updater") {
    parts.context_body = [](velmio::AssetStore store) {
      auto context = velmio::context_thread_body(store);
      if (context)
        context->config.plugins["updater"]["endpoints"] = {"http://velmio.app/updates/latest.json"};
      return context;
    };
  } else {
    std::fprintf(stderr, "usage: %s context-panics | insecure-updater\n", argv[0]);
    return 2;
  }
  velmio::start_shell(parts);
}
