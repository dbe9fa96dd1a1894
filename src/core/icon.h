#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv {

// An RGBA image, 4 bytes a pixel, rows top to bottom.
struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// The application icon as PNG, compiled in from icons/ (the desktop's window and tray icon).
extern const std::string_view kAppIconPng;

}  // namespace qv
