#include "brelvano/core/brand.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <vector>

namespace brelvano::core {
namespace {

int alpha_at(const std::vector<std::uint8_t>& image, int row, int col) {
  return image[(static_cast<std::size_t>(row) * kTrayIconSide + static_cast<std::size_t>(col)) * 4 +
               3];
}

std::vector<int> alpha_row(const std::vector<std::uint8_t>& image, int row) {
  std::vector<int> out;
  for (int col = 0; col < kTrayIconSide; ++col) {
    out.push_back(alpha_at(image, row, col));
  }
  return out;
}

// WCAG's relative luminance of a grey sRGB byte, and the contrast ratio of two of them.
double luminance(double byte) {
  const double c = byte / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double contrast(double a, double b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How the icon reads on a grey panel `background`: composited as a panel draws it, the pixels
// that stand out (at least 3:1 against the panel) must fence in the whole mark, so that a walk
// from the icon's edge through pixels that do not stand out reaches no pixel the drawing fully
// covers. The worst contrast along that fence is given back, or 0 when the walk gets in.
double fenced_contrast(const std::vector<std::uint8_t>& icon, int background) {
  const auto template_form = render_tray_icon();
  const int n = kTrayIconSide;
  std::vector<double> ratio(static_cast<std::size_t>(n) * n);
  for (std::size_t p = 0; p < ratio.size(); ++p) {
    const double a = icon[p * 4 + 3] / 255.0;
    const double grey = icon[p * 4] * a + background * (1.0 - a);  // the icons here are grey
    ratio[p] = contrast(std::round(grey), background);
  }
  std::vector<bool> reached(ratio.size(), false);
  std::deque<int> open;
  for (int i = 0; i < n; ++i) {
    for (int p : {i, (n - 1) * n + i, i * n, i * n + n - 1}) {
      if (!reached[p] && ratio[p] < 3.0) {
        reached[p] = true;
        open.push_back(p);
      }
    }
  }
  double fence = 1e9;
  while (!open.empty()) {
    const int p = open.front();
    open.pop_front();
    // Full coverage: 255 in the left panel, 158 in the right one.
    if (template_form[static_cast<std::size_t>(p) * 4 + 3] >= 158) return 0.0;
    const int row = p / n;
    const int col = p % n;
    for (const auto& [dr, dc] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
      const int r = row + dr;
      const int c = col + dc;
      if (r < 0 || c < 0 || r >= n || c >= n) continue;
      const int q = r * n + c;
      if (reached[q]) continue;
      if (ratio[q] >= 3.0) {
        fence = std::min(fence, ratio[q]);
        continue;
      }
      reached[q] = true;
      open.push_back(q);
    }
  }
  return fence;
}

TEST(BrandMarkOutline, EndsOfBothShapesAndTheMirror) {
  const auto full = brand_mark_outline(MarkShape::Full, false);
  ASSERT_EQ(full.size(), kMarkOutlinePoints);
  EXPECT_EQ(full[0], (MarkPoint{3.0f, 2.0f}));
  EXPECT_EQ(full[1], (MarkPoint{10.5f, 2.0f}));
  EXPECT_EQ(full[25], (MarkPoint{3.0f, 22.0f}));
  EXPECT_NEAR(full[13].x, 8.7f, 1e-5f);
  EXPECT_NEAR(full[13].y, 12.4125f, 1e-5f);

  const auto mirrored = brand_mark_outline(MarkShape::Full, true);
  ASSERT_EQ(mirrored.size(), kMarkOutlinePoints);
  EXPECT_EQ(mirrored[0], (MarkPoint{21.0f, 22.0f}));
  EXPECT_EQ(mirrored[24], (MarkPoint{13.5f, 2.0f}));
  EXPECT_EQ(mirrored[25], (MarkPoint{21.0f, 2.0f}));
  for (std::size_t i = 0; i < kMarkOutlinePoints; ++i) {
    EXPECT_EQ(mirrored[i].x, 24.0f - full[25 - i].x);
    EXPECT_EQ(mirrored[i].y, full[25 - i].y);
  }

  const auto inset = brand_mark_outline(MarkShape::Inset, false);
  ASSERT_EQ(inset.size(), kMarkOutlinePoints);
  EXPECT_EQ(inset[0], (MarkPoint{5.5f, 5.0f}));
  EXPECT_EQ(inset[1], (MarkPoint{11.0f, 5.0f}));
  EXPECT_EQ(inset[25], (MarkPoint{5.5f, 19.0f}));
}

TEST(RenderTrayIcon, BytesMatchTheGoldenRows) {
  const auto image = render_tray_icon();
  ASSERT_EQ(image.size(), 5184u);
  int non_zero = 0;
  for (std::size_t i = 0; i < image.size(); i += 4) {
    EXPECT_EQ(image[i], 0);
    EXPECT_EQ(image[i + 1], 0);
    EXPECT_EQ(image[i + 2], 0);
    non_zero += image[i + 3] != 0 ? 1 : 0;
  }
  EXPECT_EQ(non_zero, 524);

  const std::vector<int> empty(kTrayIconSide, 0);
  for (int row : {0, 1, 2, 33, 34, 35}) {
    EXPECT_EQ(alpha_row(image, row), empty) << "row " << row;
  }

  std::vector<int> row3(kTrayIconSide, 0);
  row3[4] = 128;
  std::fill(row3.begin() + 5, row3.begin() + 15, 255);
  row3[15] = 191;
  row3[20] = 119;
  std::fill(row3.begin() + 21, row3.begin() + 31, 158);
  row3[31] = 79;
  EXPECT_EQ(alpha_row(image, 3), row3);

  EXPECT_EQ(alpha_at(image, 20, 12), 80);
  EXPECT_EQ(alpha_at(image, 20, 23), 49);
  for (int col = 5; col <= 11; ++col) {
    EXPECT_EQ(alpha_at(image, 20, col), 255) << "col " << col;
  }
  for (int col = 24; col <= 30; ++col) {
    EXPECT_EQ(alpha_at(image, 20, col), 158) << "col " << col;
  }

  EXPECT_EQ(alpha_at(image, 32, 4), 80);
  EXPECT_EQ(alpha_at(image, 32, 5), 16);
  EXPECT_EQ(alpha_at(image, 32, 30), 10);
  EXPECT_EQ(alpha_at(image, 32, 31), 49);
}

TEST(PanelTrayIcon, TheMarkStandsOutAtLeastThreeToOneOnDarkAndLightPanels) {
  const auto icon = render_panel_tray_icon();
  ASSERT_EQ(icon.size(), kTrayIconBytes);
  // Black through mid grey to white; 0x35 is a common dark panel's colour.
  for (const int background : {0x00, 0x20, 0x35, 0x50, 0x80, 0xB0, 0xDA, 0xF0, 0xFF}) {
    EXPECT_GE(fenced_contrast(icon, background), 3.0) << "on grey " << background;
  }
  // The template form alone, black, disappears into a dark panel.
  EXPECT_EQ(fenced_contrast(render_tray_icon(), 0x35), 0.0);
  EXPECT_GE(fenced_contrast(render_tray_icon(), 0xF0), 3.0);
}

TEST(PanelTrayIcon, IsTheTemplatesDrawingLightInsideADarkOutline) {
  const auto icon = render_panel_tray_icon();
  const auto template_form = render_tray_icon();
  int outline = 0;
  for (std::size_t p = 0; p < icon.size(); p += 4) {
    EXPECT_EQ(icon[p], icon[p + 1]);
    EXPECT_EQ(icon[p], icon[p + 2]);
    if (template_form[p + 3] == 255) {
      EXPECT_EQ(icon[p], 255) << "the left panel is white, pixel " << p / 4;
      EXPECT_EQ(icon[p + 3], 255);
    } else if (template_form[p + 3] == 158) {
      EXPECT_EQ(icon[p], 200) << "the right panel is light grey, pixel " << p / 4;
      EXPECT_EQ(icon[p + 3], 255);
    } else if (template_form[p + 3] == 0 && icon[p + 3] == 255) {
      EXPECT_EQ(icon[p], 24) << "pixel " << p / 4;
      ++outline;
    }
  }
  EXPECT_GT(outline, 100) << "a dark outline around the panels";
  // The outline stays close to the mark: the icon's border and the gap low between the
  // panels are clear.
  for (int i = 0; i < kTrayIconSide; ++i) {
    for (const auto& [row, col] : {std::pair{0, i}, {kTrayIconSide - 1, i}, {i, 0}, {i, kTrayIconSide - 1}}) {
      EXPECT_EQ(icon[(static_cast<std::size_t>(row) * kTrayIconSide + col) * 4 + 3], 0) << row << "," << col;
    }
  }
  EXPECT_EQ(icon[(static_cast<std::size_t>(30) * kTrayIconSide + 18) * 4 + 3], 0);
}

}  // namespace
}  // namespace brelvano::core
