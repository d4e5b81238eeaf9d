#include "brelvano/core/brand.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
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

}  // namespace
}  // namespace brelvano::core
