/*
 * Supplies the non-Windows icon loader: the PNG compiled into the executable is decoded by a
 * gdk-pixbuf loader scaled to the requested size, then repacked as BGRA with an all-zero mask, so
 * the shared conversion in icon_from_bitmaps turns it back into RGBA.
 */
#ifndef _WIN32

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "context/embedded_icon.h"
#include "context/window_icon.h"

namespace velmio {
namespace {

// Linux has no system large-icon metric; desktops draw window icons from a large image.
constexpr std::int32_t kLinuxLargeIcon = 128;

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

// Decodes the PNG compiled into the executable at the requested size. The PNG has no separate
// mask, so an image without alpha gets an all-clear mask: opaque.
class EmbeddedPngIconLoader final : public IconResourceLoader {
 public:
  std::int32_t large_icon_width() const override { return kLinuxLargeIcon; }
  std::int32_t large_icon_height() const override { return kLinuxLargeIcon; }

  Result<IconBitmaps> load(std::uint32_t width, std::uint32_t height) const override {
    const std::span<const std::uint8_t> png = embedded_icon_png();
    if (png.empty()) return Error{"no icon compiled into the executable"};

    std::unique_ptr<GdkPixbufLoader, GObjectDeleter> loader(gdk_pixbuf_loader_new());
    // Set before any data is written so the decoder scales the image to width x height as it
    // decodes.
    gdk_pixbuf_loader_set_size(loader.get(), static_cast<int>(width), static_cast<int>(height));
    GError* raw_error = nullptr;
    // The && makes close run only after a successful write.
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error) &&
        gdk_pixbuf_loader_close(loader.get(), &raw_error);
    // Taken into ownership only after both calls, since either may set it; unique_ptr never hands
    // a null pointer to the deleter.
    std::unique_ptr<GError, GErrorDeleter> error(raw_error);
    if (!written) {
      return Error{error ? error->message : "the icon does not decode"};
    }
    // Not unreferenced here: it stays valid only while the loader lives, so it is converted before
    // load returns.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
      return Error{"the icon is not an 8-bit RGB image"};
    }
    return to_bitmaps(pixbuf);
  }

 private:
  static IconBitmaps to_bitmaps(GdkPixbuf* pixbuf) {
    IconBitmaps out;
    out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // Rows may be padded, so each row starts at y times the row stride rather than at width times
    // channels.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    out.colour_bgra.resize(std::size_t{out.width} * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
      const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      for (std::uint32_t x = 0; x < out.width; ++x) {
        const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
        std::uint8_t* q = &out.colour_bgra[(std::size_t{y} * out.width + x) * 4];
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        // Without an alpha channel the alpha byte stays 0, so has_alpha fails and the all-clear
        // mask makes each pixel opaque: RGB (200, 100, 50) is stored as (50, 100, 200, 0) and ends
        // as RGBA (200, 100, 50, 255).
        q[3] = alpha ? p[3] : 0;
      }
    }
    out.mask_bgra.assign(out.colour_bgra.size(), 0);
    return out;
  }
};

}  // namespace

std::unique_ptr<IconResourceLoader> platform_icon_loader() {
  return std::make_unique<EmbeddedPngIconLoader>();
}

}  // namespace velmio

#endif  // !_WIN32
