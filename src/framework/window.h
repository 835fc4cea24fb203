#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/window_definition.h"
#include "framework/result.h"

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

// One window with its web view, whatever the platform draws it with: the platform's runtime makes
// it (framework/runtime.h). Main thread only.
class Window {
 public:
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window() = default;

  const std::string& label() const { return definition_.label; }
  // What the configuration says of this window.
  const velmio::WindowDefinition& definition() const { return definition_; }
  // The minimum size the window was given, in logical pixels.
  std::optional<std::pair<int, int>> min_size() const;

  // Called once when the user closes the window, after it is gone from the screen.
  void on_closed(std::function<void()> callback) { on_closed_ = std::move(callback); }

  // Completed page loads so far, and the last load failure, if any.
  int loads_finished() const { return loads_finished_; }
  const std::optional<std::string>& load_error() const { return load_error_; }

  virtual std::string title() const = 0;
  // The address of the page the web view shows.
  virtual std::string uri() const = 0;

  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual std::string theme() const = 0;  // "light" or "dark"

  virtual bool is_always_on_top() const = 0;
  virtual bool is_closable() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_enabled() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_maximizable() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimizable() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_visible() const = 0;

  // Runs `body` as the body of an async function in the page's main world and hands its result
  // (awaited when it is a promise) over as JSON; undefined becomes null.
  virtual void run_script(std::string_view body,
                          std::function<void(Result<nlohmann::json>)> done) = 0;
  // Takes a picture of the visible part of the page.
  virtual void snapshot(std::function<void(Result<Snapshot>)> done) = 0;

  // Asks the window to resize (logical pixels); the window's size limits still apply.
  virtual void request_size(int width, int height) = 0;

 protected:
  explicit Window(velmio::WindowDefinition definition) : definition_(std::move(definition)) {}

  // What the platform's window reports of its page and of itself.
  void page_load_started() { load_error_.reset(); }
  void page_load_finished() { ++loads_finished_; }
  void page_load_failed(std::string description) { load_error_ = std::move(description); }
  // The user closed the window and it is gone from the screen.
  void window_closed();

 private:
  velmio::WindowDefinition definition_;
  std::function<void()> on_closed_;
  int loads_finished_ = 0;
  std::optional<std::string> load_error_;
};

}  // namespace skiff
