// Studio on a desktop without a compositing manager: X keeps no copy of what another window
// covers, so the part of Studio that an xterm moved over and away uncovers must be painted
// again by the program, from the page.

#include <gtest/gtest.h>

#include <string>

#include "program/desktop.hpp"

namespace brelvano::app {
namespace {

using namespace testing;

class StudioRepaintProgram : public OnOpenbox {};

// A block of one colour that the page itself paints, at a known place in Studio's window.
constexpr int kBlockX = 400, kBlockY = 260, kBlockW = 320, kBlockH = 200;
constexpr Grab::Rgb kMagenta{255, 0, 255};

// Whether the grab shows `colour` over the block, on a grid of points inside it.
bool shows_block(const Grab& grab, Grab::Rgb colour) {
  for (int y = kBlockY + 8; y < kBlockY + kBlockH - 8; y += 16) {
    for (int x = kBlockX + 8; x < kBlockX + kBlockW - 8; x += 16) {
      if (static_cast<std::uint32_t>(x) >= grab.width || static_cast<std::uint32_t>(y) >= grab.height) return false;
      if (!near_colour(grab.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), colour, 3)) return false;
    }
  }
  return true;
}

TEST_F(StudioRepaintProgram, WhatAnotherWindowUncoversShowsThePageAgain) {
  DrivenProgram program({});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto studio = find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio);
  move_window(*studio, 0, 0);
  ASSERT_EQ(program.studio().run("const b = document.createElement('div');"
                                 "b.style.cssText = 'position:fixed;z-index:2147483647;left:" +
                                 std::to_string(kBlockX) + "px;top:" + std::to_string(kBlockY) +
                                 "px;width:" + std::to_string(kBlockW) + "px;height:" + std::to_string(kBlockH) +
                                 "px;background:#ff00ff';"
                                 "document.body.appendChild(b); done('added');"),
            "added");
  std::optional<Grab> grab;
  ASSERT_TRUE(eventually([&] { return (grab = grab_window(*studio)) && shows_block(*grab, kMagenta); }))
      << "the page's block in Studio";
  const auto inside = geometry_of(*studio);
  ASSERT_TRUE(inside);

  // An xterm over the block, then moved away as a person drags it.
  Xterm xterm("green", "brelvano-studio-cover", inside->x + kBlockX - 40, inside->y + kBlockY - 40);
  ASSERT_TRUE(xterm.ok());
  const int cx = inside->x + kBlockX + kBlockW / 2;
  const int cy = inside->y + kBlockY + kBlockH / 2;
  ASSERT_TRUE(eventually([&] {
    const auto area = geometry_of(xterm.window());
    return area && area->x <= cx && cx < area->x + area->w && area->y <= cy && cy < area->y + area->h;
  })) << "the xterm covers the block";
  move_window(xterm.window(), 1500, 830);
  EXPECT_TRUE(eventually([&] { return (grab = grab_window(*studio)) && shows_block(*grab, kMagenta); }, 15s))
      << "the uncovered block shows the page again";
}

}  // namespace
}  // namespace brelvano::app
