/*
 * Opens an Xlib connection to one display, hidden behind Connection so that Xlib's headers stay in
 * this file, and looks at other programs' windows. `find` lists the root window's children and
 * keeps the first that is viewable and named exactly `title`. It then reads that window's size,
 * its minimum and maximum size hints and the size of its first _NET_WM_ICON. `request_close` sends
 * that window the WM_DELETE_WINDOW client message. A process-wide error handler turns failed
 * requests into ignored errors.
 */
#include "shell/testing/x11_window_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace velmio::testing_support {

struct X11WindowProbe::Connection {
  Display* display = nullptr;
};

namespace {

// Windows of the watched program come and go between two requests; a request about one that is
// already gone just fails instead of ending the test through Xlib's default handler.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

X11WindowProbe::X11WindowProbe(const std::string& display)
    : connection_(std::make_unique<Connection>()) {
  // The handler is process-wide and set before the first request, so it also covers errors raised
  // while opening.
  XSetErrorHandler(ignore_x_error);
  connection_->display = XOpenDisplay(display.c_str());
  if (connection_->display == nullptr) throw std::runtime_error("cannot open display " + display);
}

// The display is never null here: a failed open throws in the constructor, and no object then
// exists to destroy.
X11WindowProbe::~X11WindowProbe() { XCloseDisplay(connection_->display); }

namespace {

std::string window_name(Display* display, ::Window window) {
  char* name = nullptr;
  // XFetchName returns zero when the window has no WM_NAME; an unnamed window then matches only an
  // empty title.
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return {};
  std::string result = name;
  XFree(name);
  return result;
}

std::optional<std::pair<int, int>> icon_size(Display* display, ::Window window) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  // Each icon is its width, its height and then its pixels; the first two values are enough.
  if (XGetWindowProperty(display, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &items,
                         &left, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::pair<int, int>> size;
  // A window without the property yields zero items. Requiring exactly 2 ensures both width and
  // height arrived.
  if (data != nullptr && format == 32 && items == 2) {
    const auto* values = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items as longs
    size = std::make_pair(static_cast<int>(values[0]), static_cast<int>(values[1]));
  }
  if (data != nullptr) XFree(data);
  return size;
}

}  // namespace

std::optional<ToplevelWindow> X11WindowProbe::find(const std::string& title) {
  Display* display = connection_->display;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  // Only direct children of the root are examined, so a window reparented into another window is
  // not found.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return std::nullopt;
  }
  std::optional<ToplevelWindow> found;
  // The loop stops at the first matching window; later windows with the same title are ignored.
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
        attributes.map_state != IsViewable || window_name(display, children[i]) != title) {
      continue;
    }
    ToplevelWindow window{
        children[i], attributes.width, attributes.height, {}, {}, icon_size(display, children[i])};
    XSizeHints hints;
    long supplied = 0;
    // XGetWMNormalHints returns zero when the window set no size hints. Otherwise a field is used
    // only when its flag is set.
    if (XGetWMNormalHints(display, children[i], &hints, &supplied) != 0) {
      if (hints.flags & PMinSize)
        window.min_size = std::make_pair(hints.min_width, hints.min_height);
      if (hints.flags & PMaxSize)
        window.max_size = std::make_pair(hints.max_width, hints.max_height);
    }
    found = window;
  }
  if (children != nullptr) XFree(children);
  return found;
}

void X11WindowProbe::request_close(unsigned long id) {
  Display* display = connection_->display;
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = id;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, which is what a
  // window manager's close request does.
  XSendEvent(display, id, False, NoEventMask, &close);
  // Nothing else flushes Xlib's output buffer here, so without this the message could stay unsent.
  XFlush(display);
}

}  // namespace velmio::testing_support
