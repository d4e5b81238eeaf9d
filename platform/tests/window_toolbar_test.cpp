/*
 * Checks the toolbar's geometry, hit testing, pictures, texts and colours as plain values, without
 * a window. The tests share one fixed layout of 20 slots and address slots by index, so inserting
 * or moving a slot changes the expected positions and the indexes used further down. Symbols are
 * checked against the glyph lookup, and slot looks are computed from a style value that the test
 * edits between calls. The last test covers the small state machine that keeps a hover watch
 * running.
 */
#include "brelvano/platform/window_toolbar.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "brelvano/platform/symbol_glyphs.hpp"

namespace brelvano::platform {
namespace {

using Kind = ToolbarSlotKind;

TEST(WindowToolbarLayout, SlotsLieWhereTheRowPutsThem) {
  const ToolbarLayout& layout = layout_toolbar_slots();
  EXPECT_EQ(layout.width, 448.0f);
  EXPECT_EQ(layout.height, 30.0f);
  // Neighbours in a group are 2 apart, so tools of width 24 step by 26: 3, 29, 55. A separator has
  // 5 on either side: 107 + 24 + 5 = 136, then 136 + 1 + 5 = 142. The last slot ends at 421 + 24 =
  // 445, and a margin of 3 gives the width of 448. The loop runs over the layout's slots, so this
  // list needs an entry for each.
  const std::vector<float> xs = {3,   29,  55,  81,  107, 136, 142, 164, 186, 208,
                                 230, 252, 277, 283, 312, 318, 344, 389, 395, 421};
  for (std::size_t i = 0; i < layout.slots.size(); ++i) {
    const auto& slot = layout.slots[i];
    EXPECT_EQ(slot.x, xs[i]) << "slot " << i;
    if (slot.kind == Kind::Separator) {
      // Both kinds are centred in the height of 30: 7 + 16 + 7 for separators, 3 + 24 + 3 for the
      // others.
      EXPECT_EQ(slot.y, 7.0f);
      EXPECT_EQ(slot.height, 16.0f);
      EXPECT_EQ(slot.width, 1.0f);
    } else {
      EXPECT_EQ(slot.y, 3.0f);
      EXPECT_EQ(slot.height, 24.0f);
      const float width = slot.kind == Kind::Color ? 20.0f : slot.kind == Kind::BlurStyleSwitch ? 40.0f : 24.0f;
      EXPECT_EQ(slot.width, width) << "slot " << i;
    }
  }
}

TEST(WindowToolbarLayout, ClicksPickTheSlotWithinAPointOfItsEdges) {
  struct Case {
    float x, y;
    std::optional<Kind> kind;
    std::uint8_t value;
  };
  // Move spans 3 to 27 and Pen starts at 29, so 27.5 belongs to Move and 28.5 to Pen. At 134 the
  // last tool ended 3 points earlier, and separators take no clicks. The swatch at 230 is the
  // fifth colour, hence value 4 for x = 240.
  const std::vector<Case> cases = {
      {27.5f, 10.0f, Kind::Tool, 0},    // in the gap, within 1 of Move's right edge
      {28.5f, 10.0f, Kind::Tool, 1},    // Pen
      {134.0f, 10.0f, std::nullopt, 0}, // beside the first separator
      {100.0f, 31.0f, std::nullopt, 0}, // below the row
      {448.0f, 10.0f, std::nullopt, 0}, // past its right edge
      {-0.5f, 10.0f, std::nullopt, 0},
      {150.0f, 0.0f, Kind::Color, 0},   // a swatch anywhere in the height
      {240.0f, 29.9f, Kind::Color, 4},
      {290.0f, 15.0f, Kind::FadingSwitch, 0},
      {330.0f, 15.0f, Kind::Tool, 5},
      {360.0f, 15.0f, Kind::BlurStyleSwitch, 0},
      {400.0f, 15.0f, Kind::Undo, 0},
      {430.0f, 15.0f, Kind::Clear, 0},
  };
  for (const auto& c : cases) {
    const auto index = toolbar_slot_at(c.x, c.y);
    if (!c.kind) {
      EXPECT_FALSE(index) << c.x << "," << c.y;
      continue;
    }
    ASSERT_TRUE(index) << c.x << "," << c.y;
    const auto& slot = layout_toolbar_slots().slots[*index];
    EXPECT_EQ(slot.kind, *c.kind) << c.x;
    EXPECT_EQ(slot.value, c.value) << c.x;
  }
}

TEST(WindowToolbarLayout, EverySlotPictureHasADrawingAndTheSwitchesFollowTheState) {
  for (const auto& slot : layout_toolbar_slots().slots) {
    for (bool fading : {true, false}) {
      // Slots without a picture return nothing and are skipped. Both states are tried because the
      // fading switch changes its symbol with them.
      if (auto symbol = toolbar_slot_symbol(slot, fading)) {
        EXPECT_TRUE(has_symbol(*symbol)) << *symbol;
      }
    }
  }
  // Index 13 is the fading switch and 16 the blur switch, counting separators as slots.
  const auto& fading_slot = layout_toolbar_slots().slots[13];
  const auto& blur_slot = layout_toolbar_slots().slots[16];
  EXPECT_EQ(toolbar_slot_symbol(fading_slot, true), "timer");
  EXPECT_EQ(toolbar_slot_symbol(fading_slot, false), "pin.fill");
  EXPECT_EQ(toolbar_slot_tooltip(fading_slot, true, 0), "Fading: ink disappears a few seconds after you lift the pen");
  EXPECT_EQ(toolbar_slot_tooltip(fading_slot, false, 0), "Persistent: ink stays until you undo or clear it");
  EXPECT_EQ(toolbar_slot_tooltip(blur_slot, true, 0), "New regions are blurred (click for solid fill)");
  EXPECT_EQ(toolbar_slot_tooltip(blur_slot, true, 1), "New regions are solid (click for blur)");
  EXPECT_EQ(blur_switch_text(0), "Blur");
  EXPECT_EQ(blur_switch_text(1), "Solid");
  EXPECT_EQ(toolbar_slot_tooltip(layout_toolbar_slots().slots[0], true, 0), "Move: use the app normally (Esc)");
  // Slot 5 is the first separator, which has no tooltip.
  EXPECT_EQ(toolbar_slot_tooltip(layout_toolbar_slots().slots[5], true, 0), std::nullopt);
}

TEST(WindowToolbarStyle, ForegroundAndTheSelectedToolFollowColourAndArming) {
  const core::Rgba grey{0x8E, 0x8E, 0x93, 255};
  const core::Rgba yellow{0xFF, 0xD6, 0x0A, 255};
  EXPECT_EQ(readable_foreground(grey), (core::Rgba{255, 255, 255, 255}));
  EXPECT_EQ(readable_foreground(yellow), (core::Rgba{20, 21, 24, 255}));

  const auto& pen = layout_toolbar_slots().slots[1];
  // The fourth value is the selected tool, 1 for Pen and 0 for Move, and the last one is whether
  // the toolbar is armed. Selected but unarmed, Pen gets only an outline.
  ToolbarStyle style{grey, true, 0, 1, 0, false};
  const auto outlined = toolbar_slot_look(pen, style);
  EXPECT_FALSE(outlined.fill);
  EXPECT_EQ(outlined.border_width, 1.5f);
  EXPECT_EQ(outlined.border, (core::Rgba{255, 255, 255, 230}));
  EXPECT_EQ(outlined.tint, (core::Rgba{255, 255, 255, 255}));

  style.armed = true;
  const auto filled = toolbar_slot_look(pen, style);
  EXPECT_EQ(filled.fill, (core::Rgba{255, 255, 255, 255}));
  // Once filled with the foreground colour, the icon takes the toolbar's own grey, or it would
  // vanish into the fill.
  EXPECT_EQ(filled.tint, grey);

  const auto& move = layout_toolbar_slots().slots[0];
  style = ToolbarStyle{yellow, true, 0, 0, 0, false};
  EXPECT_EQ(toolbar_slot_look(move, style).fill, (core::Rgba{20, 21, 24, 255})) << "Move is filled unarmed too";
  // Pen is no longer selected, so it shows the dark foreground slightly see-through, at alpha 235.
  EXPECT_EQ(toolbar_slot_look(pen, style).tint, (core::Rgba{20, 21, 24, 235}));

  const auto& red = layout_toolbar_slots().slots[6];
  const auto& orange = layout_toolbar_slots().slots[7];
  // Red is the chosen colour and gets the thick ring; orange, not chosen, keeps a thin and fainter
  // one.
  EXPECT_EQ(toolbar_slot_look(red, style).border_width, 2.5f);
  EXPECT_EQ(toolbar_slot_look(orange, style).border_width, 1.0f);
  EXPECT_EQ(toolbar_slot_look(orange, style).border.a, 130);
}

TEST(WindowToolbarHoverWatch, RunsWhileThePointerStaysAndSweepsOnlyWhenNotCapturable) {
  ToolbarHoverWatch watch;
  EXPECT_TRUE(watch.enter());
  EXPECT_FALSE(watch.enter()) << "a second entry starts no second watch";
  auto run = watch.run(true, true);
  EXPECT_FALSE(run.sweep);
  EXPECT_TRUE(run.reschedule);
  EXPECT_TRUE(watch.run(true, false).sweep);
  watch.leave();
  run = watch.run(true, true);
  // After leave the next run asks for no further turn and ends with watching off, which is what
  // lets the later enter start a watch again.
  EXPECT_FALSE(run.reschedule);
  EXPECT_FALSE(watch.watching);
  EXPECT_TRUE(watch.enter());
}

}  // namespace
}  // namespace brelvano::platform
