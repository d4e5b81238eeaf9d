#include "brelvano/platform/icon_theme.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/gtk_fixture.hpp"

namespace brelvano::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path& data_home() {
  static const fs::path path = [] {
    char pattern[] = "/tmp/brelvano-theme-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return fs::path(made != nullptr ? made : "/tmp/brelvano-theme");
  }();
  return path;
}

void write_png(const fs::path& path, int side, std::array<guchar, 3> rgb) {
  fs::create_directories(path.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  gdk_pixbuf_fill(pixbuf, (guint32{rgb[0]} << 24) | (guint32{rgb[1]} << 16) | (guint32{rgb[2]} << 8) | 0xFF);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
}

std::array<std::uint8_t, 4> centre(const IconPixels& icon) {
  const std::uint8_t* p = icon.rgba.data() + (std::size_t{icon.height / 2} * icon.width + icon.width / 2) * 4;
  return {p[0], p[1], p[2], p[3]};
}

class ThemeIcons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before GTK first reads the data folders.
    ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    testing::ensure_gtk();
    // Owned by this thread as a running loop owns it, so that lookups posted from other
    // threads wait for it rather than run where they were posted.
    g_main_context_acquire(g_main_context_default());
    write_png(data_home() / "icons/hicolor/64x64/apps/brelvano-test-red.png", 64, {0xDD, 0x11, 0x22});
    write_png(data_home() / "blue.png", 96, {0x11, 0x22, 0xDD});
    std::ofstream(data_home() / "green.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'>"
           "<rect width='24' height='24' fill='#22cc44'/></svg>";
    std::ofstream(data_home() / "broken.png") << "\x89PNG\r\n\x1a\nnot really";
    // Larger than any icon file is read.
    std::ofstream big(data_home() / "huge.png", std::ios::binary);
    big.seekp(9 * 1024 * 1024);
    big.put('\0');
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(data_home(), ec);
  }
};

TEST_F(ThemeIcons, ANameFromTheThemeAPathAndAnSvgAtTheAskedSize) {
  const auto themed = lookup_theme_icon("brelvano-test-red", 64, 2s);
  ASSERT_TRUE(themed);
  EXPECT_EQ(themed->width, 64u);
  EXPECT_EQ(themed->height, 64u);
  EXPECT_EQ(centre(*themed), (std::array<std::uint8_t, 4>{0xDD, 0x11, 0x22, 0xFF}));

  const auto by_path = lookup_theme_icon((data_home() / "blue.png").string(), 32, 2s);
  ASSERT_TRUE(by_path);
  EXPECT_EQ(by_path->width, 32u) << "drawn at the size asked, not the file's";
  EXPECT_EQ(by_path->height, 32u);
  EXPECT_EQ(centre(*by_path), (std::array<std::uint8_t, 4>{0x11, 0x22, 0xDD, 0xFF}));

  const auto svg = lookup_theme_icon((data_home() / "green.svg").string(), 48, 2s);
  ASSERT_TRUE(svg) << "SVG icons through gdk-pixbuf";
  EXPECT_EQ(svg->width, 48u);
  EXPECT_EQ(svg->height, 48u);
  EXPECT_EQ(centre(*svg), (std::array<std::uint8_t, 4>{0x22, 0xCC, 0x44, 0xFF}));
  EXPECT_EQ(svg->rgba.size(), std::size_t{48} * 48 * 4);
}

TEST_F(ThemeIcons, SizesAreHeldBetweenSixteenAndFiveHundredTwelve) {
  const auto small = lookup_theme_icon((data_home() / "blue.png").string(), 1, 2s);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 16u);
  const auto large = lookup_theme_icon((data_home() / "blue.png").string(), 5000, 2s);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->width, 512u);
}

TEST_F(ThemeIcons, WhatIsNoIconGivesNone) {
  const std::string cases[] = {
      "",                                        // no name
      "brelvano-no-such-icon",                   // not in any theme
      (data_home() / "missing.png").string(),    // no such file
      data_home().string(),                      // a folder
      "/dev/zero",                               // not an ordinary file
      (data_home() / "huge.png").string(),       // too large to be an icon
      (data_home() / "broken.png").string(),     // not a picture
  };
  for (const auto& icon : cases) {
    EXPECT_FALSE(lookup_theme_icon(icon, 64, 2s)) << icon;
  }
}

TEST_F(ThemeIcons, FromAnotherThreadTheMainLoopAnswersOrTheWaitEnds) {
  std::optional<IconPixels> got;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    got = lookup_theme_icon("brelvano-test-red", 64, 20s);
    done = true;
  });
  EXPECT_TRUE(testing::pump_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(centre(*got), (std::array<std::uint8_t, 4>{0xDD, 0x11, 0x22, 0xFF}));

  // A main thread busy elsewhere: the caller gets none once its wait is over.
  std::optional<IconPixels> late;
  std::thread([&] { late = lookup_theme_icon("brelvano-test-red", 64, 200ms); }).join();
  EXPECT_FALSE(late);
  testing::pump_for(100ms);  // the posted lookup runs now and goes nowhere
}

}  // namespace
}  // namespace brelvano::platform
