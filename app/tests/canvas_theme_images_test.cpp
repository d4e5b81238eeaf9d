/*
 * Drives the theme image cache, the PNG decoder, the size and colour helpers and the name check
 * without a GPU or real threads. A cache test writes a PNG into a temporary folder, calls
 * sync_theme_images once per pretend frame, then looks at what the fake texture store and the
 * cache hold. With the inline spawner a load takes two frames: the first decodes into the cache,
 * the second uploads the pixels and empties the entry. The cache is reached through free functions
 * and outlives a single test, so the fixture clears the names the tests share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "../runtime/canvas/theme_image_import.hpp"
#include "../runtime/canvas/theme_images.hpp"
#include "support/log_capture.hpp"
#include "support/png_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app {
namespace {

// A PNG of the given kind: every byte of every row the same value.
std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height, int color_type, int depth,
                                    std::uint8_t value = 200, bool with_trns = false) {
  return testing::make_png({.width = width,
                            .height = height,
                            .color_type = color_type,
                            .depth = depth,
                            .trns = with_trns,
                            .fill = [value](std::uint32_t, std::vector<std::uint8_t>& row) {
                              std::ranges::fill(row, value);
                            }});
}

// Both names have the form the name check accepts, 64 lower-case hex digits and ".png". They are
// not digests of the bytes written under them, and the loader tests do not need them to be.
const std::string kName = std::string(64, 'a') + ".png";
const std::string kOther = std::string(64, 'b') + ".png";

// The stream is closed when this returns, so a loader started afterwards reads the whole file. An
// existing file of that name is replaced.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Keeps sizes by name in place of real textures. The pixels of just the latest accepted upload are
// kept, which is enough for tests that load a single image.
class FakeTextures final : public ThemeImageTextures {
 public:
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> images;
  std::vector<std::uint8_t> last_pixels;
  // The longest side accepted, inclusive. A test lowers it to have a well-formed image refused.
  std::uint32_t limit = 16384;
  int uploads = 0;
  std::vector<std::string> names() const override {
    std::vector<std::string> out;
    for (const auto& [n, s] : images) out.push_back(n);
    return out;
  }
  bool has(const std::string& name) const override { return images.contains(name); }
  void remove(const std::string& name) override { images.erase(name); }
  compositor::Result<> upload(const std::string& name, std::uint32_t w, std::uint32_t h,
                              std::span<const std::uint8_t> rgba) override {
    // Counted before the checks, so a refused upload shows up too; the test for refusals relies on
    // this to see that there was no second attempt.
    ++uploads;
    // The product is taken in size_t so that large sides cannot wrap in 32 bits. A 40x30 image
    // must bring 40 * 30 * 4 = 4800 bytes.
    if (w == 0 || h == 0 || w > limit || h > limit || rgba.size() != std::size_t{w} * h * 4) {
      return std::unexpected(compositor::CompositorError::unsupported_frame_data());
    }
    images[name] = {w, h};
    last_pixels.assign(rgba.begin(), rgba.end());
    return {};
  }
};

// An absent name leaves that part of the theme unset. Fit, placement and the numbers are fixed
// because the tests vary just the image names.
core::CanvasTheme theme_with(std::optional<std::string> background, std::optional<std::string> overlay) {
  core::CanvasTheme theme;
  if (background) theme.backgroundImage = core::BackgroundImage{*background, core::ImageFit::Cover, 0.0f};
  if (overlay) theme.overlay = core::Overlay{*overlay, core::OverlayPlacement::AboveWindows, 1.0f};
  return theme;
}

// Runs loaders inline, counting them.
struct InlineSpawner {
  int started = 0;
  // The returned function points back to this object, which must outlive it. The body has finished
  // by the time true is returned, so the loader's result is already in the cache when
  // sync_theme_images goes on.
  ThemeImageSpawner get() {
    return [this](std::function<void()> body) {
      ++started;
      body();
      return true;
    };
  }
};

class ThemeImageCacheTest : public ::testing::Test {
 protected:
  // An entry left behind, a failed one above all, would keep a later test from starting its own
  // loader for the same name.
  void TearDown() override {
    (void)take_theme_image_cache_entry(kName);
    (void)take_theme_image_cache_entry(kOther);
  }
  testing::TempFolder folder;
};

// The first frame's loader finds no file and leaves a Failed entry. The four frames after it meet
// that entry, so they neither start a loader nor log.
TEST_F(ThemeImageCacheTest, AMissingFileWarnsOnceAndStartsNoSecondLoader) {
  testing::LogCapture logs;
  FakeTextures textures;
  InlineSpawner spawner;
  const auto theme = theme_with(kName, std::nullopt);
  for (int frame = 0; frame < 5; ++frame) sync_theme_images(textures, theme, folder.path(), spawner.get());
  EXPECT_EQ(spawner.started, 1);
  EXPECT_EQ(logs.matching("themes: cannot load " + kName + ": ").size(), 1u);
  EXPECT_EQ(theme_image_cache_state(kName), ThemeImageSlot::State::Failed);
  EXPECT_TRUE(textures.images.empty());
}

// The first sync sees the name twice, but the entry made for the background already stands when
// the overlay is looked at. The same holds for the texture in the second sync, hence one upload.
TEST_F(ThemeImageCacheTest, BackgroundAndOverlayOfOneNameShareOneLoader) {
  write_file(folder.path() / kName, png_bytes(40, 30, PNG_COLOR_TYPE_RGB, 8));
  FakeTextures textures;
  InlineSpawner spawner;
  const auto theme = theme_with(kName, kName);
  sync_theme_images(textures, theme, folder.path(), spawner.get());
  sync_theme_images(textures, theme, folder.path(), spawner.get());
  EXPECT_EQ(spawner.started, 1);
  EXPECT_EQ(textures.uploads, 1);
  EXPECT_EQ(textures.images[kName], (std::pair<std::uint32_t, std::uint32_t>{40, 30}));
  EXPECT_FALSE(theme_image_cache_state(kName).has_value());  // the upload took it
}

TEST_F(ThemeImageCacheTest, ALargeImageArrivesReducedToCoverTheLargestCanvas) {
  write_file(folder.path() / kName, png_bytes(5120, 2880, PNG_COLOR_TYPE_RGB_ALPHA, 8));
  FakeTextures textures;
  InlineSpawner spawner;
  const auto theme = theme_with(kName, std::nullopt);
  sync_theme_images(textures, theme, folder.path(), spawner.get());
  sync_theme_images(textures, theme, folder.path(), spawner.get());
  ASSERT_TRUE(textures.images.contains(kName));
  // 5120x2880 is halved on both sides, which gives exactly 2560x1440.
  EXPECT_EQ(textures.images[kName], (std::pair<std::uint32_t, std::uint32_t>{2560, 1440}));
  EXPECT_EQ(textures.last_pixels.size(), 2560u * 1440u * 4u);
  EXPECT_EQ(textures.last_pixels[0], 200);  // a flat image stays flat
}

// Frame one decodes the file, frame two offers 64x64 to a store that takes 32 and is refused.
// Frames three and four find the entry Failed and leave it alone; without that state the file
// would be decoded again and again.
TEST_F(ThemeImageCacheTest, ARefusedUploadBecomesFailedAndIsNotDecodedAgain) {
  write_file(folder.path() / kName, png_bytes(64, 64, PNG_COLOR_TYPE_RGB, 8));
  testing::LogCapture logs;
  FakeTextures textures;
  textures.limit = 32;
  InlineSpawner spawner;
  const auto theme = theme_with(kName, std::nullopt);
  for (int frame = 0; frame < 4; ++frame) sync_theme_images(textures, theme, folder.path(), spawner.get());
  EXPECT_EQ(spawner.started, 1);
  EXPECT_EQ(textures.uploads, 1);
  EXPECT_EQ(logs.matching("theme image " + kName + ": unsupported frame data").size(), 1u);
  EXPECT_EQ(theme_image_cache_state(kName), ThemeImageSlot::State::Failed);
}

TEST_F(ThemeImageCacheTest, LeavingTheThemeDropsTexturesAndEntriesAndComingBackLoadsAgain) {
  write_file(folder.path() / kName, png_bytes(8, 8, PNG_COLOR_TYPE_RGB, 8));
  FakeTextures textures;
  InlineSpawner spawner;
  sync_theme_images(textures, theme_with(kName, std::nullopt), folder.path(), spawner.get());
  sync_theme_images(textures, theme_with(kName, std::nullopt), folder.path(), spawner.get());
  ASSERT_TRUE(textures.has(kName));
  (void)put_theme_image_cache_entry(kOther, ThemeImageSlot::failed());
  // A theme with no images must clear both kinds of leftovers: the texture of kName and the entry
  // of kOther, which never had a texture.
  sync_theme_images(textures, theme_with(std::nullopt, std::nullopt), folder.path(), spawner.get());
  EXPECT_TRUE(textures.images.empty());
  EXPECT_FALSE(theme_image_cache_state(kOther).has_value());
  // Neither texture nor entry is left for kName, so this counts as a first load and starts the
  // second loader.
  sync_theme_images(textures, theme_with(kName, std::nullopt), folder.path(), spawner.get());
  EXPECT_EQ(spawner.started, 2);
}

TEST_F(ThemeImageCacheTest, AResultWhoseEntryWasRemovedMeanwhileIsDropped) {
  write_file(folder.path() / kName, png_bytes(8, 8, PNG_COLOR_TYPE_RGB, 8));
  (void)put_theme_image_cache_entry(kName, ThemeImageSlot::loading());
  (void)take_theme_image_cache_entry(kName);  // the theme changed while loading
  // Called directly on the test's thread. The loader may store its result just where its entry
  // still waits; otherwise pixels no theme asks for would stay in the cache.
  theme_image_loader_thread(folder.path(), kName);
  EXPECT_FALSE(theme_image_cache_state(kName).has_value());
}

TEST_F(ThemeImageCacheTest, ALoaderThatCannotStartMarksTheNameFailed) {
  FakeTextures textures;
  // The body is dropped without running, so the Failed state comes from the spawner's false and
  // not from the file that is missing here.
  sync_theme_images(textures, theme_with(kName, std::nullopt), folder.path(),
                    [](std::function<void()>) { return false; });
  EXPECT_EQ(theme_image_cache_state(kName), ThemeImageSlot::State::Failed);
}

// Importing must clear a Failed entry, or the image would stay missing although its file now
// exists. The name comes from the import and is not one TearDown knows, so the test takes the
// entry out itself at the end.
TEST_F(ThemeImageCacheTest, ImportingANameWhoseLoadFailedLetsTheNextFrameLoadIt) {
  const auto bytes = png_bytes(12, 10, PNG_COLOR_TYPE_RGB, 8);
  // The name the import will give, learnt in a folder of its own.
  testing::TempFolder scratch;
  const std::string name = import_theme_image_bytes(bytes, scratch.path(), ThemeImageKind::Background).value().file;
  FakeTextures textures;
  InlineSpawner spawner;
  const auto theme = theme_with(name, std::nullopt);
  // The file is in the scratch folder and not in this one, so the first frame fails and the other
  // two start nothing.
  for (int frame = 0; frame < 3; ++frame) sync_theme_images(textures, theme, folder.path(), spawner.get());
  ASSERT_EQ(theme_image_cache_state(name), ThemeImageSlot::State::Failed);
  ASSERT_EQ(spawner.started, 1);

  ASSERT_TRUE(import_theme_image_bytes(bytes, folder.path(), ThemeImageKind::Background).has_value());
  EXPECT_FALSE(theme_image_cache_state(name).has_value());
  sync_theme_images(textures, theme, folder.path(), spawner.get());  // starts the loader
  sync_theme_images(textures, theme, folder.path(), spawner.get());  // uploads its pixels
  EXPECT_EQ(spawner.started, 2);
  EXPECT_EQ(textures.images[name], (std::pair<std::uint32_t, std::uint32_t>{12, 10}));
  (void)take_theme_image_cache_entry(name);
}

TEST(ThemeImageSizeTest, TheLoaderReducesOnlyWhatIsLargerThanTheCover) {
  struct Case {
    std::uint32_t w, h, rw, rh;
  };
  // The scale is the larger of 2560/w and 1440/h, and applies when it is below 1. For 8192x2000
  // that is max(0.3125, 0.72) = 0.72, so 8192 becomes 5898.24, cut to 5898. For 3000x1000 it is
  // 1.44, so the image is left as it is although it is wider than 2560. An empty image still gives
  // 1x1.
  const Case cases[] = {{5120, 2880, 2560, 1440}, {8192, 8192, 2560, 2560}, {8192, 2000, 5898, 1440},
                        {1000, 500, 1000, 500},   {3000, 1000, 3000, 1000}, {1920, 1080, 1920, 1080},
                        {0, 0, 1, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(theme_image_reduced_size(c.w, c.h), (std::pair{c.rw, c.rh})) << c.w << "x" << c.h;
  }
}

TEST(ThemeImageDecodeTest, EveryKindOfPngBecomesRgba8) {
  struct Case {
    const char* name;
    int type, depth;
    bool trns;
    std::uint8_t r, a;
  };
  // The fill byte 200 has its top bit set, so the first 1-bit pixel is white, 255. At 16 bits the
  // sample is 200 in both bytes and reduces to 200. The palette rows use index 0, whose red is 10
  // and whose alpha is 0 once tRNS is present.
  const Case cases[] = {
      {"grey", PNG_COLOR_TYPE_GRAY, 8, false, 200, 255},
      {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, false, 255, 255},
      {"grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 200, 200},
      {"16-bit rgb", PNG_COLOR_TYPE_RGB, 16, false, 200, 255},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, false, 10, 255},
      {"palette with tRNS", PNG_COLOR_TYPE_PALETTE, 8, true, 10, 0},
  };
  for (const auto& c : cases) {
    const auto bytes = png_bytes(3, 2, c.type, c.depth, c.type == PNG_COLOR_TYPE_PALETTE ? 0 : 200, c.trns);
    auto image = decode_png_rgba(bytes);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error().text();
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    // 24 bytes exactly: the rows follow each other without padding.
    ASSERT_EQ(image->pixels.size(), 3u * 2u * 4u);
    EXPECT_EQ(image->pixels[0], c.r) << c.name;
    EXPECT_EQ(image->pixels[3], c.a) << c.name;
  }
}

TEST(ThemeImageDecodeTest, LimitsAndBadInput) {
  // One pixel too wide but a single row high, so the limit is on the side and not on the area.
  EXPECT_EQ(decode_png_rgba(png_bytes(8193, 1, PNG_COLOR_TYPE_GRAY, 8)).error().kind,
            ThemeImageError::Kind::TooManyPixels);
  const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(decode_png_rgba(text).error().kind, ThemeImageError::Kind::Unreadable);
  auto truncated = png_bytes(16, 16, PNG_COLOR_TYPE_RGB, 8);
  // Half the file still has a valid start. The decoder must report an error and not hand back a
  // partly filled image.
  truncated.resize(truncated.size() / 2);
  const auto cut = decode_png_rgba(truncated);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, ThemeImageError::Kind::Unreadable);
  const ThemeImageError too_many{ThemeImageError::Kind::TooManyPixels, {}};
  EXPECT_EQ(too_many.text(), "That image is larger than 8192 pixels on a side.");
}

// Pixel n starts at byte 4n, so bytes 4, 8 and 12 are the reds of pixels 1, 2 and 3. Each sweep
// carries colour one pixel further, and there are two.
TEST(ThemeImageBleedTest, ColourSpreadsTwoPixelsIntoTransparencyAndAlphaStays) {
  // One row: opaque red, then four transparent black pixels.
  std::vector<std::uint8_t> row = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bleed_theme_image_colour(row, 5, 1);
  EXPECT_EQ(row[4], 255);   // next to red: red
  EXPECT_EQ(row[7], 0);     // alpha kept
  EXPECT_EQ(row[8], 255);   // two away: red after the second sweep
  EXPECT_EQ(row[12], 0);    // three away: unchanged
  std::vector<std::uint8_t> opaque = {1, 2, 3, 255, 4, 5, 6, 255};
  const auto before = opaque;
  // Neighbours of different colours, both opaque: there is nothing to fill, so not a byte may
  // change.
  bleed_theme_image_colour(opaque, 2, 1);
  EXPECT_EQ(opaque, before);
}

TEST(ThemeImageNameTest, OnlyLowerCaseDigestsWithPng) {
  EXPECT_TRUE(core::is_theme_image_name(kName));
  EXPECT_FALSE(core::is_theme_image_name(std::string(64, 'A') + ".png"));
  EXPECT_FALSE(core::is_theme_image_name(std::string(64, 'a')));
  // 3 + 61 + 4 characters is the same length as a valid name, so the characters themselves must be
  // checked for this path to be refused.
  EXPECT_FALSE(core::is_theme_image_name("../" + std::string(61, 'a') + ".png"));
}

}  // namespace
}  // namespace brelvano::app
