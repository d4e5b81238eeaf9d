/*
 * Covers a canvas theme from its built-in presets through writing and reading JSON to validation.
 * Reading and validating are separate steps: the reader settles shape, types and colour syntax,
 * and validation then checks the angle, the image names and the number ranges, so a theme can be
 * read well and still be refused. The reader takes objects as well as arrays in field order, and
 * both forms are tested, along with which error is reported when several apply. Expected messages
 * are compared word for word, so rewording one means changing it here too.
 */
#include "brelvano/core/theme.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "brelvano/core/json.hpp"
#include "brelvano/core/json_write.hpp"
#include "json_text.hpp"

namespace brelvano::core {
namespace {

// 64 lower-case hexadecimal digits, the length and alphabet that validation wants before ".png".
// The failing name cases are built by changing this one slightly.
const std::string kImage(64, 'a');
const std::string kImageName = kImage + ".png";

// The braces are left out so that a test can append members before closing the object. An appended
// member with a name already present here replaces it, which is how several tests put in one bad
// value.
constexpr const char* kRequired =
    R"("id": "t", "name": "T", "background": {"kind": "solid", "color": "#000"},
       "cornerRadius": 4, "shadow": true,
       "frameInsets": {"top": 1, "right": 2, "bottom": 3, "left": 4}, "accent": "#fff")";

TEST(ThemePresets, FiveInOrderAllValid) {
  auto presets = theme_presets();
  ASSERT_EQ(presets.size(), 5u);
  const char* ids[] = {"meet-green", "graphite", "paper", "midnight", "studio-gradient"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(presets[i].id, ids[i]);
    EXPECT_TRUE(validate_canvas_theme(presets[i]).has_value()) << ids[i];
    // Each operand is an optional tested for presence, so one failure means that some preset has
    // gained a fill, an image or an overlay.
    EXPECT_FALSE(presets[i].cellFill || presets[i].backgroundImage || presets[i].overlay);
    // The first preset has a title bar and the others must not have one.
    EXPECT_EQ(i == 0, presets[i].titleBar.has_value());
  }
  EXPECT_EQ(presets[4].name, "Forest");
  EXPECT_EQ(std::get<LinearGradientBackground>(presets[3].background).angleDeg, 180.0f);
  EXPECT_EQ(std::get<LinearGradientBackground>(presets[4].background).angleDeg, 135.0f);
  EXPECT_EQ(color_to_hex(std::get<LinearGradientBackground>(presets[4].background).from),
            "#0b3d27");
  const CanvasTheme meet = default_canvas_theme();
  EXPECT_EQ(meet, presets[0]);
  EXPECT_EQ(meet.titleBar->text, "Currently Sharing");
  EXPECT_EQ(meet.titleBar->height, 56.0f);
  // The top inset equals the title bar height of 56 checked just above.
  EXPECT_EQ(meet.frameInsets, (Insets{56.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(color_to_hex(std::get<SolidBackground>(meet.background).color), "#1e8e5a");
  // A further call has to give equal presets in the same order.
  EXPECT_EQ(theme_presets(), presets);
}

TEST(CanvasThemeJson, PresetWrittenForm) {
  JsonWriter w(JsonLayout::Compact);
  write_canvas_theme(w, default_canvas_theme());
  // Comparing the whole text fixes the member order, the ".0" on whole floats, the lower-case
  // colours and the null written for an unset option.
  EXPECT_EQ(
      w.str(),
      R"({"id":"meet-green","name":"Meet Green","background":{"kind":"solid","color":"#1e8e5a"},)"
      R"("cornerRadius":8.0,"shadow":false,"frameInsets":{"top":56.0,"right":0.0,"bottom":0.0,"left":0.0},)"
      R"("titleBar":{"height":56.0,"text":"Currently Sharing","trafficLights":true,"liveIndicator":true,"textColor":"#ffffff"},)"
      R"("accent":"#5ad1e6","cellFill":null,"backgroundImage":null,"overlay":null})");
}

TEST(CanvasThemeJson, RequiredMembersOnlyAndRoundTrip) {
  auto theme = read_canvas_theme(parse(std::string("{") + kRequired + "}"));
  ASSERT_TRUE(theme.has_value()) << theme.error().message;
  EXPECT_FALSE(theme->titleBar || theme->cellFill || theme->backgroundImage || theme->overlay);
  JsonWriter w;
  write_canvas_theme(w, *theme);
  // Goes through text and back, so the writer and reader must agree on each member they share.
  auto again = read_canvas_theme(parse(w.str()));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *theme);
  // Unset options are written as null, not left out. The search text has no space after the colon,
  // so it also depends on the writer's default layout.
  EXPECT_NE(w.str().find(R"("titleBar":null)"), std::string::npos);
  EXPECT_NE(w.str().find(R"("overlay":null)"), std::string::npos);
  for (const auto& preset : theme_presets()) {
    auto back = read_canvas_theme(canvas_theme_to_json(preset));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, preset);
  }
}

TEST(CanvasThemeJson, BackgroundForms) {
  // The colour comes before the kind, so the reader can't rely on the tag being first. Each digit
  // of the short form is doubled and a missing alpha becomes 255, giving 255, 255, 255, 255.
  auto last = read_background(parse(R"({"color": "#FFF", "kind": "solid"})"));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(std::get<SolidBackground>(*last).color, (Rgba{255, 255, 255, 255}));
  JsonWriter w;
  write_background(w, *last);
  EXPECT_EQ(w.str(), R"({"kind":"solid","color":"#ffffff"})");
  // Members that belong to the other variant are ignored, even when their type would be wrong
  // there.
  auto extra =
      read_background(parse(R"({"kind": "solid", "color": "#000", "from": 1, "angleDeg": "x"})"));
  EXPECT_TRUE(extra.has_value());
  // In array form the tag comes first and the variant's fields follow in order.
  auto arr = read_background(parse(R"(["linearGradient", "#000", "#fff", 90])"));
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(std::get<LinearGradientBackground>(*arr).angleDeg, 90.0f);
  // An empty array counts as a missing tag, but once the tag is known a wrong number of elements
  // is a length error. Colour faults split as well: a number is a type error, while "#12" is a
  // string with an invalid value.
  struct Case {
    const char* json;
    JsonReadErrorKind kind;
  } cases[] = {
      {R"({"kind": "Solid", "color": "#000"})", JsonReadErrorKind::UnknownVariant},
      {R"({"kind": "radial"})", JsonReadErrorKind::UnknownVariant},
      {R"({"color": "#000"})", JsonReadErrorKind::MissingMember},
      {R"({"kind": 3})", JsonReadErrorKind::Type},
      {R"({"kind": "linearGradient", "from": "#000", "to": "#fff"})",
       JsonReadErrorKind::MissingMember},
      {"[]", JsonReadErrorKind::MissingMember},
      {R"(["solid"])", JsonReadErrorKind::Length},
      {R"(["solid", "#000", "#fff"])", JsonReadErrorKind::Length},
      {R"(["linearGradient", "#000", "#fff"])", JsonReadErrorKind::Length},
      {R"({"kind": "solid", "color": 1})", JsonReadErrorKind::Type},
      {R"({"kind": "solid", "color": "#12"})", JsonReadErrorKind::InvalidValue},
  };
  for (const auto& c : cases) {
    auto r = read_background(parse(c.json));
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().kind, c.kind) << c.json << ": " << r.error().message;
  }
  // The colour is missing here too, yet the unknown kind is reported, because the fields to expect
  // depend on it.
  EXPECT_EQ(read_background(parse(R"({"kind": "Solid"})")).error().message,
            "unknown variant \"Solid\", expected `solid` or `linearGradient`");
}

TEST(CanvasThemeJson, ImagesAndEnumerations) {
  auto image = read_background_image(parse(R"({"file": "x"})"));
  ASSERT_TRUE(image.has_value());
  // With the file alone, the fit falls back to Cover and the dim to 0.
  EXPECT_EQ(image->fit, ImageFit::Cover);
  EXPECT_EQ(image->dim, 0.0f);
  auto overlay = read_overlay(parse(R"({"file": "x"})"));
  ASSERT_TRUE(overlay.has_value());
  EXPECT_EQ(overlay->placement, OverlayPlacement::AboveWindows);
  EXPECT_EQ(overlay->opacity, 1.0f);
  // An enumeration value may also be written as an object with one member whose value is null.
  EXPECT_EQ(read_background_image(parse(R"({"file": "x", "fit": {"contain": null}})"))->fit,
            ImageFit::Contain);
  EXPECT_FALSE(read_background_image(parse(R"({"file": "x", "fit": "Cover"})")).has_value());
  EXPECT_EQ(read_overlay(parse(R"(["x", "behindWindows", 0.5])"))->opacity, 0.5f);
  // Trailing overlay fields may be left out of the array, so it takes one to three elements: none
  // lacks the file and four is too long.
  EXPECT_TRUE(read_overlay(parse(R"(["x"])")).has_value());
  EXPECT_FALSE(read_overlay(parse(R"([])")).has_value());
  EXPECT_FALSE(read_overlay(parse(R"(["x", "aboveWindows", 1, 2])")).has_value());
  EXPECT_FALSE(
      read_title_bar(
          parse(R"({"height": 1, "text": "", "trafficLights": true, "textColor": "#fff"})"))
          .has_value());
  // The title bar has no such defaults: every member must be given, and the message names the
  // absent one.
  EXPECT_EQ(read_title_bar(
                parse(R"({"height": 1, "text": "", "trafficLights": true, "textColor": "#fff"})"))
                .error()
                .message,
            "missing field `liveIndicator`");
  // Four elements are given where the array form needs five.
  EXPECT_EQ(read_title_bar(parse(R"([1, "", true, true])")).error().kind,
            JsonReadErrorKind::Length);
}

TEST(CanvasThemeJson, ArrayForm) {
  // The values follow the member order of the object form, with null for the title bar and the
  // cell fill. Only the last two, background image and overlay, may be left off, so nine to eleven
  // elements are accepted, while eight and twelve are length errors.
  const std::string nine =
      R"("t", "T", ["solid", "#000"], 4, true, [1, 2, 3, 4], null, "#fff", null)";
  auto t9 = read_canvas_theme(parse("[" + nine + "]"));
  ASSERT_TRUE(t9.has_value()) << t9.error().message;
  EXPECT_FALSE(t9->backgroundImage.has_value());
  auto t11 = read_canvas_theme(parse("[" + nine + R"(, {"file": "f"}, ["o", "behindWindows"]])"));
  ASSERT_TRUE(t11.has_value());
  EXPECT_EQ(t11->overlay->placement, OverlayPlacement::BehindWindows);
  auto t8 = read_canvas_theme(
      parse(R"(["t", "T", ["solid", "#000"], 4, true, [1, 2, 3, 4], null, "#fff"])"));
  ASSERT_FALSE(t8.has_value());
  EXPECT_EQ(t8.error().kind, JsonReadErrorKind::Length);
  auto t12 = read_canvas_theme(parse("[" + nine + ", null, null, 1]"));
  ASSERT_FALSE(t12.has_value());
  EXPECT_EQ(t12.error().kind, JsonReadErrorKind::Length);
}

TEST(CanvasThemeJson, ErrorPrecedence) {
  // The first two rows have two faults each. Both lack the accent, but the missing name or the
  // missing colour inside the background comes earlier in field order and is reported. An empty
  // message means that the read must fail, whatever the text.
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"id": "t", "background": {"kind": "solid", "color": "#000"}, "cornerRadius": 1,
          "shadow": true, "frameInsets": [0, 0, 0, 0]})",
       "missing field `name`"},
      {R"({"id": "t", "name": "n", "background": {"kind": "solid"}, "cornerRadius": 1,
          "shadow": true, "frameInsets": [0, 0, 0, 0]})",
       "missing field `color`"},
      {std::string("{") + kRequired + R"(, "cornerRadius": "8"})", ""},
      {std::string("{") + kRequired + R"(, "cellFill": 0})",
       "invalid type: integer `0`, expected a string"},
      {std::string("{") + kRequired + R"(, "accent": "#ff", "zz": 1})",
       R"(invalid colour "#ff": expected #rgb, #rrggbb or #rrggbbaa)"},
  };
  for (const auto& c : cases) {
    auto r = read_canvas_theme(parse(c.json));
    ASSERT_FALSE(r.has_value()) << c.json;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.json;
    }
  }
  // "shadow" 1 is a type error; "cellFill" null is no fill.
  auto shadow = read_canvas_theme(parse(std::string("{") + kRequired + R"(, "shadow": 1})"));
  // (the later duplicate wins, so shadow is 1 here)
  ASSERT_FALSE(shadow.has_value());
  EXPECT_EQ(shadow.error().kind, JsonReadErrorKind::Type);
  auto fill = read_canvas_theme(
      parse(std::string("{") + kRequired + R"(, "cellFill": null, "Other": [1]})"));
  ASSERT_TRUE(fill.has_value());
  // An explicit null leaves the option unset, and the unknown member "Other" does no harm.
  EXPECT_FALSE(fill->cellFill.has_value());
}

TEST(ValidateCanvasTheme, ChecksAndTexts) {
  // Starts each case from a fresh default theme, which is itself valid, so that an error can come
  // only from the change applied.
  auto with = [](auto change) {
    CanvasTheme t = default_canvas_theme();
    change(t);
    return validate_canvas_theme(t);
  };
  // Returns a function that applies the change later, when the theme exists. The value is captured
  // by copy because the parameter is gone by then.
  auto gradient = [](float angle) {
    return [angle](CanvasTheme& t) { t.background = LinearGradientBackground{{}, {}, angle}; };
  };
  auto dim = [](float d) {
    return [d](CanvasTheme& t) {
      t.backgroundImage = BackgroundImage{kImageName, ImageFit::Cover, d};
    };
  };
  auto opacity = [](float o) {
    return [o](CanvasTheme& t) {
      t.overlay = Overlay{kImageName, OverlayPlacement::AboveWindows, o};
    };
  };
  auto image = [](std::string file) {
    return [file](CanvasTheme& t) {
      t.backgroundImage = BackgroundImage{file, ImageFit::Fill, 0.0f};
    };
  };
  const float inf = std::numeric_limits<float>::infinity();

  // Angles are not limited to one turn; being finite is enough.
  EXPECT_TRUE(with(gradient(720.0f)).has_value());
  EXPECT_TRUE(with(gradient(-45.0f)).has_value());
  EXPECT_TRUE(with(dim(0.9f)).has_value());
  // Negative zero compares equal to zero, so a check of the sign bit would wrongly refuse it.
  EXPECT_TRUE(with(dim(-0.0f)).has_value());
  EXPECT_TRUE(with(opacity(0.0f)).has_value());
  EXPECT_TRUE(with(opacity(1.0f)).has_value());
  EXPECT_TRUE(with(opacity(-0.0f)).has_value());
  EXPECT_TRUE(with(image(kImageName)).has_value());

  // Validation runs while the table is being built, so the loop below only compares finished
  // results. NaN needs its own row because it compares false with both limits, and a check written
  // as "below 0 or above 0.9" would let it pass.
  struct Case {
    std::expected<void, ThemeError> result;
    std::string message;
  } cases[] = {
      {with(gradient(inf)), "the gradient angle must be a finite number"},
      {with(gradient(std::nanf(""))), "the gradient angle must be a finite number"},
      {with(dim(0.95f)), "backgroundImage.dim must be within 0..=0.9, got 0.95"},
      {with(dim(1.0f)), "backgroundImage.dim must be within 0..=0.9, got 1"},
      {with(dim(inf)), "backgroundImage.dim must be within 0..=0.9, got inf"},
      {with(dim(std::nanf(""))), "backgroundImage.dim must be within 0..=0.9, got NaN"},
      {with(opacity(1.5f)), "overlay.opacity must be within 0..=1, got 1.5"},
      {with(opacity(-0.1f)), "overlay.opacity must be within 0..=1, got -0.1"},
      {with(image("")), R"(theme image names are <sha256>.png, got "")"},
      {with(image(std::string(63, 'a') + "A.png")),
       "theme image names are <sha256>.png, got \"" + std::string(63, 'a') + "A.png\""},
      {with(image(kImage + ".PNG")),
       "theme image names are <sha256>.png, got \"" + kImage + ".PNG\""},
      {with(image(std::string(63, 'a') + ".png")),
       "theme image names are <sha256>.png, got \"" + std::string(63, 'a') + ".png\""},
      {with(image(std::string(65, 'a') + ".png")),
       "theme image names are <sha256>.png, got \"" + std::string(65, 'a') + ".png\""},
      {with(image("../" + kImageName)),
       "theme image names are <sha256>.png, got \"../" + kImageName + "\""},
      // Order: angle, background name, dim, overlay name, opacity.
      {with([&](CanvasTheme& t) {
         gradient(inf)(t);
         image("x")(t);
       }),
       "the gradient angle must be a finite number"},
      {with([&](CanvasTheme& t) {
         t.backgroundImage = BackgroundImage{"x", ImageFit::Cover, 5.0f};
       }),
       R"(theme image names are <sha256>.png, got "x")"},
      {with([&](CanvasTheme& t) {
         image(kImageName)(t);
         t.overlay = Overlay{"o", OverlayPlacement::AboveWindows, 9.0f};
       }),
       R"(theme image names are <sha256>.png, got "o")"},
  };
  for (const auto& c : cases) {
    // Stops before error() is called on a result that holds none.
    ASSERT_FALSE(c.result.has_value()) << c.message;
    EXPECT_EQ(c.result.error().message(), c.message);
  }
}

TEST(ValidateCanvasTheme, AngleFromTooLargeNumberIsInfinite) {
  // The second background replaces the one in kRequired. 1e39 is above the largest float, about
  // 3.4e38, so it turns into infinity. The reader accepts that, and validation is the step that
  // refuses it.
  std::string json =
      std::string("{") + kRequired +
      R"(, "background": {"kind": "linearGradient", "from": "#000", "to": "#fff", "angleDeg": 1e39}})";
  auto theme = read_canvas_theme(parse(json));
  ASSERT_TRUE(theme.has_value());
  EXPECT_EQ(validate_canvas_theme(*theme).error().kind, ThemeError::Kind::GradientAngle);
}

}  // namespace
}  // namespace brelvano::core
