// Studio sends freeform rectangles in canvas pixels and reads them back in the session state:
// what it sent is what it reads, whatever frame the theme draws around the layout area.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brelvano/core/layout.hpp"
#include "brelvano/core/theme.hpp"
#include "command_test_support.hpp"

namespace brelvano::app {
namespace {

using testing::call;

// Sets a freeform rectangle through the set_freeform_rect command, reads it back through
// get_session_state and compares the four numbers. The main test crosses three themes with three
// output heights, building a new host for each pair, and derives its rectangles from the layout
// area of that host's own settings. Settings and session must be filled in before the commands
// run, since the session needs a source and the freeform layout.
struct ThemeCase {
  const char* name;
  core::CanvasTheme theme;
};

std::vector<ThemeCase> themes() {
  const auto presets = core::theme_presets();
  core::CanvasTheme framed = presets.at(1);
  // Four different insets, so that mixing up two sides would change the result; the title bar is
  // removed so that only the insets shape the area.
  framed.frameInsets = {40.0f, 24.0f, 64.0f, 32.0f};
  framed.titleBar.reset();
  core::CanvasTheme plain = presets.at(1);
  plain.frameInsets = {};
  plain.titleBar.reset();
  // Without a title bar in this preset the first case would still run but no longer cover what its
  // name says.
  EXPECT_TRUE(presets.at(0).titleBar.has_value());
  return {{"with a title bar", presets.at(0)}, {"inset on every side", framed}, {"no frame", plain}};
}

TEST(FreeformRoundTrip, WhatStudioSendsIsWhatItReadsBack) {
  for (const ThemeCase& theme : themes()) {
    for (const auto resolution :
         {core::OutputResolution::P720, core::OutputResolution::P1080, core::OutputResolution::P1440}) {
      const core::CanvasSize size = core::canvas_size(resolution);
      testing::FakeDispatchHost host;
      host.state = testing::make_state(size.width, size.height);
      {
        std::unique_lock lock(host.state->settings->lock);
        host.state->settings->value.outputResolution = resolution;
        host.state->settings->value.canvasTheme = theme.theme;
      }
      testing::put_session(*host.state, core::SessionStatus::Live, 1);
      std::uint32_t id = 0;
      {
        std::lock_guard lock(host.state->session->lock);
        host.state->session->value.layout = core::LayoutKind::Freeform;
        id = host.state->session->value.sources.at(0).id;
      }
      // A copy taken under the shared lock, so the area is computed from the settings the host
      // holds and no lock is kept while the commands run.
      core::Settings settings;
      {
        std::shared_lock lock(host.state->settings->lock);
        settings = host.state->settings->value;
      }
      const core::Rect a = core::layout_frame(size.width, size.height, core::layout_settings(settings)).area;
      const struct {
        const char* name;
        core::Rect rect;
      } rects[] = {
          {"inside", {a.x + 0.25f * a.w, a.y + 200.0f * a.h / 720.0f, 0.4f * a.w, 300.0f * a.h / 720.0f}},
          {"the whole area", a},
          {"top left corner", {a.x, a.y, 0.3f * a.w, 0.2f * a.h}},
          {"bottom right corner", {a.x + 0.7f * a.w, a.y + 0.8f * a.h, 0.3f * a.w, 0.2f * a.h}},
          {"left edge, full height", {a.x, a.y, 0.1f * a.w, a.h}},
      };
      // The rectangles go to the same source on the same host one after another, so each set has
      // to replace the one before it.
      for (const auto& r : rects) {
        const std::string where = std::string(theme.name) + ", " + std::to_string(size.height) + "p, " + r.name;
        const nlohmann::json args = {{"source", id},
                                     {"rect", {{"x", r.rect.x}, {"y", r.rect.y}, {"w", r.rect.w}, {"h", r.rect.h}}}};
        const auto set = call(host, "set_freeform_rect", args);
        ASSERT_TRUE(set.ok) << where << ": " << set.text;
        const auto got = call(host, "get_session_state", "{}");
        ASSERT_TRUE(got.ok) << where;
        const auto freeform = nlohmann::json::parse(got.text).at("freeform");
        // One entry even after the fifth rectangle: a set that appended instead of replacing would
        // fail here on the second pass.
        ASSERT_EQ(freeform.size(), 1u) << where;
        const auto& rect = freeform[0].at("rect");
        // The values pass from float through JSON to double, so a thousandth of a pixel is allowed
        // for rounding.
        EXPECT_NEAR(rect.at("x").get<double>(), r.rect.x, 1e-3) << where;
        EXPECT_NEAR(rect.at("y").get<double>(), r.rect.y, 1e-3) << where;
        EXPECT_NEAR(rect.at("w").get<double>(), r.rect.w, 1e-3) << where;
        EXPECT_NEAR(rect.at("h").get<double>(), r.rect.h, 1e-3) << where;
      }
    }
  }
}

// The example from the field: 720p, the default theme, y 200 and h 300 come back as sent.
TEST(FreeformRoundTrip, TheDefaultThemeAt720pKeepsTheRectangleStudioSent) {
  // No theme or resolution is set here, so the settings stay as make_state leaves them.
  testing::FakeDispatchHost host;
  host.state = testing::make_state(1280, 720);
  testing::put_session(*host.state, core::SessionStatus::Live, 1);
  {
    std::lock_guard lock(host.state->session->lock);
    host.state->session->value.layout = core::LayoutKind::Freeform;
  }
  const auto id = testing::session_of(*host.state).sources.at(0).id;
  ASSERT_TRUE(call(host, "set_freeform_rect",
                   nlohmann::json{{"source", id}, {"rect", {{"x", 100}, {"y", 200}, {"w", 400}, {"h", 300}}}})
                  .ok);
  // The rectangle was sent as JSON integers; reading with get<double> accepts a reply in either
  // integer or floating form.
  const auto rect = nlohmann::json::parse(call(host, "get_session_state", "{}").text).at("freeform")[0].at("rect");
  EXPECT_NEAR(rect.at("x").get<double>(), 100.0, 1e-3);
  EXPECT_NEAR(rect.at("y").get<double>(), 200.0, 1e-3);
  EXPECT_NEAR(rect.at("w").get<double>(), 400.0, 1e-3);
  EXPECT_NEAR(rect.at("h").get<double>(), 300.0, 1e-3);
}

}  // namespace
}  // namespace brelvano::app
