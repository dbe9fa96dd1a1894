// The default window icon on Linux: the packaged PNG decoded to RGBA.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/web_content.h"
#include "platform/platform.h"

namespace qv::platform {

std::optional<Icon> load_default_window_icon() {
  // The stream reads kAppIconPng in place, and the null destroy function leaves that memory alone.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      kAppIconPng.data(), static_cast<gssize>(kAppIconPng.size()), nullptr);
  GdkPixbuf* decoded = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (!decoded) return std::nullopt;
  // Both branches give a 4-byte-per-pixel image that owns one reference; add_alpha with FALSE sets
  // every alpha to 255.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(decoded)
                          ? g_object_ref(decoded)
                          : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(decoded);
  Icon icon;
  icon.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
  icon.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  icon.rgba.reserve(size_t{icon.width} * icon.height * 4);
  // Only width × 4 bytes of each row are copied and the rowstride padding is dropped; for example,
  // width 48 gives 192 bytes per row.
  for (uint32_t y = 0; y < icon.height; ++y)
    icon.rgba.insert(icon.rgba.end(), pixels + size_t(y) * stride,
                     pixels + size_t(y) * stride + size_t{icon.width} * 4);
  g_object_unref(pixbuf);
  return icon;
}

}  // namespace qv::platform
