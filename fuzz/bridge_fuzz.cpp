// A host-command call as a page sends it over the bridge: read, checked against the program's own
// permission table for the calling window and page, handed to a plug-in and answered.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "context/app_context.h"
#include "framework/asset_protocol.h"
#include "framework/command_router.h"
#include "framework/plugin.h"
#include "framework/plugin_registry.h"

namespace {

// Takes every command of its name and answers with the arguments it was given, or leaves the call
// unanswered when they ask for it, so that the responder answers for it.
class EchoPlugin final : public skiff::Plugin {
 public:
  explicit EchoPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handles(std::string_view) const override { return true; }
  void invoke(skiff::Invocation call) override {
    if (call.args.contains("drop")) return;
    call.responder.resolve(std::move(call.args));
  }

 private:
  std::string name_;
};

struct Bridge {
  Bridge() : context(velmio::context_thread_body(velmio::AssetStore{}).value()) {
    for (const char* name : {"app", "window", "webview", "event", "path", "menu", "tray", "image",
                             "resources", "dialog", "process", "updater"}) {
      plugins.add(std::make_unique<EchoPlugin>(name));
    }
    velmio::LocalContentRule local;
    local.scheme = std::string(skiff::kAssetScheme);
    local.host = "localhost";
    router = std::make_unique<skiff::CommandRouter>(context.access_authority, lock, plugins,
                                                    std::move(local));
  }
  velmio::AppContext context;
  std::mutex lock;
  skiff::PluginRegistry plugins;
  std::unique_ptr<skiff::CommandRouter> router;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bridge bridge;
  static const std::array<std::string_view, 4> pages = {
      "velmio://localhost/index.html", "https://example.com/", "velmio://localhost.example.com/",
      "about:blank"};
  static const std::array<std::string_view, 2> labels = {"main", "other"};

  FuzzedDataProvider input(data, size);
  const auto page = pages[input.ConsumeIntegralInRange<std::size_t>(0, pages.size() - 1)];
  const auto label = labels[input.ConsumeBool() ? 1 : 0];
  const std::string request = input.ConsumeRemainingBytesAsString();

  int replies = 0;
  bridge.router->handle(request,
                        skiff::Caller{std::string(label), std::string(label), std::string(page)},
                        nullptr, [&replies](std::string reply) {
                          ++replies;
                          if (reply.empty()) std::abort();
                        });
  // Every call is answered, and only once, whatever it holds.
  if (replies != 1) std::abort();
  return 0;
}
