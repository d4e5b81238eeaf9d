#pragma once

// Application icons by the desktop entry's Icon= value: a name looked up in the
// desktop's icon theme, or an absolute path to an image file. GtkIconTheme
// belongs to the GTK main thread, so the lookup runs there.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelvano::platform {

// Straight-alpha RGBA pixels, rows packed.
struct IconPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The icon drawn at about `size` pixels (SVG and PNG through gdk-pixbuf). From another
// thread the lookup is posted to the main thread and waited for at most `timeout`;
// nothing when it is not found, not an ordinary readable file of at most a few
// megabytes, or the main thread did not answer in time.
std::optional<IconPixels> lookup_theme_icon(const std::string& icon, std::uint32_t size,
                                            std::chrono::milliseconds timeout);

}  // namespace brelvano::platform
