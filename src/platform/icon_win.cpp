// The default window icon on Windows: the executable's icon group at the system's large-icon
// size, read back to RGBA through its colour and mask bitmaps.
#include "platform/icon_win.h"

#include <windows.h>

#include "platform/platform.h"
#include "platform/win_owners.h"

namespace qv::platform {
namespace {

constexpr int kIconGroup = 32512;

// The DIB bits of a bitmap as 32-bit top-down rows.
bool read_bits(HDC dc, HBITMAP bitmap, int width, int height, std::vector<uint8_t>& out) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  out.assign(size_t(width) * height * 4, 0);
  return GetDIBits(dc, bitmap, 0, height, out.data(), &info, DIB_RGB_COLORS) == height;
}

}  // namespace

std::optional<Icon> icon_from_handle(HICON icon, int width, int height) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return std::nullopt;
  win::OwnedBitmap colour(info.hbmColor), mask(info.hbmMask);
  if (!colour || !mask) return std::nullopt;
  std::vector<uint8_t> bgra, mask_bits;
  {
    win::WindowDC screen(nullptr);
    if (!read_bits(screen.get(), colour.get(), width, height, bgra) ||
        !read_bits(screen.get(), mask.get(), width, height, mask_bits))
      return std::nullopt;
  }

  Icon out;
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  out.rgba.resize(bgra.size());
  bool has_alpha = false;
  for (size_t i = 3; i < bgra.size(); i += 4) has_alpha |= bgra[i] != 0;
  for (size_t i = 0; i < bgra.size(); i += 4) {
    out.rgba[i + 0] = bgra[i + 2];
    out.rgba[i + 1] = bgra[i + 1];
    out.rgba[i + 2] = bgra[i + 0];
    // Images without an alpha channel take their transparency from the mask (set = clear).
    out.rgba[i + 3] = has_alpha ? bgra[i + 3] : (mask_bits[i] ? 0 : 255);
  }
  return out;
}

std::optional<Icon> load_icon_resource(int width, int height) {
  win::OwnedIcon icon(
      static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup),
                                    IMAGE_ICON, width, height, LR_DEFAULTCOLOR)));
  if (!icon) return std::nullopt;
  return icon_from_handle(icon.get(), width, height);
}

std::optional<Icon> load_default_window_icon() {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;
  // A failure leaves the icon absent; the program has no log to tell it to.
  return load_icon_resource(width, height);
}

}  // namespace qv::platform

namespace qv::platform {

win::OwnedIcon icon_to_handle(const Icon& icon) {
  if (!icon.width || !icon.height || icon.rgba.size() < size_t(icon.width) * icon.height * 4)
    return {};
  const int w = static_cast<int>(icon.width), h = static_cast<int>(icon.height);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = w;
  header.bV5Height = -h;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  win::OwnedBitmap colour(CreateDIBSection(win::WindowDC(nullptr).get(),
                                           reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                           &bits, nullptr, 0));
  if (!colour || !bits) return {};
  auto* out = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < size_t(w) * h * 4; i += 4) {
    out[i + 0] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i + 0];
    out[i + 3] = icon.rgba[i + 3];
  }
  // The alpha channel decides; an all-zero mask keeps every pixel.
  std::vector<uint8_t> mask_bits(size_t((w + 15) / 16 * 2) * h, 0);
  win::OwnedBitmap mask(CreateBitmap(w, h, 1, 1, mask_bits.data()));
  if (!mask) return {};
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour.get();
  info.hbmMask = mask.get();
  return win::OwnedIcon(CreateIconIndirect(&info));
}

}  // namespace qv::platform
