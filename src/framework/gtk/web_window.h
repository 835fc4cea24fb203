#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "framework/gtk/gobject_ptr.h"
#include "framework/runtime.h"
#include "framework/window.h"

namespace skiff::gtk {

// A toplevel GTK window holding one WebKit web view. Main thread only.
class WebWindow final : public Window {
 public:
  // Builds the window and its web view in `web_context`, injects the bridge and the setup's page
  // scripts, and loads the setup's address. The web view may be driven by an automation session
  // when `automation` is set (test builds only).
  static Result<std::unique_ptr<WebWindow>> create(WindowSetup setup, WebKitWebContext* web_context,
                                                   bool automation);

  struct Key {
    explicit Key() = default;
  };
  WebWindow(Key, velmio::WindowDefinition definition);
  ~WebWindow() override;

  // The toolkit's own objects, for the GTK parts of plug-ins and for tests; null once closed.
  GtkWindow* native_window() const;
  WebKitWebView* web_view() const;

  std::string title() const override;
  std::string uri() const override;
  PhysicalSize inner_size() const override;
  PhysicalSize outer_size() const override;
  double scale_factor() const override;
  std::string theme() const override;
  bool is_always_on_top() const override;
  bool is_closable() const override;
  bool is_decorated() const override;
  bool is_enabled() const override;
  bool is_focused() const override;
  bool is_fullscreen() const override;
  bool is_maximizable() const override;
  bool is_maximized() const override;
  bool is_minimizable() const override;
  bool is_minimized() const override;
  bool is_resizable() const override;
  bool is_visible() const override;
  void run_script(std::string_view body, std::function<void(Result<nlohmann::json>)> done) override;
  void snapshot(std::function<void(Result<Snapshot>)> done) override;
  void request_size(int width, int height) override;

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_retry(gpointer self);

  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  GObjectPtr<WebKitWebView> web_view_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  BridgeCallHandler on_call_;
  bool retry_failed_loads_ = false;
  guint retry_source_ = 0;  // the pending reload of a page that failed, if any
  std::string retry_uri_;
};

// The GTK window of a window that the GTK runtime made (a dialog's parent), or null.
GtkWindow* native_window_of(const Window* window);

// The web view of a window that the GTK runtime made, or null.
WebKitWebView* web_view_of(const Window* window);

}  // namespace skiff::gtk
