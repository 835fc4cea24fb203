// The program as whole-product tests drive it: the shell's plug-ins and window in development
// mode, on the development server a test started, with automation sessions allowed so that
// WebKitWebDriver can drive the window. Built only with the framework's test switch
// (SKIFF_AUTOMATION); never shipped.
//
// Usage: velmio-automation --dev-server=http://127.0.0.1:PORT/
// (WebKitWebDriver starts it with the arguments a session's capabilities name.)

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "context/app_context.h"
#include "framework/app.h"
#include "framework/builder.h"
#include "framework/panic.h"
#include "shell/shell.h"

namespace {

constexpr std::string_view kDevServerOption = "--dev-server=";

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s --dev-server=http://HOST:PORT/\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<velmio::Url> dev_server;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(kDevServerOption)) return usage(argv[0]);
    auto url = velmio::Url::parse(arg.substr(kDevServerOption.size()));
    if (!url) {
      std::fprintf(stderr, "bad development-server address: %s\n", url.error().message.c_str());
      return 2;
    }
    dev_server = std::move(url).value();
  }
  if (!dev_server) return usage(argv[0]);

  velmio::ShellParts parts = velmio::default_shell_parts();
  parts.context_body = [address = *dev_server](velmio::AssetStore store) {
    auto context = velmio::context_thread_body(std::move(store));
    if (context) context->config.dev_server_url = address;
    return context;
  };
  skiff::Builder builder = velmio::make_shell_builder();
  builder.dev_server(true).automation(true);
  // The update task would reach for the real update endpoint; its tests live elsewhere.
  builder.setup([](const skiff::AppHandle&) { return skiff::success(); });
  skiff::App app = velmio::build_shell_app(std::move(builder), parts);
  const int exit_code = app.run();
  std::fflush(nullptr);
  std::_Exit(exit_code);
}
