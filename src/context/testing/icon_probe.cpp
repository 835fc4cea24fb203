// Loads the default window icon of this program, as the context does, and writes the outcome to
// the file named by its one argument: "icon <width> <height>" and a line feed, then the RGBA
// pixels; or "error" and a line feed, then the error text. Tests build it with different icon
// resources (or none) and read what it wrote.
#include <fstream>

#include "context/window_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ofstream out(argv[1], std::ios::binary);
  const auto icon = velmio::load_default_window_icon(*velmio::platform_icon_loader());
  if (!icon) {
    out << "error\n" << icon.error().message;
  } else {
    out << "icon " << icon->width << ' ' << icon->height << '\n';
    out.write(reinterpret_cast<const char*>(icon->rgba.data()),
              static_cast<std::streamsize>(icon->rgba.size()));
  }
  return out.good() ? 0 : 3;
}
