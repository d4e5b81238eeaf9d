/*
 * Supplies the built-in canvas themes, checks a theme's values, and converts themes to and from
 * JSON. Reading is layered: read_canvas_theme registers each member with a RecordReader and hands
 * nested values to the smaller readers, whose errors come back through std::expected. Validation
 * is a separate step that read_canvas_theme does not perform, so a theme read from JSON has to be
 * passed to validate_canvas_theme to have its image names and ranges checked. The readers for
 * backgrounds, insets, title bars and images can also be called directly.
 */
#include "brelvano/core/theme.hpp"

#include <fmt/format.h>

#include <cmath>

#include "brelvano/core/json_read.hpp"
#include "brelvano/core/json_write.hpp"
#include "brelvano/core/message_forms.hpp"

namespace brelvano::core {

namespace {

// The order matters: read_background uses the position of the matched name, with 0 for the solid
// form and the other for the gradient.
constexpr std::array<std::string_view, 2> kBackgroundKinds{"solid", "linearGradient"};

// Text that does not parse turns into a value-initialised Rgba without any error, so a typing
// mistake in a preset shows up only as a wrong colour.
Rgba hex(std::string_view text) { return parse_color(text).value_or(Rgba{}); }

// Sets just the fields that the simple presets vary. The rest, such as titleBar, frameInsets and
// overlay, keep the defaults of CanvasTheme, and meet_green fills in two of them afterwards.
CanvasTheme plain_preset(std::string id, std::string name, Background background, float corner,
                         bool shadow, std::string_view accent) {
  CanvasTheme t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.background = background;
  t.cornerRadius = corner;
  t.shadow = shadow;
  t.accent = hex(accent);
  return t;
}

CanvasTheme meet_green() {
  CanvasTheme meet = plain_preset("meet-green", "Meet Green", SolidBackground{hex("#1e8e5a")}, 8.0f,
                                  false, "#5ad1e6");
  // The top inset and the title bar height are both 56, so a change to one normally calls for the
  // same change to the other.
  meet.frameInsets = Insets{56.0f, 0.0f, 0.0f, 0.0f};
  meet.titleBar = TitleBar{56.0f, "Currently Sharing", true, true, hex("#ffffff")};
  return meet;
}

}  // namespace

// Builds a fresh vector on each call, so callers may alter the result freely. The first entry
// equals default_canvas_theme, as both come from meet_green.
std::vector<CanvasTheme> theme_presets() {
  std::vector<CanvasTheme> presets;
  // Matches the five presets pushed below; raise it when adding one to avoid a reallocation.
  presets.reserve(5);
  presets.push_back(meet_green());
  presets.push_back(plain_preset("graphite", "Graphite", SolidBackground{hex("#2b2d31")}, 12.0f,
                                 true, "#8ab4f8"));
  presets.push_back(
      plain_preset("paper", "Paper", SolidBackground{hex("#f4f1ea")}, 8.0f, true, "#d97706"));
  presets.push_back(plain_preset("midnight", "Midnight",
                                 LinearGradientBackground{hex("#0f172a"), hex("#1e1b4b"), 180.0f},
                                 12.0f, true, "#818cf8"));
  presets.push_back(plain_preset("studio-gradient", "Forest",
                                 LinearGradientBackground{hex("#0b3d27"), hex("#1a7a4e"), 135.0f},
                                 12.0f, true, "#a7f3d0"));
  return presets;
}

CanvasTheme default_canvas_theme() { return meet_green(); }

// Which field carries the detail depends on kind: file for a bad image name, value for the two
// range errors, and neither for the gradient angle.
std::string ThemeError::message() const {
  switch (kind) {
    case Kind::BadImageName:
      return fmt::format("theme image names are <sha256>.png, got {}", quoted_literal(file));
    case Kind::BackgroundImageDim:
      return fmt::format("backgroundImage.dim must be within 0..=0.9, got {}",
                         format_f32_plain(value));
    case Kind::OverlayOpacity:
      return fmt::format("overlay.opacity must be within 0..=1, got {}", format_f32_plain(value));
    case Kind::GradientAngle:
      return "the gradient angle must be a finite number";
  }
  // Reached only if kind holds a value outside the listed enumerators.
  return {};
}

bool is_theme_image_name(std::string_view file) noexcept {
  // 64 hex digits and the four characters of ".png" make 68. Testing the size first also keeps
  // substr(64) from throwing, which would end the program in a noexcept function.
  if (file.size() != 68 || file.substr(64) != ".png") {
    return false;
  }
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = file[i];
    // Upper-case digits are refused, so one hash has a single accepted spelling. Path separators
    // and dots cannot occur in this part either.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Stops at the first problem, in the order gradient angle, background image, overlay. Within an
// image the name is checked before the number. An absent image or overlay is valid.
std::expected<void, ThemeError> validate_canvas_theme(const CanvasTheme& theme) {
  using Kind = ThemeError::Kind;
  if (const auto* g = std::get_if<LinearGradientBackground>(&theme.background)) {
    if (!std::isfinite(g->angleDeg)) {
      return std::unexpected(ThemeError{Kind::GradientAngle, {}, 0.0f});
    }
  }
  if (theme.backgroundImage) {
    if (!is_theme_image_name(theme.backgroundImage->file)) {
      return std::unexpected(ThemeError{Kind::BadImageName, theme.backgroundImage->file, 0.0f});
    }
    const float dim = theme.backgroundImage->dim;
    // Written as a negated range so that NaN is rejected: both comparisons are false for it,
    // whereas dim < 0 || dim > 0.9 would let it through. Both ends are allowed.
    if (!(dim >= 0.0f && dim <= 0.9f)) {
      return std::unexpected(ThemeError{Kind::BackgroundImageDim, {}, dim});
    }
  }
  if (theme.overlay) {
    if (!is_theme_image_name(theme.overlay->file)) {
      return std::unexpected(ThemeError{Kind::BadImageName, theme.overlay->file, 0.0f});
    }
    const float opacity = theme.overlay->opacity;
    // The negated form catches NaN here too. Unlike dim, opacity may go all the way to 1.
    if (!(opacity >= 0.0f && opacity <= 1.0f)) {
      return std::unexpected(ThemeError{Kind::OverlayOpacity, {}, opacity});
    }
  }
  return {};
}

// ---- reading ----

template <class T>
using Result = JsonReadResult<T>;

// Accepts an object or an array. The kind tag is read first because it decides which members are
// expected.
Result<Background> read_background(const Json& value) {
  auto kind = read_kind_tag(value, kBackgroundKinds);
  if (!kind) {
    return std::unexpected(std::move(kind.error()));
  }
  const bool is_array = value.is_array();
  if (*kind == 0) {
    SolidBackground solid;
    RecordReader r("SolidBackground");
    r.member("color", MemberPresence::Required, solid.color, read_color);
    // In the array form element 0 holds the kind tag, so the members start at index 1.
    if (auto error = is_array ? r.read_array(value, 1) : r.read_object(value)) {
      return std::unexpected(std::move(*error));
    }
    return Background(solid);
  }
  LinearGradientBackground g;
  RecordReader r("LinearGradientBackground");
  // The order of these calls sets the array positions: from, then to, then angleDeg, following the
  // tag.
  r.member("from", MemberPresence::Required, g.from, read_color)
      .member("to", MemberPresence::Required, g.to, read_color)
      .member("angleDeg", MemberPresence::Required, g.angleDeg, read_f32);
  auto error = is_array ? r.read_array(value, 1) : r.read_object(value);
  if (error) {
    return std::unexpected(std::move(*error));
  }
  return Background(g);
}

// The array form follows the registration order top, right, bottom, left, the same order in which
// meet_green fills Insets. Reordering these calls would change the meaning of arrays already
// written.
Result<Insets> read_insets(const Json& value) {
  Insets out;
  RecordReader r("Insets");
  r.member("top", MemberPresence::Required, out.top, read_f32)
      .member("right", MemberPresence::Required, out.right, read_f32)
      .member("bottom", MemberPresence::Required, out.bottom, read_f32)
      .member("left", MemberPresence::Required, out.left, read_f32);
  return read_record(r, value, out);
}

Result<TitleBar> read_title_bar(const Json& value) {
  TitleBar out;
  RecordReader r("TitleBar");
  r.member("height", MemberPresence::Required, out.height, read_f32)
      .member("text", MemberPresence::Required, out.text, read_string)
      .member("trafficLights", MemberPresence::Required, out.trafficLights, read_bool)
      .member("liveIndicator", MemberPresence::Required, out.liveIndicator, read_bool)
      .member("textColor", MemberPresence::Required, out.textColor, read_color);
  return read_record(r, value, out);
}

namespace {
// Binds the name table so that the function takes a single Json argument, the shape of reader that
// member() is given elsewhere.
Result<ImageFit> read_image_fit(const Json& value) {
  return read_enum<ImageFit>(value, kImageFitNames);
}
Result<OverlayPlacement> read_overlay_placement(const Json& value) {
  return read_enum<OverlayPlacement>(value, kOverlayPlacementNames);
}
}  // namespace

// Only file has to be present. Its form is not checked here; validate_canvas_theme does that.
Result<BackgroundImage> read_background_image(const Json& value) {
  BackgroundImage out;
  RecordReader r("BackgroundImage");
  r.member("file", MemberPresence::Required, out.file, read_string)
      .member("fit", MemberPresence::Defaulted, out.fit, read_image_fit)
      .member("dim", MemberPresence::Defaulted, out.dim, read_f32);
  return read_record(r, value, out);
}

Result<Overlay> read_overlay(const Json& value) {
  Overlay out;
  RecordReader r("Overlay");
  r.member("file", MemberPresence::Required, out.file, read_string)
      .member("placement", MemberPresence::Defaulted, out.placement, read_overlay_placement)
      .member("opacity", MemberPresence::Defaulted, out.opacity, read_f32);
  return read_record(r, value, out);
}

// Array elements are matched by position, so a new member belongs at the end, and it should be
// optional if older arrays are to stay readable.
Result<CanvasTheme> read_canvas_theme(const Json& value) {
  CanvasTheme out;
  RecordReader r("CanvasTheme");
  r.member("id", MemberPresence::Required, out.id, read_string)
      .member("name", MemberPresence::Required, out.name, read_string)
      .member("background", MemberPresence::Required, out.background, read_background)
      .member("cornerRadius", MemberPresence::Required, out.cornerRadius, read_f32)
      .member("shadow", MemberPresence::Required, out.shadow, read_bool)
      .member("frameInsets", MemberPresence::Required, out.frameInsets, read_insets)
      .member("titleBar", MemberPresence::Nullable, out.titleBar, read_title_bar)
      .member("accent", MemberPresence::Required, out.accent, read_color)
      .member("cellFill", MemberPresence::Nullable, out.cellFill, read_color)
      // Optional in both forms; the array form may leave them off the end.
      .member("backgroundImage", MemberPresence::Defaulted, out.backgroundImage,
              read_background_image)
      .member("overlay", MemberPresence::Defaulted, out.overlay, read_overlay);
  return read_record(r, value, out);
}

// The builder gathers what write_canvas_theme emits, so take() has to come after the write.
Json canvas_theme_to_json(const CanvasTheme& theme) {
  JsonValueBuilder builder;
  write_canvas_theme(builder, theme);
  return builder.take();
}

}  // namespace brelvano::core
