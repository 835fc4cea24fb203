/*
 * Supplies the Windows icon loader: the executable's icon resource is loaded at the system
 * large-icon size, its colour and mask bitmaps are copied out through a memory device context as
 * top-down BGRA, and the mask is read only when the colour bitmap carries no alpha. Every handle
 * is held by a unique_ptr with the matching release call, so each early error return frees what
 * was acquired so far.
 */
#ifdef _WIN32

#include <windows.h>

#include <memory>
#include <type_traits>

#include "context/window_icon.h"

namespace velmio {
namespace {

constexpr WORD kApplicationIconResource = 32512;

struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
struct DcDeleter {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;
using DcHandle = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

std::string last_error(const char* what) {
  // Must be called right after the failing call, before any other call can change the thread's
  // last-error value.
  return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// Reads a bitmap as 32-bit blue-green-red-alpha pixels, top row first.
Result<std::vector<std::uint8_t>> read_pixels(HDC dc, HBITMAP bitmap, std::uint32_t width,
                                              std::uint32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // negative: top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  // GetDIBits returns the number of lines copied, so 0 means failure.
  if (GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) == 0) {
    return Error{last_error("GetDIBits")};
  }
  return pixels;
}

// Icon resource 32512 of the executable's own module.
class ResourceIconLoader final : public IconResourceLoader {
 public:
  std::int32_t large_icon_width() const override { return GetSystemMetrics(SM_CXICON); }
  std::int32_t large_icon_height() const override { return GetSystemMetrics(SM_CYICON); }

  Result<IconBitmaps> load(std::uint32_t width, std::uint32_t height) const override {
    HMODULE module = GetModuleHandleW(nullptr);
    if (module == nullptr) return Error{last_error("GetModuleHandleW")};
    IconHandle icon(static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(kApplicationIconResource), IMAGE_ICON,
                   static_cast<int>(width), static_cast<int>(height), 0)));
    if (!icon) return Error{last_error("LoadImageW")};

    ICONINFO info{};
    if (!GetIconInfo(icon.get(), &info)) return Error{last_error("GetIconInfo")};
    // GetIconInfo hands the caller both bitmaps to delete; wrapping them before the colour check
    // means the mask is still freed on that early return.
    BitmapHandle colour(info.hbmColor);
    BitmapHandle mask(info.hbmMask);
    if (!colour) return Error{"the icon has no colour bitmap"};

    DcHandle dc(CreateCompatibleDC(nullptr));
    if (!dc) return Error{last_error("CreateCompatibleDC")};

    // The size recorded is the requested one, and both bitmaps are read at that size.
    IconBitmaps out{width, height, {}, {}};
    auto colour_pixels = read_pixels(dc.get(), colour.get(), width, height);
    if (!colour_pixels) return colour_pixels.error();
    out.colour_bgra = std::move(*colour_pixels);
    // With alpha present the mask stays empty, which icon_from_bitmaps accepts since it then never
    // reads it.
    if (!has_alpha(out.colour_bgra)) {
      if (!mask) return Error{"the icon has no mask bitmap"};
      auto mask_pixels = read_pixels(dc.get(), mask.get(), width, height);
      if (!mask_pixels) return mask_pixels.error();
      out.mask_bgra = std::move(*mask_pixels);
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<IconResourceLoader> platform_icon_loader() {
  return std::make_unique<ResourceIconLoader>();
}

}  // namespace velmio

#endif  // _WIN32
