// The GTK 3 and WebKitGTK 4.1 runtime: GLib's default main loop, one WebKit web context per
// storage, and the asset protocol and the download policy in each.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <utility>

#include "framework/gtk/asset_protocol.h"
#include "framework/gtk/downloads.h"
#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/web_window.h"
#include "framework/runtime.h"

namespace skiff::gtk {
namespace {

gboolean mark_timed_out(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// An automation session asks for a browsing context: it gets the web view of the window the
// settings name.
WebKitWebView* automation_browsing_context(WebKitAutomationSession*, gpointer data) {
  const auto& settings = *static_cast<const RuntimeSettings*>(data);
  return settings.automation_window ? web_view_of(settings.automation_window()) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto& settings = *static_cast<const RuntimeSettings*>(data);
  // The driver reports this as the session's browserName.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, settings.application_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_browsing_context), data);
}

class WebKitRuntime final : public Runtime {
 public:
  explicit WebKitRuntime(RuntimeSettings settings) : settings_(std::move(settings)) {}

  Result<std::unique_ptr<Window>> create_window(WindowSetup setup) override {
    WebKitWebContext* context = web_context_for(setup.definition);
    auto window = WebWindow::create(std::move(setup), context, settings_.automation);
    if (!window) return window.error();
    return std::unique_ptr<Window>(std::move(window).value());
  }

  void run() override { gtk_main(); }

  void quit() override {
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void run_until(const std::function<bool()>& stop, std::chrono::milliseconds timeout) override {
    bool timed_out = false;
    const guint timer =
        g_timeout_add(static_cast<guint>(timeout.count()), mark_timed_out, &timed_out);
    while (!stop() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
  }

 private:
  // One web context per storage: the application's own data directory, a directory a window
  // names, or a throw-away store for an incognito window.
  WebKitWebContext* web_context_for(const velmio::WindowDefinition& definition) {
    const std::string directory =
        definition.data_directory ? definition.data_directory->string() : std::string();
    std::string key = definition.incognito ? "incognito:" + definition.label : "data:" + directory;
    if (auto found = contexts_.find(key); found != contexts_.end()) return found->second.get();
    GObjectPtr<WebKitWebContext> context;
    if (definition.incognito) {
      context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    } else {
      const std::string& identifier = settings_.application_id;
      GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
      GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
      const std::string data = definition.data_directory ? directory : data_dir.get();
      auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache_dir.get(), nullptr));
      context = GObjectPtr<WebKitWebContext>::adopt(
          webkit_web_context_new_with_website_data_manager(manager.get()));
    }
    register_asset_protocol(context.get(), settings_.asset_handler);
    downloads_.apply(context.get());
    // Only one web context of a process can accept automation: the first window's.
    if (settings_.automation && !automation_context_) {
      automation_context_ = true;
      webkit_web_context_set_automation_allowed(context.get(), TRUE);
      g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started),
                       &settings_);
    }
    return contexts_.emplace(std::move(key), std::move(context)).first->second.get();
  }

  RuntimeSettings settings_;
  DownloadPolicy downloads_;
  bool automation_context_ = false;  // whether a web context accepts automation sessions yet
  std::map<std::string, GObjectPtr<WebKitWebContext>, std::less<>> contexts_;
};

}  // namespace
}  // namespace skiff::gtk

namespace skiff {

Result<std::unique_ptr<Runtime>> open_runtime(RuntimeSettings settings) {
  if (g_get_prgname() == nullptr) g_set_prgname(settings.application_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  return std::unique_ptr<Runtime>(std::make_unique<gtk::WebKitRuntime>(std::move(settings)));
}

}  // namespace skiff
