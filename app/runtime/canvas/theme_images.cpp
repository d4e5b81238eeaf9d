/*
 * Carries each theme image from file to texture through cache entries that are Loading, Ready or
 * Failed. sync_theme_images enters Loading and starts a loader, the loader puts its outcome in
 * that entry, and a later sync takes a Ready entry out and uploads it. From then on the texture
 * itself shows that the name is done, while a Failed entry stays to bar another attempt. Since a
 * sync does not wait for loaders, it has to be called again for their results to appear. Loaders
 * and the render thread share only the cache, under its one mutex.
 */
#include "theme_images.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "brelvano/base/threads.hpp"
#include "brelvano/core/numeric.hpp"
#include "log.hpp"

namespace brelvano::app {
namespace {

// `entries` is touched only with `mutex` held. A missing entry has a meaning too: no load is under
// way, and a loader still running for that name must discard its result.
struct ThemeImageCache {
  std::mutex mutex;
  std::map<std::string, ThemeImageSlot, std::less<>> entries;
};

ThemeImageCache& cache() {
  static auto* c = new ThemeImageCache;  // loader threads may outlive every other owner
  return *c;
}

// Per output sample: the first source index and the normalised weights.
struct AxisWeights {
  // weights[i][k] belongs to source sample first[i] + k. triangle_weights clips both to the
  // source, so the resampling loops need no bounds checks.
  std::vector<std::uint32_t> first;
  std::vector<std::vector<float>> weights;
};

// `from` must be at least 1, because from - 1 serves as the last source index.
AxisWeights triangle_weights(std::uint32_t from, std::uint32_t to) {
  AxisWeights axis;
  axis.first.resize(to);
  axis.weights.resize(to);
  const double ratio = static_cast<double>(from) / static_cast<double>(to);
  // When reducing, the triangle widens with the ratio so that no source sample is skipped; when
  // enlarging it stays at 1, which is linear interpolation.
  const double support = std::max(1.0, ratio);
  for (std::uint32_t i = 0; i < to; ++i) {
    // Samples sit at half positions. Reducing 4 to 2, output 0 has its centre at 1.0 and support
    // 2, so sources 0 to 3 weigh 0.75, 0.75, 0.25 and 0.
    const double centre = (static_cast<double>(i) + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t begin = std::max<std::int64_t>(lo, 0);
    const std::int64_t end = std::min<std::int64_t>(hi, from - 1);
    std::vector<float> w;
    double sum = 0.0;
    for (std::int64_t j = begin; j <= end; ++j) {
      const double d = (static_cast<double>(j) + 0.5) - centre;
      const double weight = std::max(0.0, 1.0 - std::fabs(d) / support);
      w.push_back(static_cast<float>(weight));
      sum += weight;
    }
    if (sum <= 0.0) {
      // The centre falls between samples with no weight: take the nearest.
      const auto nearest = std::clamp<std::int64_t>(static_cast<std::int64_t>(centre), 0, from - 1);
      axis.first[i] = static_cast<std::uint32_t>(nearest);
      axis.weights[i] = {1.0f};
      continue;
    }
    // Dividing by the sum (1.75 in the case of 4 to 2) makes the weights add up to 1, so a flat
    // area keeps its value even where the border cut the triangle off.
    for (float& x : w) x = static_cast<float>(x / sum);
    axis.first[i] = static_cast<std::uint32_t>(begin);
    axis.weights[i] = std::move(w);
  }
  return axis;
}

}  // namespace

std::optional<ThemeImageSlot> put_theme_image_cache_entry(const std::string& name, ThemeImageSlot slot) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  // `slot` is passed as an lvalue, so it is still whole for the exchange below when the name is
  // already present.
  auto [it, inserted] = c.entries.try_emplace(name, slot);
  if (inserted) return std::nullopt;
  return std::exchange(it->second, std::move(slot));
}

std::optional<ThemeImageSlot> take_theme_image_cache_entry(const std::string& name) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.entries.find(name);
  if (it == c.entries.end()) return std::nullopt;
  ThemeImageSlot slot = std::move(it->second);
  c.entries.erase(it);
  return slot;
}

void keep_wanted_theme_image_entries(std::span<const std::string> wanted) {
  std::vector<ThemeImageSlot> dropped;  // freed after the lock
  auto& c = cache();
  // Declared after `dropped` and therefore destroyed before it: the mutex is released first, then
  // the pixels are freed.
  std::lock_guard lock(c.mutex);
  for (auto it = c.entries.begin(); it != c.entries.end();) {
    if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
      dropped.push_back(std::move(it->second));
      it = c.entries.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<ThemeImageSlot::State> theme_image_cache_state(const std::string& name) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.entries.find(name);
  if (it == c.entries.end()) return std::nullopt;
  return it->second.state;
}

std::pair<std::uint32_t, std::uint32_t> theme_image_reduced_size(std::uint32_t width,
                                                                 std::uint32_t height) {
  const std::uint32_t w = std::max<std::uint32_t>(width, 1);
  const std::uint32_t h = std::max<std::uint32_t>(height, 1);
  // The larger factor is taken so that both sides still cover the target: 5120 × 2160 gives 0.5
  // and 0.667, hence 3413 × 1440. The cap at 1 leaves smaller pictures as they are.
  const float f = std::min(1.0f, std::max(static_cast<float>(kThemeImageCoverWidth) / static_cast<float>(w),
                                          static_cast<float>(kThemeImageCoverHeight) / static_cast<float>(h)));
  if (!(f < 1.0f)) return {w, h};
  const auto side = [f](std::uint32_t v) {
    return std::max<std::uint32_t>(core::saturating_cast<std::uint32_t>(std::round(static_cast<float>(v) * f)), 1);
  };
  return {side(w), side(h)};
}

RgbaImage resample_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  // The weights depend only on the column or the row, so they are worked out once per axis. The
  // first pass yields the new width at the old height, the second the new height.
  const AxisWeights xs = triangle_weights(image.width, width);
  const AxisWeights ys = triangle_weights(image.height, height);
  // Rows first into floats, then columns.
  std::vector<float> rows(std::size_t{width} * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.pixels.data() + std::size_t{y} * image.width * 4;
    float* dst = rows.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const std::uint32_t first = xs.first[x];
      const auto& w = xs.weights[x];
      for (std::size_t k = 0; k < w.size(); ++k) {
        const std::uint8_t* p = src + (first + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * static_cast<float>(p[c]);
      }
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = acc[c];
    }
  }
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t first = ys.first[y];
    const auto& w = ys.weights[y];
    std::uint8_t* dst = out.pixels.data() + std::size_t{y} * width * 4;
    // Counts channels, not pixels; the same column weights serve all four.
    for (std::uint32_t x = 0; x < width * 4; ++x) {
      float acc = 0.0f;
      for (std::size_t k = 0; k < w.size(); ++k) acc += w[k] * rows[(first + k) * width * 4 + x];
      // Rounding matters because float sums can fall just short: 254.9999 must become 255, not
      // 254. The clamp keeps the cast in range.
      dst[x] = static_cast<std::uint8_t>(std::clamp(std::round(acc), 0.0f, 255.0f));
    }
  }
  return out;
}

void theme_image_loader_thread(const std::filesystem::path& folder, const std::string& name) {
  // Failed from the outset, so the error branch only has to log.
  ThemeImageSlot outcome = ThemeImageSlot::failed();
  if (auto loaded = load_theme_image(folder, name); !loaded) {
    canvas_log()->warn("themes: cannot load {}: {}", name, loaded.error().text());
  } else {
    RgbaImage image = std::move(*loaded);
    const auto [w, h] = theme_image_reduced_size(image.width, image.height);
    if (w != image.width || h != image.height) image = resample_triangle(image, w, h);
    outcome = ThemeImageSlot::ready(std::make_shared<const ThemeImagePixels>(std::move(image)));
  }
  // Outlives the locked block below, so that the slot it receives is freed after the mutex is
  // released.
  std::optional<ThemeImageSlot> replaced;
  {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    // An entry removed while this thread worked is not put back.
    if (auto it = c.entries.find(name); it != c.entries.end()) {
      replaced = std::exchange(it->second, std::move(outcome));
    }
  }
}

void bleed_theme_image_colour(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  const std::size_t count = std::size_t{width} * height;
  // A buffer too short for the stated size is left untouched.
  if (rgba.size() < count * 4) return;
  std::vector<bool> opaque(count);
  bool all = true;
  for (std::size_t i = 0; i < count; ++i) {
    // Any alpha above 0 counts as opaque here, even 1.
    opaque[i] = rgba[i * 4 + 3] != 0;
    all = all && opaque[i];
  }
  if (all) return;
  struct Fill {
    std::size_t index;
    std::uint8_t r, g, b;
  };
  std::vector<Fill> fills;
  // The second sweep also draws on the pixels filled by the first. In a row with one opaque pixel
  // followed by four transparent ones, the first sweep fills the nearest, the second the next, and
  // two stay as they were.
  for (int sweep = 0; sweep < 2; ++sweep) {
    fills.clear();
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::size_t i = std::size_t{y} * width + x;
        if (opaque[i]) continue;
        unsigned sum[3] = {0, 0, 0};
        unsigned n = 0;
        const auto look = [&](std::size_t j) {
          if (!opaque[j]) return;
          for (int c = 0; c < 3; ++c) sum[c] += rgba[j * 4 + c];
          ++n;
        };
        // Only the four direct neighbours count. The border tests also keep i - 1 from reaching
        // the last pixel of the previous row.
        if (x > 0) look(i - 1);
        if (x + 1 < width) look(i + 1);
        if (y > 0) look(i - width);
        if (y + 1 < height) look(i + width);
        if (n > 0) {
          // The mean is cut to a whole number: neighbours of 100 and 201 give 150.
          fills.push_back({i, static_cast<std::uint8_t>(sum[0] / n), static_cast<std::uint8_t>(sum[1] / n),
                           static_cast<std::uint8_t>(sum[2] / n)});
        }
      }
    }
    // Applied only after the whole picture has been scanned; filling at once would let colour run
    // on along the row within a single sweep.
    for (const Fill& f : fills) {
      rgba[f.index * 4] = f.r;
      rgba[f.index * 4 + 1] = f.g;
      rgba[f.index * 4 + 2] = f.b;
      // Marks the pixel as a source of colour for the next sweep; its alpha byte is not written.
      opaque[f.index] = true;
    }
    if (fills.empty()) break;
  }
}

ThemeImageSpawner detached_theme_image_spawner() {
  return [](std::function<void()> body) {
    return base::spawn_detached("brelvano-theme-image", std::move(body), base::kWorkerStackSize).has_value();
  };
}

void sync_theme_images(ThemeImageTextures& textures, const core::CanvasTheme& theme,
                       const std::optional<std::filesystem::path>& themes_folder,
                       const ThemeImageSpawner& spawn) {
  // A file used as both background and overlay is listed once, so it gets one loader and one
  // texture.
  std::vector<std::string> wanted;
  if (theme.backgroundImage) wanted.push_back(theme.backgroundImage->file);
  if (theme.overlay && std::find(wanted.begin(), wanted.end(), theme.overlay->file) == wanted.end()) {
    wanted.push_back(theme.overlay->file);
  }
  for (const std::string& name : textures.names()) {
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) textures.remove(name);
  }
  // This may remove a Loading entry too; its loader then finds nothing to fill.
  keep_wanted_theme_image_entries(wanted);
  for (const std::string& name : wanted) {
    // Asked before the cache, since an uploaded image no longer has an entry there and would
    // otherwise be loaded again.
    if (textures.has(name)) continue;
    if (!themes_folder) return;
    std::optional<ThemeImageSlot> ready;
    {
      auto& c = cache();
      std::lock_guard lock(c.mutex);
      auto it = c.entries.find(name);
      if (it != c.entries.end()) {
        // Loading has a loader at work and Failed is not retried, so both are passed over.
        if (it->second.state != ThemeImageSlot::State::Ready) continue;
        // Taken out under the lock, so that the bleeding and the upload can run without it.
        ready = std::move(it->second);
        c.entries.erase(it);
      } else {
        // Entered before the thread starts: a loader that finished first would find no entry and
        // drop its result, and the next sync would start another.
        c.entries.emplace(name, ThemeImageSlot::loading());
      }
    }
    if (ready) {
      const ThemeImagePixels& image = *ready->pixels;
      // The cached pixels are const and bleeding writes, so it works on a copy.
      std::vector<std::uint8_t> pixels = image.pixels;
      bleed_theme_image_colour(pixels, image.width, image.height);
      if (auto uploaded = textures.upload(name, image.width, image.height, pixels); !uploaded) {
        canvas_log()->warn("theme image {}: {}", name, uploaded.error().message());
        // Left absent, the next frame would decode it again, forever.
        (void)put_theme_image_cache_entry(name, ThemeImageSlot::failed());
      }
      continue;
    }
    // Folder and name are captured by value, because a detached loader can outlast this call and
    // its arguments.
    const std::filesystem::path folder = *themes_folder;
    // If no thread starts, the entry must leave Loading, or later syncs would go on waiting for a
    // loader that does not exist.
    if (!spawn([folder, name] { theme_image_loader_thread(folder, name); })) {
      (void)put_theme_image_cache_entry(name, ThemeImageSlot::failed());
    }
  }
}

}  // namespace brelvano::app
