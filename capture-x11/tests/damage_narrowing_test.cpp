/*
 * Checks that narrow_damage cuts reported damage down to the pixels that really differ between two
 * grabs. Each test changes chosen pixels in a copy of a patterned picture and hands both over as a
 * pair. Small cases compare exact boxes; a larger picture checks only the number of boxes and that
 * no change is lost.
 */
#include "damage_narrowing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace brelvano::capture_x11 {
namespace {

using capture::FrameRect;

// Two pictures of width × height, `stride` bytes a row, equal until changed.
struct Pictures {
  std::uint32_t width, height, stride;
  std::vector<std::uint8_t> before, now;
  Pictures(std::uint32_t w, std::uint32_t h, std::uint32_t s)
      : width(w), height(h), stride(s), before(std::size_t{s} * h), now(std::size_t{s} * h) {
    // Neighbouring bytes differ, so the pictures are not one flat colour.
    for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::uint8_t>(i * 7 + 3);
    now = before;
  }
  // One byte of the new grab's pixel (x, y) differs.
  void change(std::uint32_t x, std::uint32_t y, std::uint32_t channel = 1) {
    // The flipped bit makes the byte differ whatever it held, but a second change of the same byte
    // would undo the first.
    now[std::size_t{y} * stride + std::size_t{x} * 4 + channel] ^= 0x40;
  }
  // Hands out pointers into both vectors, so the pair is valid only while this object lives and
  // neither vector is resized.
  FramePair pair() const { return {before.data(), now.data(), width, height, stride}; }
};

struct Pixel {
  std::uint32_t x, y;
};

TEST(NarrowDamage, ShrinksEachRectangleToTheBandsOfPixelsThatDiffer) {
  struct Case {
    const char* what;
    std::uint32_t stride;  // of a 10 × 10 picture
    std::vector<Pixel> changed;
    std::vector<FrameRect> damage;
    std::vector<FrameRect> expected;
  };
  // Rows decide the split. Changes in rows 1, 2, 6 and 7 give two boxes, as rows 3 to 5 are equal;
  // (0, 3) and (9, 4) are far apart in columns but share one box 10 wide.
  const Case cases[] = {
      {"an area repainted the same is dropped", 40, {}, {{0, 0, 10, 10}}, {}},
      {"one changed pixel is one 1 × 1 box", 40, {{3, 2}}, {{0, 0, 10, 10}}, {{3, 2, 1, 1}}},
      {"its alpha alone counts", 40, {{3, 2}}, {{0, 0, 10, 10}}, {{3, 2, 1, 1}}},
      {"two clusters apart in rows are two boxes", 40, {{1, 1}, {2, 2}, {6, 6}, {5, 7}}, {{0, 0, 10, 10}},
       {{1, 1, 2, 2}, {5, 6, 2, 2}}},
      {"rows next to each other make one band", 40, {{0, 3}, {9, 4}}, {{0, 0, 10, 10}}, {{0, 3, 10, 2}}},
      {"changes at the corners", 40, {{0, 0}, {9, 9}}, {{0, 0, 10, 10}}, {{0, 0, 1, 1}, {9, 9, 1, 1}}},
      {"at the edges of a rectangle inside the picture", 40, {{2, 3}, {6, 3}, {4, 5}}, {{2, 3, 5, 3}},
       {{2, 3, 5, 1}, {4, 5, 1, 1}}},
      {"a change outside the damage is not looked for", 40, {{8, 8}}, {{0, 0, 4, 4}}, {}},
      {"each rectangle on its own", 40, {{1, 1}, {8, 8}}, {{0, 0, 4, 4}, {6, 6, 4, 4}, {0, 5, 3, 3}},
       {{1, 1, 1, 1}, {8, 8, 1, 1}}},
      {"a rectangle past the picture is cut to it", 40, {{9, 9}}, {{8, 8, 100, 100}}, {{9, 9, 1, 1}}},
      {"rows padded past the width", 56, {{9, 0}, {0, 9}}, {{0, 0, 10, 10}}, {{9, 0, 1, 1}, {0, 9, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pictures p(10, 10, c.stride);
    // The case is recognised by its text, so rewording it would change channel 1 instead of the
    // alpha.
    for (const Pixel& px : c.changed) p.change(px.x, px.y, std::string_view(c.what).starts_with("its alpha") ? 3 : 1);
    // Byte 40 is the first after ten pixels. With a stride of 40 it would be the next row's first
    // pixel, hence the condition.
    if (c.stride > 40) {
      // The padding differs too, and is no pixel.
      for (std::uint32_t y = 0; y < 10; ++y) p.now[std::size_t{y} * c.stride + 40] ^= 0xff;
    }
    EXPECT_EQ(narrow_damage(c.damage, p.pair()), c.expected);
  }
}

// A picture whose every other row differs: few boxes, which hold every differing pixel.
TEST(NarrowDamage, KeepsFewBoxesThatStillCoverEveryChange) {
  Pictures p(64, 200, 64 * 4);
  std::vector<Pixel> changed;
  // An equal row between every two changed ones would give 100 separate boxes if none were merged.
  for (std::uint32_t y = 0; y < 200; y += 2) changed.push_back({(y * 13) % 64, y});
  for (const Pixel& px : changed) p.change(px.x, px.y);
  for (const std::vector<FrameRect>& damage :
       {std::vector<FrameRect>{{0, 0, 64, 200}}, std::vector<FrameRect>{{0, 0, 64, 100}, {0, 100, 64, 100}},
        std::vector<FrameRect>(40, FrameRect{0, 0, 64, 200})}) {
    const auto boxes = narrow_damage(damage, p.pair());
    EXPECT_LE(boxes.size(), std::max<std::size_t>(damage.size(), capture::kMaxFrameDamageRects));
    // Merging must not go further than needed: two rectangles may not end up as one box.
    EXPECT_GE(boxes.size(), std::min<std::size_t>(damage.size(), capture::kMaxFrameDamageRects));
    for (const Pixel& px : changed) {
      EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const FrameRect& r) {
        return px.x >= r.x && px.x < r.x + r.width && px.y >= r.y && px.y < r.y + r.height;
      })) << px.x << ", " << px.y;
    }
  }
}

}  // namespace
}  // namespace brelvano::capture_x11
