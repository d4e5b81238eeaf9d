#pragma once

// Theme background and overlay images on the canvas. Files are read, decoded
// and reduced on short-lived "brelvano-theme-image" threads; the process-wide
// cache hands their pixels to the render thread, which bleeds colour into the
// transparent pixels and uploads them. The render thread never waits for a file
// or a decoder, and the cache's lock is held only for single map operations.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brelvano/compositor/error.hpp"
#include "brelvano/core/theme.hpp"
#include "theme_image_codec.hpp"

namespace brelvano::app {

// The loader reduces images only so far that they still cover 2560 × 1440.
inline constexpr std::uint32_t kThemeImageCoverWidth = 2560;
inline constexpr std::uint32_t kThemeImageCoverHeight = 1440;

using ThemeImagePixels = RgbaImage;

struct ThemeImageSlot {
  enum class State : std::uint8_t { Loading, Ready, Failed };
  State state = State::Loading;
  std::shared_ptr<const ThemeImagePixels> pixels;  // Ready only

  static ThemeImageSlot loading() { return {State::Loading, nullptr}; }
  static ThemeImageSlot failed() { return {State::Failed, nullptr}; }
  static ThemeImageSlot ready(std::shared_ptr<const ThemeImagePixels> p) {
    return {State::Ready, std::move(p)};
  }
};

// The process-wide cache, file name → slot; it outlives canvases. A replaced or
// removed slot is handed back so that its pixels are freed outside the lock.
std::optional<ThemeImageSlot> put_theme_image_cache_entry(const std::string& name, ThemeImageSlot slot);
std::optional<ThemeImageSlot> take_theme_image_cache_entry(const std::string& name);
// Removes every entry whose name is not wanted (render thread only).
void keep_wanted_theme_image_entries(std::span<const std::string> wanted);
// The state of an entry, for logs and tests.
std::optional<ThemeImageSlot::State> theme_image_cache_state(const std::string& name);

// The size the loader reduces an image to: factor min(1, max(2560 / w,
// 1440 / h)) in single precision, each side rounded and at least 1.
std::pair<std::uint32_t, std::uint32_t> theme_image_reduced_size(std::uint32_t width,
                                                                 std::uint32_t height);
// A separable triangle-filter resample of RGBA pixels to the given size.
RgbaImage resample_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

// The body of a loader thread: loads, reduces and stores Ready, or warns
// "themes: cannot load {}: {}" and stores Failed. A result whose entry was
// removed meanwhile is dropped.
void theme_image_loader_thread(const std::filesystem::path& folder, const std::string& name);

// Spreads the colour of opaque pixels into transparent neighbours, two pixels
// at most, so that filtering at the edges of transparent areas does not darken
// them. Alpha never changes.
void bleed_theme_image_colour(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// The compositor's theme-image map as the render thread sees it.
class ThemeImageTextures {
 public:
  virtual ~ThemeImageTextures() = default;
  virtual std::vector<std::string> names() const = 0;
  virtual bool has(const std::string& name) const = 0;
  virtual void remove(const std::string& name) = 0;
  // UnsupportedFrameData for a side of 0 or above the GPU's limit, or a byte
  // count other than width × height × 4.
  virtual compositor::Result<> upload(const std::string& name, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> rgba) = 0;
};

// Starts `body` on a detached "brelvano-theme-image" thread; false when none
// could start.
using ThemeImageSpawner = std::function<bool(std::function<void()> body)>;
ThemeImageSpawner detached_theme_image_spawner();

// Brings the textures in line with the theme: drops images it no longer names
// (textures and cache entries), uploads those a loader finished, starts a
// loader for a name the cache lacks. An image whose upload is refused is
// warned about once and marked Failed, so that it is not decoded again every
// frame. Without a themes folder (no application state) nothing is loaded.
void sync_theme_images(ThemeImageTextures& textures, const core::CanvasTheme& theme,
                       const std::optional<std::filesystem::path>& themes_folder,
                       const ThemeImageSpawner& spawn);

}  // namespace brelvano::app
