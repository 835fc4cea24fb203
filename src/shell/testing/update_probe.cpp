// The shell with its update endpoint, update key and trusted certificate authority taken from the
// environment, so that a test can publish releases from a local HTTPS server:
//   VELMIO_TEST_UPDATE_ENDPOINT     manifest address
//   VELMIO_TEST_UPDATE_PUBKEY       base64 of the minisign public-key file
//   VELMIO_TEST_UPDATE_AUTHORITIES  PEM file of the authorities trusted instead of the system's
// When the update task ends without ending the program it writes "update task ended" to standard
// output, so that the test knows when there is nothing more to wait for. Its own arguments are
// the program's, handed on to an installer.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "context/app_context.h"
#include "plugins/updater/updater_plugin.h"
#include "shell/shell.h"
#include "shell/update_task.h"

namespace {

std::string required(const char* name) {
  const char* value = std::getenv(name);
  if (!value) {
    std::fprintf(stderr, "velmio-update-probe: %s is not set\n", name);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main() {
  const std::string endpoint = required("VELMIO_TEST_UPDATE_ENDPOINT");
  const std::string pubkey = required("VELMIO_TEST_UPDATE_PUBKEY");
  const std::string authorities = required("VELMIO_TEST_UPDATE_AUTHORITIES");

  velmio::ShellParts parts = velmio::default_shell_parts();
  parts.context_body = [endpoint, pubkey](velmio::AssetStore store) {
    auto context = velmio::context_thread_body(store);
    if (context) {
      context->config.plugins["updater"]["endpoints"] = {endpoint};
      context->config.plugins["updater"]["pubkey"] = pubkey;
    }
    return context;
  };
  skiff::Builder builder = velmio::make_shell_builder();
  // Takes the place of the shell's own updater, last in the list as before.
  builder.plugin(
      std::make_unique<velmio::UpdaterPlugin>(velmio::UpdaterOptions{authorities, nullptr}));
  builder.setup([](const skiff::AppHandle& app) {
    app.spawn([app] {
      velmio::update_task(app);
      std::fputs("update task ended\n", stdout);
      std::fflush(stdout);
    });
    return velmio::success();
  });
  velmio::start_shell(std::move(builder), parts);
}
