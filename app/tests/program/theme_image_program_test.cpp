// A theme background picture as a person adds it: a large JPEG sent from Studio's page
// through the bridge's raw-bytes path, named in the canvas theme, then seen by a meeting
// app in the Presenter (ffmpeg x11grab); and the sweep at the next start, after a restart.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <string>

#include "program/driven_program.hpp"

namespace brelvano::app {
namespace {

constexpr std::uint32_t kThemeWidth = 1280;
constexpr std::uint32_t kThemeHeight = 720;

// The picture's two halves, drawn by the page; dimmed by 0.2 on the canvas, which blends
// in linear light (its target is sRGB), so each channel is 0.8 of its linear value.
constexpr testing::Grab::Rgb kLeft{240, 200, 40};
constexpr testing::Grab::Rgb kRight{40, 120, 240};
int dim_channel(int v) {
  const double c = v / 255.0;
  const double linear = (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)) * 0.8;
  const double back = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<int>(back * 255.0 + 0.5);
}
testing::Grab::Rgb dimmed(testing::Grab::Rgb c) { return {dim_channel(c.r), dim_channel(c.g), dim_channel(c.b)}; }

// A point of the canvas at least `margin` away from every cell (and so from its frame and
// shadow), in the given half; none when the cells leave no such point.
std::optional<std::pair<std::uint32_t, std::uint32_t>> background_point(const nlohmann::json& state, bool left,
                                                                        double margin) {
  for (std::uint32_t y = 40; y + 40 < kThemeHeight; y += 20) {
    for (std::uint32_t x = left ? 8 : kThemeWidth / 2 + 40; x < (left ? kThemeWidth / 2 - 40 : kThemeWidth - 8); x += 8) {
      bool clear = true;
      for (const auto& p : state.value("placements", nlohmann::json::array())) {
        const auto& r = p["rect"];
        const double rx = r["x"].get<double>(), ry = r["y"].get<double>();
        const double rw = r["w"].get<double>(), rh = r["h"].get<double>();
        if (x + margin > rx && x < rx + rw + margin && y + margin > ry && y < ry + rh + margin) clear = false;
      }
      if (clear) return std::pair{x, y};
    }
  }
  return std::nullopt;
}

TEST(ThemeImageProgram, AnImportedJpegIsTheDimmedBackgroundAndTheNextStartSweepsWhatNoThemeUses) {
  if (std::system("command -v WebKitWebDriver >/dev/null && command -v ffmpeg >/dev/null") != 0) {
    GTEST_SKIP() << "needs WebKitWebDriver and ffmpeg (scripts/deps.sh)";
  }
  testing::ProgramOptions options;
  options.settings = {{"outputResolution", "720p"}, {"drawCursor", false}, {"badgeEnabled", false}};
  options.test_capture = true;
  testing::DrivenProgram program(std::move(options));
  ASSERT_EQ(program.failure(), "");

  ASSERT_TRUE(program.go_live("[9000002]").starts_with("ok ")) << program.log();
  const auto xid = program.presenter({kThemeWidth, kThemeHeight});
  ASSERT_TRUE(xid) << "no Brelvano Presenter of 1280x720 inside\n" << program.log();

  // 4000 x 3000 drawn by the page and encoded there as JPEG, then posted as the raw body.
  const auto imported = program.studio().run(R"(
    const c = document.createElement('canvas');
    c.width = 4000; c.height = 3000;
    const g = c.getContext('2d');
    g.fillStyle = 'rgb(240,200,40)'; g.fillRect(0, 0, 2000, 3000);
    g.fillStyle = 'rgb(40,120,240)'; g.fillRect(2000, 0, 2000, 3000);
    c.toBlob(async (blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      try {
        const answer = await window.__BRELVANO_IPC__.invoke('import_theme_image', bytes,
                                                            {headers: {'Brelvano-Image-Kind': 'background'}});
        done({jpeg: bytes[0] === 0xFF && bytes[1] === 0xD8, size: bytes.length, answer});
      } catch (e) { done({error: e}); }
    }, 'image/jpeg', 0.95);)");
  ASSERT_TRUE(imported.contains("answer")) << imported.dump() << "\n" << program.log();
  EXPECT_TRUE(imported.value("jpeg", false));
  const auto& answer = imported["answer"];
  EXPECT_EQ(answer.value("width", 0), 4000);
  EXPECT_EQ(answer.value("height", 0), 3000);
  EXPECT_EQ(answer.value("hasAlpha", true), false);
  EXPECT_TRUE(answer.value("preview", "").starts_with("data:image/png;base64,"));
  const std::string file = answer.value("file", "");
  const auto themes = program.folder() / "config" / "com.tivrelund.brelvano" / "themes";
  ASSERT_TRUE(std::filesystem::is_regular_file(themes / file)) << file;

  auto settings = program.call("get_settings");
  settings["canvasTheme"]["backgroundImage"] = {{"file", file}, {"fit", "cover"}, {"dim", 0.2}};
  const auto applied = program.reply("set_settings", {{"settings", settings}});
  ASSERT_TRUE(applied.value("ok", false)) << applied.dump();

  // Cover keeps the halves left and right on the 16:9 canvas; around the cell the
  // picture shows at 0.8 of its colour.
  const auto state = program.session_state();
  const auto left = background_point(state, true, 40);
  const auto right = background_point(state, false, 40);
  ASSERT_TRUE(left && right) << state.dump();
  std::optional<testing::Grab> grab;
  const bool shown = testing::eventually([&] {
    grab = testing::grab_window(*xid);
    return grab && testing::near_colour(grab->at(left->first, left->second), dimmed(kLeft), 12) &&
           testing::near_colour(grab->at(right->first, right->second), dimmed(kRight), 12);
  });
  ASSERT_TRUE(grab) << "ffmpeg could not grab the Presenter";
  const auto seen_left = grab->at(left->first, left->second);
  const auto seen_right = grab->at(right->first, right->second);
  EXPECT_TRUE(shown) << "left " << seen_left.r << "," << seen_left.g << "," << seen_left.b << " right " << seen_right.r
                     << "," << seen_right.g << "," << seen_right.b << "\n"
                     << program.log();

  // Files older than ten minutes: one the theme names, one nobody names, and the leftover of
  // an interrupted import. The next start sweeps the last two.
  const std::string unused = std::string(64, 'e') + ".png";
  const std::string leftover = file + ".tmp";
  std::ofstream(themes / unused) << "old";
  std::ofstream(themes / leftover) << "old";
  const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  for (const auto& name : {file, unused, leftover}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (themes / name).c_str(), old, 0), 0) << name;
  }
  EXPECT_EQ(program.invoke("restart_app"), "ok null");
  EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists(themes / unused); }))
      << "the unreferenced image is still there\n" << program.log();
  EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists(themes / leftover); }));
  EXPECT_TRUE(program.wait_log("themes: removed 2 unused image(s)")) << program.log();
  EXPECT_TRUE(std::filesystem::is_regular_file(themes / file)) << "the theme's own image went";

  // The restarted program is the driver's no longer: it is ended by its pid.
  const auto proc = std::filesystem::path("/proc") / std::to_string(program.pid());
  kill(program.pid(), SIGTERM);
  EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists(proc / "exe"); }));
}

}  // namespace
}  // namespace brelvano::app
