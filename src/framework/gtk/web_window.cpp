/*
 * Builds one GTK toplevel window holding a WebKit web view, and answers the framework's window
 * queries from the live GTK and GDK objects, with defaults once the window is gone. create wires
 * the content manager, settings, view and window, and connects static signal handlers that receive
 * the WebWindow as user data. The destructor disconnects those handlers by that data before
 * destroying the widget. Bridge messages reach on_call_ with a one-shot reply sink that answers
 * through post_to_main_thread. A failed load can schedule one delayed reload at a time, and script
 * runs and snapshots pass a heap-held callback through WebKit's async calls.
 */
#include "framework/gtk/web_window.h"

#include <cairo.h>
#include <jsc/jsc.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "base/ascii.h"
#include "framework/bridge_scripts.h"
#include "framework/gtk/bridge_relay.h"
#include "framework/gtk/gobject_ptr.h"
#include "framework/main_thread.h"

namespace skiff::gtk {
namespace {

// Owns one reference to a script message reply (a boxed type with its own ref count).
class ScriptReplyPtr {
 public:
  // Takes its own reference, so the reply outlives the signal emission that delivered it; a null
  // reply stays null.
  explicit ScriptReplyPtr(WebKitScriptMessageReply* reply)
      : reply_(reply ? webkit_script_message_reply_ref(reply) : nullptr) {}
  // Leaves the source null, so only one of the two objects unrefs the reply.
  ScriptReplyPtr(ScriptReplyPtr&& other) noexcept : reply_(std::exchange(other.reply_, nullptr)) {}
  ScriptReplyPtr(const ScriptReplyPtr&) = delete;
  ScriptReplyPtr& operator=(const ScriptReplyPtr&) = delete;
  ~ScriptReplyPtr() {
    if (reply_) webkit_script_message_reply_unref(reply_);
  }
  WebKitScriptMessageReply* get() const { return reply_; }

 private:
  // Null after a move or when built from null.
  WebKitScriptMessageReply* reply_;
};

// What a pending reply needs on the main thread. The references move into the task that sends
// the reply, so they are released on the main thread whichever thread answered.
struct PendingReply {
  // Emptied by the reply sink's first call, which is how later calls see that the answer has
  // already gone.
  std::optional<ScriptReplyPtr> reply;
  // Kept so the answer's string value is created in the same JavaScript context as the message it
  // replies to.
  GObjectPtr<JSCContext> js_context;
};

// Each script is injected into the top frame only, at document start. With a world name it runs in
// that isolated world; with null it runs in the page's own world.
void add_user_script(WebKitUserContentManager* manager, std::string_view source,
                     const char* world) {
  // Copied because a string_view need not end in a NUL, and WebKit takes a C string.
  const std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // Drops the local reference once the script has been added to the manager.
  webkit_user_script_unref(script);
}

// Returns "" for a non-object, a missing property or a non-string property, so an empty value and
// an absent one look the same to callers.
std::string string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return {};
  auto property = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!property || !jsc_value_is_string(property.get())) return {};
  GCharPtr text(jsc_value_to_string(property.get()));
  return text ? std::string(text.get()) : std::string();
}

// Rounds half away from zero: 799.5 becomes 800 and 799.4 becomes 799.
int to_pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// Wait before reloading a page whose load failed, in milliseconds.
constexpr guint kRetryDelayMs = 1000;

// The icon the desktop shows for the window (title bar, task switcher).
void set_icon(GtkWindow* window, const velmio::WindowIcon& icon) {
  // Tightly packed RGBA at 4 bytes a pixel, so a 32 by 32 icon needs exactly 4096 bytes; a zero
  // side or any other length skips the icon.
  const std::size_t bytes = std::size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != bytes) return;
  // g_bytes_new copies the pixels, so the pixbuf does not point into icon.rgba, and the pixbuf
  // keeps its own reference to the bytes once the local one is dropped.
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4));
  g_bytes_unref(pixels);
  gtk_window_set_icon(window, pixbuf.get());
}

}  // namespace

Result<std::unique_ptr<WebWindow>> WebWindow::create(WindowSetup setup,
                                                     WebKitWebContext* web_context,
                                                     bool automation) {
  auto self = std::make_unique<WebWindow>(Key{}, std::move(setup.definition));
  const velmio::WindowDefinition& definition = self->definition();
  self->on_call_ = std::move(setup.on_call);
  self->retry_failed_loads_ = setup.retry_failed_loads;

  // Content manager: the bridge's handler lives only in the bridge world.
  self->content_manager_ =
      GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string handler(kBridgeHandler);
  const std::string world(kBridgeWorld);
  // The signal detail limits this connection to messages sent to this handler name.
  const std::string signal = "script-message-with-reply-received::" + handler;
  // self.get() is passed raw; the destructor disconnects every handler with this data, so no
  // signal reaches a freed window.
  g_signal_connect(self->content_manager_.get(), signal.c_str(),
                   G_CALLBACK(&WebWindow::on_script_message), self.get());
  // The handler is registered only in the bridge world, so scripts in the page world cannot post
  // to it. On failure no view or window exists yet, and self's destructor disconnects the signal.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          self->content_manager_.get(), handler.c_str(), world.c_str())) {
    return Error{"cannot register the host-command bridge"};
  }
  // The relay runs in the bridge world, and the bridge page script and setup scripts run in the
  // page world; empty setup scripts are skipped.
  add_user_script(self->content_manager_.get(), bridge_relay_script(), world.c_str());
  add_user_script(self->content_manager_.get(), bridge_page_script(), nullptr);
  for (const auto& script : setup.page_scripts) {
    if (!script.empty()) add_user_script(self->content_manager_.get(), script, nullptr);
  }

  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), setup.devtools);
  webkit_settings_set_enable_javascript(settings.get(), !definition.javascript_disabled);
  if (definition.user_agent)
    webkit_settings_set_user_agent(settings.get(), definition.user_agent->c_str());

  // The web context, content manager, settings and automation flag are passed as construction
  // properties of the view.
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                   self->content_manager_.get(), "settings", settings.get(),
                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  // The new view is floating; sinking it gives web_view_ a strong reference, so the view stays
  // alive until web_view_ releases it.
  self->web_view_ = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
  g_signal_connect(view, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), self.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(&WebWindow::on_load_failed), self.get());

  // window_ is a plain pointer: GTK's toplevel list holds the window until it is destroyed.
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  self->window_ = GTK_WIDGET(window);
  g_signal_connect(window, "destroy", G_CALLBACK(&WebWindow::on_destroy), self.get());
  gtk_window_set_title(window, definition.title.c_str());
  gtk_window_set_default_size(window, to_pixels(definition.width), to_pixels(definition.height));

  // Hints are set only when some limit is given. A missing minimum side is 0 and a missing maximum
  // side is G_MAXSHORT, so max_width 800 alone gives a maximum of 800 by G_MAXSHORT.
  GdkGeometry geometry{};
  int hints = 0;
  if (definition.min_width || definition.min_height) {
    geometry.min_width = to_pixels(definition.min_width.value_or(0));
    geometry.min_height = to_pixels(definition.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (definition.max_width || definition.max_height) {
    geometry.max_width = definition.max_width ? to_pixels(*definition.max_width) : G_MAXSHORT;
    geometry.max_height = definition.max_height ? to_pixels(*definition.max_height) : G_MAXSHORT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  // A null geometry widget applies the hints to the window itself.
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));

  gtk_window_set_resizable(window, definition.resizable);
  gtk_window_set_decorated(window, definition.decorations);
  gtk_window_set_deletable(window, definition.closable);
  gtk_window_set_keep_above(window, definition.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, definition.skip_taskbar);
  gtk_window_set_focus_on_map(window, definition.focus);
  // Centering wins over a position. With only x set, y is taken as 0.
  if (definition.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (definition.x || definition.y) {
    gtk_window_move(window, to_pixels(definition.x.value_or(0)),
                    to_pixels(definition.y.value_or(0)));
  }
  // Transparency takes precedence over a background colour. The RGBA visual is used only when the
  // screen offers one, and the view's background is made fully clear either way.
  if (definition.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(self->window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(self->window_, visual);
    }
    gtk_widget_set_app_paintable(self->window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(self->web_view_.get(), &clear);
  } else if (definition.background_color) {
    const velmio::Color& c = *definition.background_color;
    // Channels are 0 to 255 and scaled to 0 to 1: red 255 and alpha 128 give 1.0 and about 0.502.
    const GdkRGBA colour{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    webkit_web_view_set_background_color(self->web_view_.get(), &colour);
  }
  if (setup.icon) set_icon(window, *setup.icon);
  // Maximize and fullscreen are requested before the window is shown, so they apply when it is
  // mapped.
  if (definition.maximized) gtk_window_maximize(window);
  if (definition.fullscreen) gtk_window_fullscreen(window);

  gtk_container_add(GTK_CONTAINER(window), view);
  // The view is shown even when the window stays hidden, so showing the window later reveals the
  // page at once.
  gtk_widget_show(view);
  if (definition.visible) {
    gtk_widget_show(self->window_);
    // The window is presented only when it is both visible and asked to take focus.
    if (definition.focus) gtk_window_present(window);
  }
  // The load starts whether or not the window is visible; a failure arrives through load-failed.
  webkit_web_view_load_uri(self->web_view_.get(), setup.address.c_str());
  return self;
}

WebWindow::WebWindow(Key, velmio::WindowDefinition definition) : Window(std::move(definition)) {}

// The retry timer is removed first so on_retry cannot run on a freed object. Disconnecting the
// destroy handler before destroying the widget keeps on_destroy, and so window_closed, from
// running here.
WebWindow::~WebWindow() {
  if (retry_source_) g_source_remove(retry_source_);
  if (content_manager_) g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  if (web_view_) g_signal_handlers_disconnect_by_data(web_view_.get(), this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(std::exchange(window_, nullptr));
  }
}

GtkWindow* WebWindow::native_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

WebKitWebView* WebWindow::web_view() const { return web_view_.get(); }

// Clearing window_ makes later queries return their defaults and keeps the destructor from
// destroying the widget again.
void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->window_ = nullptr;
  self->window_closed();
}

// Other load events, such as redirects and commits, are ignored.
void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) self->page_load_started();
  if (event == WEBKIT_LOAD_FINISHED) self->page_load_finished();
}

// Reports "uri: message", which is ": " when both are missing. Returning FALSE lets WebKit's
// default handling of the failure go on.
gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->page_load_failed(std::string(uri ? uri : "") + ": " + (error ? error->message : ""));
  // A load that was stopped or refused by policy is no connection failure: nothing to retry.
  const bool stopped =
      error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                error->domain == WEBKIT_POLICY_ERROR);
  // Only one reload is pending at a time; a failure while one waits neither reschedules it nor
  // changes its address. Each failed retry can schedule another, one second later.
  if (self->retry_failed_loads_ && uri && !stopped && self->retry_source_ == 0) {
    self->retry_uri_ = uri;
    self->retry_source_ = g_timeout_add(kRetryDelayMs, &WebWindow::on_retry, self);
  }
  return FALSE;
}

// The id is cleared before the reload because returning G_SOURCE_REMOVE ends the source, and a
// failure of this reload must be able to schedule a new one.
gboolean WebWindow::on_retry(gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->retry_source_ = 0;
  if (self->web_view_) webkit_web_view_load_uri(self->web_view_.get(), self->retry_uri_.c_str());
  return G_SOURCE_REMOVE;
}

// Returning TRUE tells WebKit that the reply will be sent later, which lets the handler answer
// asynchronously.
gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  auto pending = std::make_shared<PendingReply>();
  pending->reply.emplace(reply);
  pending->js_context = GObjectPtr<JSCContext>::retain(jsc_value_get_context(value));

  // The first call moves the pending references into reply_ref and empties pending->reply, so any
  // later call returns at once. The value is built and the reply sent inside the posted task, on
  // the main thread.
  ReplySink send = [pending](std::string text) {
    if (!pending->reply) return;
    auto reply_ref = std::make_shared<PendingReply>(std::move(*pending));
    pending->reply.reset();
    post_to_main_thread([reply_ref, text = std::move(text)] {
      if (!reply_ref->reply) return;
      auto js = GObjectPtr<JSCValue>::adopt(
          jsc_value_new_string(reply_ref->js_context.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply_ref->reply->get(), js.get());
    });
  };
  // The message is expected to be an object with string properties request and url; a missing one
  // reads as "".
  const std::string request = string_property(value, "request");
  const std::string url = string_property(value, "url");
  // With no handler the sink is dropped unanswered, and its captured references are released with
  // it.
  if (self->on_call_) self->on_call_(*self, request, url, std::move(send));
  return TRUE;
}

std::string WebWindow::title() const {
  const char* text = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return text ? text : "";
}

std::string WebWindow::uri() const {
  const char* text = web_view_ ? webkit_web_view_get_uri(web_view_.get()) : nullptr;
  return text ? text : "";
}

// GTK's integer scale factor, or 1.0 once the window is closed.
double WebWindow::scale_factor() const {
  return window_ ? static_cast<double>(gtk_widget_get_scale_factor(window_)) : 1.0;
}

// The view's allocated logical size times the scale: 800 by 600 at scale 2 gives 1600 by 1200,
// with fractions truncated.
PhysicalSize WebWindow::inner_size() const {
  if (!web_view_) return {};
  GtkWidget* view = GTK_WIDGET(web_view_.get());
  const double scale = scale_factor();
  return {static_cast<std::int64_t>(gtk_widget_get_allocated_width(view) * scale),
          static_cast<std::int64_t>(gtk_widget_get_allocated_height(view) * scale)};
}

// Once the window has a GDK window, the frame extents include the window manager's decorations.
// Before that, the GTK size without the frame is used.
PhysicalSize WebWindow::outer_size() const {
  if (!window_) return {};
  const double scale = scale_factor();
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    return {static_cast<std::int64_t>(frame.width * scale),
            static_cast<std::int64_t>(frame.height * scale)};
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return {static_cast<std::int64_t>(width * scale), static_cast<std::int64_t>(height * scale)};
}

// Dark when the settings prefer a dark theme or the theme name ends in "-dark" or ":dark" in any
// case: "Adwaita-Dark" gives dark and "Adwaita" gives light. A closed window reads the default
// settings.
std::string WebWindow::theme() const {
  GtkSettings* settings = window_ ? gtk_widget_get_settings(window_) : gtk_settings_get_default();
  if (!settings) return "light";
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  GCharPtr name(theme_name);
  const std::string lowered = velmio::ascii_lowered(name ? name.get() : "");
  const bool dark = prefer_dark || lowered.ends_with("-dark") || lowered.ends_with(":dark");
  return dark ? "dark" : "light";
}

namespace {
// False while the window is closed or has no GDK window yet.
bool has_state(GtkWidget* window, GdkWindowState state) {
  GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
  return gdk_window && (gdk_window_get_state(gdk_window) & state) != 0;
}
}  // namespace

// Also true when the definition asked for it, so the requested value shows before the window
// manager reports the state.
bool WebWindow::is_always_on_top() const {
  return has_state(window_, GDK_WINDOW_STATE_ABOVE) || (window_ && definition().always_on_top);
}
bool WebWindow::is_closable() const {
  return window_ && gtk_window_get_deletable(GTK_WINDOW(window_));
}
bool WebWindow::is_decorated() const {
  return window_ && gtk_window_get_decorated(GTK_WINDOW(window_));
}
bool WebWindow::is_enabled() const { return window_ && gtk_widget_is_sensitive(window_); }
bool WebWindow::is_focused() const { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
bool WebWindow::is_fullscreen() const { return has_state(window_, GDK_WINDOW_STATE_FULLSCREEN); }
// There is no GTK setting read here: the value comes from the definition and also needs the window
// to be resizable.
bool WebWindow::is_maximizable() const {
  return window_ && definition().maximizable && is_resizable();
}
bool WebWindow::is_maximized() const {
  return window_ && gtk_window_is_maximized(GTK_WINDOW(window_));
}
bool WebWindow::is_minimizable() const { return window_ && definition().minimizable; }
bool WebWindow::is_minimized() const { return has_state(window_, GDK_WINDOW_STATE_ICONIFIED); }
bool WebWindow::is_resizable() const {
  return window_ && gtk_window_get_resizable(GTK_WINDOW(window_));
}
bool WebWindow::is_visible() const { return window_ && gtk_widget_is_visible(window_); }

// Does nothing once the window is closed.
void WebWindow::request_size(int width, int height) {
  if (window_) gtk_window_resize(GTK_WINDOW(window_), width, height);
}

namespace {

using ScriptDone = std::function<void(Result<nlohmann::json>)>;

// Taking ownership at once frees the callback on every path. An undefined result, or one that
// cannot be turned into JSON, gives JSON null. Text that fails to parse is an error, since parsing
// runs without exceptions.
void script_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
  GErrorPtr error;
  auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, error.out()));
  if (!value) {
    (*done)(Error{error ? error.message() : "the script failed"});
    return;
  }
  if (jsc_value_is_undefined(value.get())) {
    (*done)(nlohmann::json());
    return;
  }
  GCharPtr json(jsc_value_to_json(value.get(), 0));
  if (!json) {
    (*done)(nlohmann::json());
    return;
  }
  auto parsed = nlohmann::json::parse(json.get(), nullptr, false);
  if (parsed.is_discarded()) {
    (*done)(Error{"the script's result is not JSON"});
    return;
  }
  (*done)(std::move(parsed));
}

using SnapshotDone = std::function<void(Result<Snapshot>)>;

// Copies each row of the ARGB32 image into pixels and drops the stride padding. With width 3 and
// stride 16, 12 bytes are copied per row and 4 are skipped.
void snapshot_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotDone> done(static_cast<SnapshotDone*>(data));
  GErrorPtr error;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
  if (!surface) {
    (*done)(Error{error ? error.message() : "no snapshot"});
    return;
  }
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> owned(surface,
                                                                           cairo_surface_destroy);
  // Flushing completes pending drawing before the pixel data is read directly.
  cairo_surface_flush(surface);
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    (*done)(Error{"the snapshot is not a 32-bit image"});
    return;
  }
  Snapshot snapshot;
  snapshot.width = cairo_image_surface_get_width(surface);
  snapshot.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data_start = cairo_image_surface_get_data(surface);
  // One element per pixel, each element taking the 4 bytes of that pixel.
  snapshot.pixels.resize(static_cast<std::size_t>(snapshot.width) * snapshot.height);
  for (int row = 0; row < snapshot.height; ++row) {
    std::memcpy(&snapshot.pixels[static_cast<std::size_t>(row) * snapshot.width],
                data_start + static_cast<std::ptrdiff_t>(row) * stride,
                static_cast<std::size_t>(snapshot.width) * 4);
  }
  (*done)(std::move(snapshot));
}

}  // namespace

// The body is run as a function body with no arguments, in the page's main world; a length of -1
// means the text ends at its NUL. A closed window calls done before returning, and otherwise
// script_finished owns and calls the callback.
void WebWindow::run_script(std::string_view body,
                           std::function<void(Result<nlohmann::json>)> done) {
  if (!web_view_) {
    done(Error{"the window is closed"});
    return;
  }
  const std::string text(body);
  auto owned = std::make_unique<ScriptDone>(std::move(done));
  webkit_web_view_call_async_javascript_function(web_view_.get(), text.c_str(), -1, nullptr,
                                                 nullptr, nullptr, nullptr, script_finished,
                                                 owned.release());
}

// Captures only the visible region of the view; a closed window calls done before returning, and
// otherwise snapshot_finished owns the callback.
void WebWindow::snapshot(std::function<void(Result<Snapshot>)> done) {
  if (!web_view_) {
    done(Error{"the window is closed"});
    return;
  }
  auto owned = std::make_unique<SnapshotDone>(std::move(done));
  webkit_web_view_get_snapshot(web_view_.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshot_finished,
                               owned.release());
}

}  // namespace skiff::gtk

namespace skiff::gtk {

// Null for a null window or a window of another kind.
GtkWindow* native_window_of(const Window* window) {
  const auto* web_window = dynamic_cast<const WebWindow*>(window);
  return web_window ? web_window->native_window() : nullptr;
}

WebKitWebView* web_view_of(const Window* window) {
  const auto* web_window = dynamic_cast<const WebWindow*>(window);
  return web_window ? web_window->web_view() : nullptr;
}

}  // namespace skiff::gtk
