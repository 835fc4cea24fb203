#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gobject_ptr.h"
#include "framework/result.h"
#include "framework/window_options.h"

namespace skiff {

// A size in physical pixels.
struct PhysicalSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// The visible part of a web view, as 32-bit ARGB pixels (premultiplied), rows top-down.
struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

class Window;

// Sends the reply text back to the page that made a call. Safe from any thread; only the first
// reply counts.
using ReplySink = std::function<void(std::string reply)>;

// One command call as the bridge hands it over: the request text the page sent
// ({"id":…,"cmd":…,"args":…}), the address of the document that sent it, and the reply channel.
using BridgeCallHandler = std::function<void(Window& window, std::string_view request,
                                             std::string_view page_url, ReplySink reply)>;

// A toplevel GTK window holding one web view. Main thread only.
class Window {
 public:
  // Builds the window and its web view, injects the bridge and `page_scripts` (in order, at
  // document start, top frame) and loads options.url.
  static Result<std::unique_ptr<Window>> create(const WindowOptions& options,
                                                WebKitWebContext* web_context,
                                                const std::vector<std::string>& page_scripts,
                                                BridgeCallHandler on_call);
  struct Key {
    explicit Key() = default;
  };
  Window(Key, WindowOptions options);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  const std::string& label() const { return options_.label; }
  const WindowOptions& options() const { return options_; }
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;

  // Called once when the user closes the window, after it is gone from the screen.
  void on_closed(std::function<void()> callback) { on_closed_ = std::move(callback); }

  std::string title() const;
  std::string uri() const;
  // Completed page loads so far, and the last load failure, if any.
  int loads_finished() const { return loads_finished_; }
  const std::optional<std::string>& load_error() const { return load_error_; }

  PhysicalSize inner_size() const;
  PhysicalSize outer_size() const;
  double scale_factor() const;
  std::string theme() const;  // "light" or "dark"
  // The minimum size the window was given, in logical pixels.
  std::optional<std::pair<int, int>> min_size() const;

  bool is_always_on_top() const;
  bool is_closable() const;
  bool is_decorated() const;
  bool is_enabled() const;
  bool is_focused() const;
  bool is_fullscreen() const;
  bool is_maximizable() const;
  bool is_maximized() const;
  bool is_minimizable() const;
  bool is_minimized() const;
  bool is_resizable() const;
  bool is_visible() const;

  // Runs `body` as the body of an async function in the page's main world and hands its result
  // (awaited when it is a promise) over as JSON; undefined becomes null.
  void run_script(std::string_view body, std::function<void(Result<nlohmann::json>)> done);
  // Takes a picture of the visible part of the page.
  void snapshot(std::function<void(Result<Snapshot>)> done);

  // Asks the window to resize (logical pixels); the window's size limits still apply.
  void request_size(int width, int height);

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_retry(gpointer self);

  WindowOptions options_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  GObjectPtr<WebKitWebView> web_view_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  BridgeCallHandler on_call_;
  std::function<void()> on_closed_;
  int loads_finished_ = 0;
  std::optional<std::string> load_error_;
  guint retry_source_ = 0;  // the pending reload of a page that failed, if any
  std::string retry_uri_;
};

}  // namespace skiff
