/*
 * Turns a CanvasScene into a draw list, painted from back to front so that later quads cover
 * earlier ones. paint_canvas_scene sets the order: background, title bar, windows with their blur
 * jobs, labels, ink, pointer, then badge or holding card, with a theme overlay either behind or
 * above the windows. A blur job records how many quads were in the list when it was pushed, so the
 * moment of pushing decides what it blurs. While the scene is holding, windows, labels, ink and
 * pointer are left out. Text goes through the context's TextRenderer, which must not be null.
 */
#include "brelvano/compositor/painter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "brelvano/core/text.hpp"
#include "rect_ops.hpp"

namespace brelvano::compositor {

namespace {

// 0xRRGGBB as written in the design, with an alpha byte, as a u32 with red in the low byte.
constexpr std::uint32_t hex(std::uint32_t rrggbb, std::uint32_t alpha = 255) {
  // hex(0xff5f57) gives 0xff575fff: red moves to the low byte, blue to the third, and the alpha of
  // 255 sits on top.
  return ((rrggbb >> 16) & 0xFF) | (((rrggbb >> 8) & 0xFF) << 8) | ((rrggbb & 0xFF) << 16) |
         (alpha << 24);
}


Rect inset(const Rect& r, float by) { return grow(r, -by); }

// A quad over `rect` with the painter's defaults: no clip, opacity 1, dim 1, mode 0.
DrawCommand quad(const Rect& rect, std::uint32_t colour, float radius = 0.0f,
                 float opacity = 1.0f) {
  DrawCommand c;
  c.quad.bounds = v4(rect);
  c.quad.shape = v4(rect);
  c.quad.color0 = linear_rgba(colour);
  c.quad.params = {radius, 0.0f, opacity, 1.0f};
  return c;
}

// A quad in `mode` around `shape`, its bounds grown by `grow_by` to hold what the shader
// draws outside the shape; `extent` is the mode's width (softness or thickness).
DrawCommand around(QuadMode mode, const Rect& shape, float extent, float grow_by,
                   std::uint32_t colour, float radius, float opacity) {
  DrawCommand c = quad(grow(shape, grow_by), colour, radius, opacity);
  // quad set both rectangles to the grown size; the shape goes back to the true outline, so that
  // edges and corners are measured from there.
  c.quad.shape = v4(shape);
  c.quad.params[1] = extent;
  c.quad.mode[0] = mode;
  return c;
}

DrawCommand shadow_grown(const Rect& shape, float soft, float grow_by, std::uint32_t colour,
                         float radius, float opacity) {
  return around(kModeShadow, shape, soft, grow_by, colour, radius, opacity);
}

DrawCommand shadow(const Rect& shape, float soft_unclamped, std::uint32_t colour, float radius,
                   float opacity) {
  // The softness is held at 0.5 or more so that the falloff has some width. The bounds grow by
  // twice the softness given: 22 adds 44 on each side.
  return shadow_grown(shape, std::fmax(soft_unclamped, 0.5f), 2.0f * soft_unclamped, colour,
                      radius, opacity);
}

DrawCommand ring(const Rect& shape, float thickness, float grow_by, std::uint32_t colour,
                 float radius, float opacity) {
  return around(kModeRing, shape, thickness, grow_by, colour, radius, opacity);
}

// White as the colour leaves the texture its own colours, and a dim of 1 its full brightness.
DrawCommand textured(const Rect& rect, TextureRef texture, float radius, float opacity,
                     float dim, const Vec4& clip) {
  DrawCommand c = quad(rect, 0xFFFFFFFFu, radius, opacity);
  c.texture = texture;
  c.quad.params[3] = dim;
  c.quad.clip = clip;
  c.quad.mode[0] = kModeTexture;
  return c;
}

bool overlaps(const Rect& a, const Rect& b) {
  // Strict comparisons, so windows that only touch do not overlap: {0, 0, 10, 10} and {10, 0, 10,
  // 10} give false.
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool has_privacy_work(const CanvasCell& cell) {
  // A solid fill counts as well as a blur; emit_cell_blur sorts out which it is.
  return cell.whole_blur.has_value() || !cell.blur_rects.empty();
}

// Whether a later visible window overlaps this one's frame.
bool covered_later(const std::vector<CanvasCell>& cells, std::size_t i) {
  // Cells are painted in vector order, so only those after i can lie above it.
  for (std::size_t j = i + 1; j < cells.size(); ++j) {
    if (cells[j].opacity > 0 && overlaps(cells[i].frame, cells[j].frame)) return true;
  }
  return false;
}

// The baseline that centres a label of this size on line y.
float centred_baseline(const TextRenderer& text, FontWeight font, float size, float y) {
  // y grows downwards, so half the height of a capital is added: size 20, ratio 0.7 and y 50 give
  // 57.
  return round_px(y + size * text.cap_height_ratio(font) / 2.0f);
}

using ImageLookup = std::function<std::optional<ThemeImageInfo>(std::string_view)>;

void paint_background(const CanvasScene& scene, const ImageLookup& lookup, DrawList& list) {
  const float W = static_cast<float>(scene.width);
  const float H = static_cast<float>(scene.height);
  const Rect canvas{0, 0, W, H};
  if (const auto* solid = std::get_if<SolidBackground>(&scene.theme.background)) {
    list.quads.push_back(quad(canvas, rgba_u32(solid->color)));
  } else {
    const auto& g = std::get<LinearGradientBackground>(scene.theme.background);
    // An angle of 0 points up and 90 to the right, hence sine for x and negated cosine for y.
    const float theta = g.angleDeg * std::numbers::pi_v<float> / 180.0f;
    const float dx = std::sin(theta);
    const float dy = -std::cos(theta);
    // Just long enough for the end colours to fall on the canvas corners. At 90 degrees on 200 by
    // 100 it is 200, and the line runs from (0, 50) to (200, 50).
    const float len = std::fabs(W * std::sin(theta)) + std::fabs(H * std::cos(theta));
    DrawCommand c = quad(canvas, rgba_u32(g.from));
    c.quad.color1 = linear_rgba(rgba_u32(g.to));
    c.quad.uv = {W / 2 - dx * len / 2, H / 2 - dy * len / 2, W / 2 + dx * len / 2,
                 H / 2 + dy * len / 2};
    c.quad.mode[0] = kModeGradient;
    list.quads.push_back(c);
  }
  if (const auto& image = scene.theme.backgroundImage) {
    // An empty std::function throws when called, so it is tested first. An image the lookup does
    // not find leaves the plain background.
    if (lookup) {
      if (auto info = lookup(image->file)) {
        // A size of 0 counts as 1, because it is a divisor below.
        const float iw = static_cast<float>(std::max<std::uint32_t>(info->width, 1));
        const float ih = static_cast<float>(std::max<std::uint32_t>(info->height, 1));
        Rect rect = canvas;
        if (image->fit != ImageFit::Fill) {
          // Cover takes the larger ratio, the other fit the smaller. An 800 by 600 image on 1600
          // by 900 is scaled by 2 to 1600 by 1200, with the overflow cut by the canvas clip, or by
          // 1.5 to 1200 by 900.
          const float k = image->fit == ImageFit::Cover ? std::fmax(W / iw, H / ih)
                                                        : std::fmin(W / iw, H / ih);
          rect = {W / 2 - iw * k / 2, H / 2 - ih * k / 2, iw * k, ih * k};
        }
        // Turns an amount of darkening into the brightness kept: 0.3 gives 0.7. The limit of 0.9
        // keeps at least a tenth.
        const float dim = 1.0f - std::fmin(0.9f, std::fmax(0.0f, image->dim));
        list.quads.push_back(
            textured(rect, TextureRef::image(info->handle), 0.0f, 1.0f, dim, v4(canvas)));
      }
    }
  }
}

// Call only when the theme has a title bar, since it is dereferenced unchecked.
void paint_title_bar(const CanvasScene& scene, TextRenderer& text, DrawList& list) {
  const auto& bar = *scene.theme.titleBar;
  const float W = static_cast<float>(scene.width);
  const float h = bar.height * scene.scale;
  const float cy = h / 2.0f;
  // Sizes below are given for a bar 40 high and multiplied by this: a bar of 60 makes u 1.5.
  const float u = h / 40.0f;
  if (bar.trafficLights) {
    const std::uint32_t colours[3] = {hex(0xff5f57), hex(0xfebc2e), hex(0x28c840)};
    const float centres[3] = {20 * u, 42 * u, 64 * u};
    for (int i = 0; i < 3; ++i) {
      list.quads.push_back(
          quad({centres[i] - 6.5f * u, cy - 6.5f * u, 13 * u, 13 * u}, colours[i], 6.5f * u));
    }
  }
  const float d = bar.text.empty() ? 0.0f : text.measure_text(bar.text, FontWeight::Medium, 15 * u);
  // Width and height of the live pill. Both stay 0 without it, which also takes it out of the
  // centring below.
  float e = 0.0f;
  float p = 0.0f;
  if (bar.liveIndicator && !scene.holding) {
    // The 24 u are 16 before the word, where the dot sits, and 8 after it.
    e = 24 * u + text.measure_text("LIVE", FontWeight::SemiBold, 10.5f * u);
    p = 18 * u;
  }
  const float g = d > 0 && e > 0 ? 8 * u : 0.0f;
  const float l = bar.trafficLights ? 84 * u : 12 * u;
  // Title, gap and pill are centred as one group but kept right of the lights. With u at 1, a
  // width of 1000, a title of 200 and a pill of 60, the group is 268 wide and starts at 366.
  const float x = round_px(std::fmax(l, W / 2 - (g + d + e) / 2));
  if (d > 0) {
    const TextStyle style{15 * u, rgba_u32(bar.textColor), FontWeight::Medium};
    // The title may use what is left after the pill, the gap and a right margin of 12 u, never
    // less than 0.
    text.draw_text_truncated(list, bar.text, style, std::nullopt, x,
                             centred_baseline(text, FontWeight::Medium, 15 * u, cy),
                             std::fmax(0.0f, W - x - e - g - 12 * u), 1.0f);
  }
  if (e > 0) {
    const float px = x + d + g;
    list.quads.push_back(quad({px, round_px(cy - p / 2), e, p}, hex(0x000000, 72), 4 * u));
    const float r = 3.5f * u;
    list.quads.push_back(quad({px + 8.5f * u - r, cy - r, 2 * r, 2 * r}, hex(0xff3b30), r));
    const TextStyle style{10.5f * u, hex(0xffffff), FontWeight::SemiBold};
    text.draw_text(list, "LIVE", style, std::nullopt, px + 16 * u,
                   centred_baseline(text, FontWeight::SemiBold, 10.5f * u, cy), 1.0f);
  }
}

// Paints one window from the bottom up: cell fill, shadows, then the content, a flat fill or a
// placeholder, and last its related layers.
void paint_cell(const CanvasScene& scene, const PainterContext& ctx, std::size_t index,
                DrawList& list) {
  const CanvasCell& cell = scene.cells[index];
  const float s = scene.scale;
  const float o = std::fmin(1.0f, cell.opacity);
  const float r = cell.corner_radius;
  const Rect& f = cell.frame;
  if (scene.theme.cellFill) {
    list.quads.push_back(quad(cell.cell, rgba_u32(*scene.theme.cellFill), r, o));
  }
  if (scene.theme.shadow) {
    // Two shadows are stacked, a wide one set lower and a tight one near the edge. They precede
    // the content, which covers their middle.
    list.quads.push_back(shadow({f.x, f.y + 10 * s, f.w, f.h}, 22 * s, hex(0x000000, 80), r, o));
    list.quads.push_back(shadow({f.x, f.y + 1.5f * s, f.w, f.h}, 3 * s, hex(0x000000, 60), r, o));
  }
  // An empty optional compares unequal to any value. A solid fill stands in for the window's
  // texture and drops the related layers, so neither enters the list.
  const bool solid_fill = cell.whole_blur == BlurStyle::SolidFill;
  if (solid_fill) {
    // Without a usable texture the cell falls through to the placeholder.
    list.quads.push_back(quad(f, hex(0x3a3d44), r, o));
  } else if (cell.has_texture && ctx.texture_available && ctx.texture_available(cell.texture)) {
    list.quads.push_back(
        textured(f, cell.texture, r, o, cell.minimized ? 0.2176f : 1.0f, kNoClip));
  } else {
    list.quads.push_back(quad(f, hex(0x24262b), r, o));
    list.quads.push_back(ring(inset(f, s), 1.5f * s, 1.0f + 1.5f * s, hex(0xffffff, 40), r, o));
    TextRenderer& text = *ctx.text;
    // Text takes at most a fifth of the frame's height. At scale 1 a frame 50 high gives 10; one
    // below 30 falls under the minimum of 6 and gets no text.
    const float t = std::fmin(15 * s, 0.2f * f.h);
    if (t >= 6.0f) {
      const std::string_view waiting = "Waiting for window…";
      const float width = text.measure_text(waiting, FontWeight::Medium, t);
      // Drawn only if it fits with 8 s free on each side; it is not shortened.
      if (f.w - 16 * s > width) {
        const TextStyle style{t, hex(0xffffff, 150), FontWeight::Medium};
        text.draw_text(list, waiting, style, f, round_px(f.x + f.w / 2 - width / 2),
                       centred_baseline(text, FontWeight::Medium, t, f.y + f.h / 2),
                       cell.opacity);
      }
    }
  }
  if (!solid_fill) {
    for (const auto& layer : cell.related) {
      if (!ctx.texture_available || !ctx.texture_available(layer.texture)) continue;
      // The whole-window blur covers just the frame, so a related layer is cut to it; a part
      // sticking out would stay sharp.
      const Rect clip = cell.whole_blur == BlurStyle::Blur ? intersect(layer.clip, f) : layer.clip;
      list.quads.push_back(textured(layer.rect, layer.texture, 6 * s, o, 1.0f, v4(clip)));
    }
  }
}

// Runs after all windows and their blur jobs, so labels stay sharp and lie above any window, even
// one that covers their own.
void paint_labels(const CanvasScene& scene, TextRenderer& text, DrawList& list) {
  const float s = scene.scale;
  for (const auto& cell : scene.cells) {
    const Rect& f = cell.frame;
    if (cell.opacity <= 0 || f.w < 40 * s || f.h < 30 * s) continue;
    const float o = std::fmin(1.0f, cell.opacity);
    const TextStyle style{13 * s, hex(0xffffff), FontWeight::Medium};
    const std::uint32_t pill_colour = hex(0x101114, 228);
    if (cell.minimized) {
      const float m = text.measure_text("Minimized", FontWeight::Medium, 13 * s);
      const float px = round_px(f.x + 12 * s);
      const float py = round_px(f.y + 12 * s);
      // The pill is the text plus 36 s: 26 in front, where the small bar is drawn, and 10 behind.
      list.quads.push_back(quad({px, py, m + 36 * s, 26 * s}, pill_colour, 13 * s, o));
      list.quads.push_back(quad({px + 10 * s, py + 14 * s, 10 * s, 2 * s}, hex(0xffffff), s, o));
      text.draw_text(list, "Minimized", style, f, px + 26 * s,
                     centred_baseline(text, FontWeight::Medium, 13 * s, py + 13 * s), cell.opacity);
    }
    // A cell with any blur or fill shows no name, though it can still show the Minimized pill.
    if (cell.label && !cell.whole_blur && cell.blur_rects.empty() && !is_blank(*cell.label)) {
      // The 44 s are a margin of 12 on each side and 20 of padding in the pill. A frame 300 wide
      // at scale 1 leaves 256 for text, and the pill then ends at 288.
      const float w = std::fmax(0.0f, f.w - 44 * s);
      const float width = text.measure_text(*cell.label, FontWeight::Medium, 13 * s);
      const float px = round_px(f.x + 12 * s);
      const float py = round_px(f.y + f.h - 38 * s);
      DrawCommand pill = quad({px, py, std::fmin(width, w) + 20 * s, 26 * s}, pill_colour, 13 * s, o);
      pill.quad.clip = v4(f);
      list.quads.push_back(pill);
      text.draw_text_truncated(list, *cell.label, style, f, px + 10 * s,
                               centred_baseline(text, FontWeight::Medium, 13 * s, py + 13 * s), w,
                               cell.opacity);
    }
  }
}

void paint_pointer(const CanvasScene& scene, TextRenderer& text, DrawList& list) {
  const PointerMark& pointer = *scene.pointer;
  // The floor keeps the pointer from vanishing or turning inside out for a size of 0 or less.
  const float z = std::fmax(0.1f, pointer.size);
  if (pointer.click_progress) {
    // q is what remains of the click and doubles as the opacity, reaching 0 at the end. e starts
    // fast and slows down: at progress 0.5 it is 0.75, which makes the disc radius 20.5 z and the
    // ring radius 28 z.
    const float q = 1.0f - std::clamp(*pointer.click_progress, 0.0f, 1.0f);
    const float e = 1.0f - q * q;
    const float R = (14 * e + 10) * z;
    list.quads.push_back(
        quad({pointer.x - R, pointer.y - R, 2 * R, 2 * R}, hex(0xffcc00, 70), R, q));
    const float rr = (10 + 24 * e) * z;
    list.quads.push_back(ring({pointer.x - rr, pointer.y - rr, 2 * rr, 2 * rr}, 3 * z,
                              1 + 3 * z, hex(0xffcc00), rr, q));
  }
  const float k = 1.15f * z;
  // Shadow, outline and fill are stacked in this order; the shadow sits slightly lower than the
  // other two.
  text.draw_sprite(list, SpriteKind::PointerShadow, hex(0x000000), k, pointer.x,
                   pointer.y + 1.2f * k, 0.45f);
  text.draw_sprite(list, SpriteKind::PointerOutline, hex(0xffffff), k, pointer.x, pointer.y, 1.0f);
  text.draw_sprite(list, SpriteKind::PointerFill, hex(0x000000), k, pointer.x, pointer.y, 1.0f);
}

void paint_badge(const CanvasScene& scene, TextRenderer& text, DrawList& list) {
  const Rect& b = scene.badge->rect;
  // The badge is laid out for a height of 54, and everything but its width follows from the
  // height.
  const float k = b.h / 54.0f;
  const float radius = b.h / 2;
  list.quads.push_back(
      shadow_grown({b.x, b.y + 3 * k, b.w, b.h}, std::fmax(12 * k, 0.5f), 24 * k, hex(0x000000, 110),
                   radius, 1.0f));
  list.quads.push_back(quad(b, hex(0x0c0e12, 248), radius));
  list.quads.push_back(ring(inset(b, 0.75f * k), 1.5f * k, 1 + 1.5f * k, hex(0xffffff, 64), radius, 1.0f));
  const float m = std::fmax(0.0f, b.h - 20 * k);
  const std::string_view words = "Shared with Brelvano";
  float size = 20 * k;
  const float t = text.measure_text(words, FontWeight::SemiBold, size);
  // Width left for the words after 40 k of padding, the mark and the gap. A badge of 300 by 54 has
  // a mark of 34 and room for 214; words 240 wide shrink from size 20 to about 17.8.
  const float room = b.w - 40 * k - m - 12 * k;
  if (t > room && t > 0) {
    size = 20 * k * room / t;
  }
  // Measured again at the final size, as text width need not scale exactly with it.
  const float t2 = text.measure_text(words, FontWeight::SemiBold, size);
  // Centres mark, gap and words as one group.
  const float mx = round_px(b.x + (b.w - m - 12 * k - t2) / 2);
  const float my = round_px(b.y + b.h / 2 - m / 2);
  draw_badge_mark(list, text, {mx, my, m, m});
  const TextStyle style{size, hex(0xffffff), FontWeight::SemiBold};
  text.draw_text(list, words, style, b, mx + m + 12 * k,
                 centred_baseline(text, FontWeight::SemiBold, size, b.y + b.h / 2), 1.0f);
}

void paint_card(const CanvasScene& scene, TextRenderer& text, DrawList& list) {
  const float s = scene.scale;
  const float W = static_cast<float>(scene.width);
  const float H = static_cast<float>(scene.height);
  const float tb = scene.theme.titleBar ? scene.theme.titleBar->height * s : 0.0f;
  const float cw = 600 * s;
  const float ch = 260 * s;
  // Centred in the space below the title bar: with H at 1080, a bar of 40 and scale 1, the top is
  // 40 + 520 - 130 = 430.
  const Rect card{round_px(W / 2 - cw / 2), round_px(tb + (H - tb) / 2 - ch / 2), cw, ch};
  const float radius = 28 * s;
  list.quads.push_back(shadow_grown({card.x, card.y + 10 * s, card.w, card.h},
                                    std::fmax(28 * s, 0.5f), 56 * s, hex(0x000000, 70), radius,
                                    1.0f));
  list.quads.push_back(quad(card, hex(0x101115, 224), radius));
  list.quads.push_back(ring(inset(card, s / 2), s, 1 + s, hex(0xffffff, 20), radius, 1.0f));
  draw_badge_mark(list, text, {round_px(W / 2 - 30 * s), round_px(card.y + 44 * s), 60 * s, 60 * s});
  const bool paused = *scene.card == HoldingCard::Paused;
  const std::string_view title = paused ? "Paused" : "Starting soon";
  const std::string_view subtitle =
      paused ? "The presenter will be right back" : "The presenter is getting things ready";
  // The card's 600 less 28 on each side. Text longer than this is cut and starts at the left
  // inset.
  const float max_w = 544 * s;
  const TextStyle title_style{30 * s, hex(0xffffff), FontWeight::SemiBold};
  const float tw = text.measure_text(title, FontWeight::SemiBold, 30 * s);
  text.draw_text_truncated(list, title, title_style, std::nullopt,
                           round_px(W / 2 - std::fmin(tw, max_w) / 2),
                           round_px(card.y + 164 * s), max_w, 1.0f);
  const TextStyle sub_style{17 * s, hex(0xa3a7ae), FontWeight::Medium};
  const float sw = text.measure_text(subtitle, FontWeight::Medium, 17 * s);
  text.draw_text_truncated(list, subtitle, sub_style, std::nullopt,
                           round_px(W / 2 - std::fmin(sw, max_w) / 2),
                           round_px(card.y + 206 * s), max_w, 1.0f);
}

}  // namespace

bool is_blank(std::string_view text) { return core::is_blank(text); }

void paint_overlay(const CanvasScene& scene, const ImageLookup& lookup, DrawList& list,
                   OverlayPlacement placement) {
  const auto& overlay = scene.theme.overlay;
  // Each overlay has one placement, so of the two calls per scene at most one draws it. Zero,
  // negative or NaN opacity draws nothing.
  if (!overlay || overlay->placement != placement || !(overlay->opacity > 0) || !lookup) return;
  auto info = lookup(overlay->file);
  if (!info) return;
  const float W = static_cast<float>(scene.width);
  const float H = static_cast<float>(scene.height);
  const float iw = static_cast<float>(std::max<std::uint32_t>(info->width, 1));
  const float ih = static_cast<float>(std::max<std::uint32_t>(info->height, 1));
  // The smaller ratio keeps the whole image in view: 1000 by 1000 on 1920 by 1080 is scaled by
  // 1.08 and placed at x 420.
  const float k = std::fmin(W / iw, H / ih);
  const Rect rect{W / 2 - iw * k / 2, H / 2 - ih * k / 2, iw * k, ih * k};
  list.quads.push_back(textured(rect, TextureRef::image(info->handle), 0.0f,
                                std::fmin(1.0f, overlay->opacity), 1.0f, {0, 0, W, H}));
}

// Adds the cell's blur jobs and solid fills. Call it after the cell is painted, since a job
// applies to the quads already in the list.
void emit_cell_blur(const std::vector<CanvasCell>& cells, std::size_t index, DrawList& list) {
  const CanvasCell& cell = cells[index];
  if (cell.opacity <= 0) return;
  const Rect& f = cell.frame;
  // A whole-window blur already covers the regions to be blurred, so they get no job of their own;
  // solid fills are still painted over it.
  const bool whole = cell.whole_blur == BlurStyle::Blur;
  if (whole && f.w >= 1 && f.h >= 1) {
    list.blur_jobs.push_back({list.quads.size(), f, f, cell.corner_radius});
  }
  for (const auto& region : cell.blur_rects) {
    if (region.style == BlurStyle::SolidFill) {
      DrawCommand fill = quad(region.rect, hex(0x3a3d44));
      fill.quad.clip = v4(f);
      list.quads.push_back(fill);
    } else if (!whole && region.rect.w >= 1 && region.rect.h >= 1) {
      // The quad count is read afresh for each region, so a job that follows a fill comes after
      // that fill. The frame is passed along as the clip.
      list.blur_jobs.push_back({list.quads.size(), region.rect, f, 0.0f});
    }
  }
}

void paint_canvas_scene(const CanvasScene& scene, const PainterContext& ctx, DrawList& list) {
  TextRenderer& text = *ctx.text;
  paint_background(scene, ctx.lookup_theme_image, list);
  if (scene.theme.titleBar) {
    paint_title_bar(scene, text, list);
  }
  paint_overlay(scene, ctx.lookup_theme_image, list, OverlayPlacement::BehindWindows);
  if (!scene.holding) {
    const auto& cells = scene.cells;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].opacity <= 0) continue;
      paint_cell(scene, ctx, i, list);
      // The blur must run before a window above is drawn, or it would blur that too.
      if (has_privacy_work(cells[i]) && covered_later(cells, i)) {
        emit_cell_blur(cells, i, list);
      }
    }
    // The other jobs all run after the window quads, which then draw in one batch.
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // The opposite of the test in the loop above, so each visible cell with such work is handled
      // in exactly one of the two.
      if (cells[i].opacity > 0 && has_privacy_work(cells[i]) && !covered_later(cells, i)) {
        emit_cell_blur(cells, i, list);
      }
    }
    paint_labels(scene, text, list);
  }
  paint_overlay(scene, ctx.lookup_theme_image, list, OverlayPlacement::AboveWindows);
  if (!scene.holding) {
    // A null scratch turns ink off for this scene.
    if (ctx.ink_scratch != nullptr) {
      // The `false` says the canvas is not transparent, so highlighter strokes multiply with what
      // is beneath.
      draw_ink_strokes(scene.ink,
                       {0, 0, static_cast<float>(scene.width), static_cast<float>(scene.height)},
                       false, *ctx.ink_scratch, list, scene.scale);
    }
    if (scene.pointer) {
      paint_pointer(scene, text, list);
    }
  }
  // Painted whether or not the scene is holding, above ink and pointer.
  if (scene.badge) {
    paint_badge(scene, text, list);
  }
  if (scene.holding && scene.card) {
    paint_card(scene, text, list);
  }
}

}  // namespace brelvano::compositor
