/*
 * Turns an icon name or an absolute file path into tightly packed RGBA pixels. The public lookup
 * hands the GTK work to the main thread with a time limit; there the icon is loaded from disk or
 * through the icon theme, and its pixels are copied out of the pixbuf. A bad path, a failed load
 * and a missing answer look the same to the caller: an empty optional.
 */
#include "brelvano/platform/icon_theme.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "brelvano/platform/main_thread.hpp"

namespace brelvano::platform {
namespace {

// Icon files are small; anything larger (or a device, a FIFO) is not read at all.
constexpr off_t kMaxIconFileBytes = 8 * 1024 * 1024;

struct PixbufDeleter {
  void operator()(GdkPixbuf* p) const noexcept { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

std::optional<IconPixels> pixels_of(GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return std::nullopt;
  }
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (w <= 0 || h <= 0 || (channels != 3 && channels != 4) || (alpha && channels != 4)) return std::nullopt;
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  IconPixels out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  for (int y = 0; y < h; ++y) {
    // Rows may be padded, so the stride, not the width, finds them: with 5 RGB pixels a row and a
    // stride of 16, pixel (2, 1) is read at byte 22 and written at byte 28 of the packed output.
    const guchar* row = data + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      std::uint8_t* dst = out.rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      const guchar* src = row + static_cast<std::size_t>(x) * channels;
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = channels == 4 ? src[3] : 255;
    }
  }
  return out;
}

std::optional<IconPixels> lookup_on_main(const std::string& icon, std::uint32_t size) {
  const int px = static_cast<int>(std::clamp<std::uint32_t>(size, 16, 512));
  GError* error = nullptr;
  Pixbuf pixbuf;
  if (!icon.empty() && icon.front() == '/') {
    struct stat info {};
    if (::stat(icon.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxIconFileBytes) {
      return std::nullopt;
    }
    pixbuf.reset(gdk_pixbuf_new_from_file_at_size(icon.c_str(), px, px, &error));
  } else if (!icon.empty()) {
    pixbuf.reset(gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), icon.c_str(), px,
                                          GTK_ICON_LOOKUP_FORCE_SIZE, &error));
  }
  if (error != nullptr) g_error_free(error);
  // A failed load or an empty name leaves `pixbuf` null, which `pixels_of` turns into nullopt.
  return pixels_of(pixbuf.get());
}

}  // namespace

std::optional<IconPixels> lookup_theme_icon(const std::string& icon, std::uint32_t size,
                                            std::chrono::milliseconds timeout) {
  // The job captures copies, so it does not lean on the caller's references. The result is nested:
  // the outer optional is empty without an answer, the inner one when the lookup itself failed.
  auto result = run_on_main([icon, size] { return lookup_on_main(icon, size); }, timeout);
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace brelvano::platform
