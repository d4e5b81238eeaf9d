/*
 * Turns a preview frame into a list of quads, with the composed canvas first and the editing
 * chrome over it, and looks after the surface and GPU objects those quads are drawn with.
 * `PreviewOutput::create` configures the surface before any GPU device is attached, and `adopt`
 * then supplies the device that icon textures need. `apply_viewport` records where the canvas lies
 * and how large a design unit is, and `paint` rebuilds the list from that and the current frame.
 * The overlay is worked out by a short-lived painter that maps canvas coordinates to device pixels
 * once and then appends quads back to front, so the order of its calls decides what covers what.
 */
#include "brelvano/compositor/preview.hpp"

#include <algorithm>
#include <cmath>

#include "brelvano/compositor/log.hpp"
#include "brelvano/core/text.hpp"
#include "rect_ops.hpp"

namespace brelvano::compositor {
namespace {

// Red sits in the lowest byte and alpha in the highest, so `rgba(255, 90, 82)` is 0xFF525AFF. The
// parts are not masked: a value above 255 would spill into the next channel.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
  return r | (g << 8) | (b << 16) | (a << 24);
}
constexpr std::uint32_t kWhite = rgba(255, 255, 255);

// The colour with its alpha byte scaled by `factor`.
std::uint32_t with_alpha(std::uint32_t colour, float factor) {
  const float a = static_cast<float>(colour >> 24) * factor;
  // Clamping keeps the result within one byte, so a factor above 1 saturates at opaque. An opaque
  // colour scaled by 0.18 gives 45.9, stored as 46.
  const auto byte = static_cast<std::uint32_t>(std::clamp(std::round(a), 0.0f, 255.0f));
  return (colour & 0x00FFFFFFu) | (byte << 24);
}


// Base for the other quads here. `bounds` is the area the quad covers and `shape` the rounded
// outline inside it; they start equal, and rings and shadows then pull them apart. `params[0]`
// holds the corner radius and `params[1]` a ring's thickness or a shadow's softness.
DrawCommand solid(const Rect& rect, std::uint32_t colour, float radius, const Vec4& clip) {
  DrawCommand c;
  c.quad.bounds = v4(rect);
  c.quad.shape = v4(rect);
  c.quad.color0 = linear_rgba(colour);
  c.quad.clip = clip;
  c.quad.params = {radius, 0.0f, 1.0f, 1.0f};
  return c;
}

void fill(DrawList& list, const Rect& rect, std::uint32_t colour, float radius, const Vec4& clip) {
  list.quads.push_back(solid(rect, colour, radius, clip));
}

// Four dashed edges just inside the rectangle.
void dashed_rect(DrawList& list, const Rect& r, float dash, float gap, float thickness, std::uint32_t colour,
                 const Vec4& clip) {
  // Each edge starts its own pattern at its left or top end. The bottom and right edges are moved
  // in by the thickness so that they stay inside the rectangle.
  draw_dashed_line(list, true, r.x, r.y, r.w, dash, gap, thickness, colour, clip);
  draw_dashed_line(list, true, r.x, r.y + r.h - thickness, r.w, dash, gap, thickness, colour, clip);
  draw_dashed_line(list, false, r.x, r.y, r.h, dash, gap, thickness, colour, clip);
  draw_dashed_line(list, false, r.x + r.w - thickness, r.y, r.h, dash, gap, thickness, colour, clip);
}

// Where one source lies in the preview.
struct Placed {
  // Points into the frame's own `sources`, so that vector must not change while the painter is
  // alive.
  const PreviewSource* source = nullptr;
  Rect p;  // its picture, device pixels
  Rect v;  // the part of it inside the content
};

// Works in two scales: `f_` takes canvas pixels to device pixels, while `u_` takes design units to
// device pixels, so line widths and text keep their size when the canvas is shrunk. It holds
// references to the frame, text renderer, icons and list, which must all outlive it.
class OverlayPainter {
 public:
  OverlayPainter(const PreviewFrame& frame, const Rect& content, float scale, TextRenderer& text,
                 const PreviewIcons& icons, DrawList& list)
      : fr_(frame), content_(content), u_(scale), text_(text), icons_(icons), list_(list) {
    // One factor serves both axes, so the content is expected to have the canvas's proportions. A
    // canvas 1920 wide shown 960 wide gives 0.5, and a source at x = 200 then lands 100 pixels
    // into the content. A width of zero falls back to 1 to avoid the division.
    f_ = frame.canvas_width == 0 ? 1.0f : content.w / static_cast<float>(frame.canvas_width);
    r_ = frame.corner_radius * f_;
    for (const PreviewSource& s : frame.sources) {
      const Rect p = map(s.frame);
      // Narrower or lower than a device pixel (NaN included): not drawn at all.
      if (!(p.w >= 1.0f) || !(p.h >= 1.0f)) continue;
      placed_.push_back({&s, p, intersect(p, content)});
    }
  }

  void paint() {
    // All sources go first, so the chrome of the current mode lies above every tile, including
    // neighbours that overlap the one it refers to.
    for (const Placed& s : placed_) paint_source(s);
    const core::PreviewChrome& c = fr_.chrome;
    if (c.reorder) paint_reorder(*c.reorder);
    if (c.arrange) paint_arrange(*c.arrange);
    if (c.keyFocus) {
      if (const Placed* s = find(*c.keyFocus)) {
        // The black ring is twice as wide as the white one drawn over it, which leaves one unit of
        // black showing on both sides, so the mark stands out on light and dark pictures.
        stroke_rounded_rect(list_, s->p, rgba(0, 0, 0), kNoClip, r_, 4 * u_);
        stroke_rounded_rect(list_, s->p, kWhite, kNoClip, r_, 2 * u_);
      }
    }
    if (c.freeform) paint_freeform(*c.freeform);
    if (c.pen) paint_pen_marker(*c.pen);
    if (c.hint) paint_hint(*c.hint);
  }

 private:
  Rect map(const core::Rect& r) const { return map(Rect{r.x, r.y, r.w, r.h}); }
  Rect map(const Rect& r) const {
    return {content_.x + r.x * f_, content_.y + r.y * f_, r.w * f_, r.h * f_};
  }
  // `n` is given in fractions of the picture: x = 0.25 and w = 0.5 in a picture 400 wide at 100
  // give a rectangle 200 wide at 200.
  static Rect into(const Rect& p, const core::Rect& n) {
    return {p.x + n.x * p.w, p.y + n.y * p.h, n.w * p.w, n.h * p.h};
  }
  // Also returns null for a source that is in the frame but was too small to be placed, so callers
  // must handle null even for a valid id. The pointer stays good because `placed_` is not changed
  // after construction.
  const Placed* find(std::uint32_t id) const {
    for (const Placed& s : placed_) {
      if (s.source->source_id == id) return &s;
    }
    return nullptr;
  }
  float chip_height() const { return std::round(18.7f * u_); }

  // Region outlines, the rubber band and labels are clipped to the visible part of the picture.
  // The rings are not, because they straddle its edge and would lose their outer half.
  void paint_source(const Placed& s) {
    const PreviewSource& src = *s.source;
    const core::PreviewChrome& c = fr_.chrome;
    const Vec4 clip = v4(s.v);
    // 1. Blur regions.
    for (const PreviewBlurRegion& region : src.blur_regions) {
      // While a region is being edited, the draft rectangle stands in for the stored one. The
      // match is on the region id alone, so ids have to differ between sources too.
      const bool dragged = c.regionDraft && c.regionDraft->region == region.id;
      const Rect rr = into(s.p, dragged ? c.regionDraft->rect : core::Rect{region.rect.x, region.rect.y,
                                                                          region.rect.w, region.rect.h});
      if (dragged) fill(list_, rr, rgba(70, 74, 84, 140), 3 * u_, clip);
      if (c.blurEdit) {
        stroke_rounded_rect(list_, rr, fr_.accent, clip, 3 * u_, 1.5f * u_);
      } else {
        stroke_rounded_rect(list_, rr, rgba(255, 255, 255, region.solid_fill ? 51 : 89), clip, 3 * u_, u_);
      }
      if (c.hoverRegion && *c.hoverRegion == region.id) {
        const float m = 14 * u_;
        // Centred on the region's top right corner, so half of it reaches past the region to each
        // side; the clip cuts whatever falls outside the picture.
        const Rect marker{rr.x + rr.w - m / 2, rr.y - m / 2, m, m};
        fill(list_, marker, fr_.accent, m / 2, clip);
        stroke_rounded_rect(list_, marker, kWhite, clip, m / 2, u_);
      }
    }
    // 2. Rubber band.
    if (c.rubberBand && c.rubberBand->source == src.source_id) {
      // The band is in canvas coordinates and goes through `map`, unlike the blur regions above,
      // which are fractions of their picture.
      const Rect band = map(c.rubberBand->rect);
      fill(list_, band, rgba(255, 255, 255, 46), 3 * u_, clip);
      // The floor of two pixels keeps the dashes visible at small scales. With a scale of 1 the
      // dash is 4.5 and the gap 3.
      const float dash = std::fmax(4.5f * u_, 2.0f);
      dashed_rect(list_, band, dash, dash * 2 / 3, 1.5f * u_, kWhite, clip);
    }
    // 3. Ring.
    if (fr_.boost && *fr_.boost == src.source_id) {
      stroke_rounded_rect(list_, s.p, fr_.accent, kNoClip, r_, 2 * u_);
    } else if (fr_.focus && *fr_.focus == src.source_id) {
      stroke_rounded_rect(list_, s.p, fr_.highlight, kNoClip, r_, 2 * u_);
    } else if (c.hover && *c.hover == src.source_id) {
      stroke_rounded_rect(list_, s.p, rgba(255, 255, 255, 140), kNoClip, r_, 1.5f * u_);
    }
    // 4-6. Chip, pills and the bring-to-front button along the top edge.
    const float h = chip_height();
    const float inset = 6 * u_;
    const float top = std::round(s.p.y + inset);
    // `right` is a running edge: each item ends at it and returns where the next one must end. The
    // button goes first, then the pills, and the chip's name gets the room that remains, so
    // changing this order changes what is squeezed. It starts from the visible part, so the items
    // stay in view when the picture runs off the content's right side.
    float right = s.v.x + s.v.w - inset;
    if (c.front && c.front->source == src.source_id) right = paint_front_button(*c.front, right, top, h, clip);
    right = paint_pills(src, right, top, h, clip);
    paint_chip(src, s, std::round(s.p.x + inset), top, h, right, clip);
  }

  void paint_chip(const PreviewSource& src, const Placed& s, float x, float y, float h, float right,
                  const Vec4& clip) {
    const float pad = (h - 13 * u_) / 2;
    const float icon = 13 * u_;
    const float text_size = 10.5f * u_;
    const float gap = 4 * u_;
    // Room for the name once the padding, icon and gaps are taken off. At scale 1 the height is
    // 19, so the padding is 3 and the fixed parts add up to 27; with x = 106 and `right` = 300 the
    // name may be 163 wide and the chip ends at 296, four units short of the next item.
    const float room = std::fmin(right, s.v.x + s.v.w) - gap - (x + pad + icon + gap + 7 * u_);
    const float name_w = std::fmin(text_.measure_text(src.app_name, FontWeight::Medium, text_size),
                                   std::fmax(room, 0.0f));
    // With no room, or an empty name, the gap goes as well and the chip shrinks to the icon and
    // its padding.
    const float w = pad + icon + (name_w > 0 ? gap + name_w : 0.0f) + 7 * u_;
    fill(list_, {x, y, w, h}, rgba(12, 13, 16, 168), h / 2, clip);
    const Rect tile{x + pad, y + pad, icon, icon};
    // A window with no uploaded icon gets a coloured tile with a letter instead, both derived from
    // the application's name.
    if (src.window_id && icons_.contains(*src.window_id)) {
      DrawCommand c = solid(tile, kWhite, 0.22f * icon, clip);
      c.texture = TextureRef::icon(*src.window_id);
      c.quad.uv = {0, 0, 1, 1};
      c.quad.mode[0] = kModeTexture;
      list_.quads.push_back(c);
    } else {
      fill(list_, tile, name_tile_colour(src.app_name), 0.22f * icon, clip);
      const std::string letter = name_tile_letter(src.app_name);
      const float size = 0.55f * icon;
      const float lw = text_.measure_text(letter, FontWeight::SemiBold, size);
      // The baseline lies half a capital's height below the centre, which centres capitals by eye.
      // Rounding puts it on a whole pixel; the other labels do the same.
      const float baseline = std::round(tile.y + icon / 2 + size * text_.cap_height_ratio(FontWeight::SemiBold) / 2);
      text_.draw_text(list_, letter, {size, kWhite, FontWeight::SemiBold}, s.v, tile.x + (icon - lw) / 2, baseline,
                      1.0f);
    }
    if (name_w > 0) {
      const float baseline = std::round(y + h / 2 + text_size * text_.cap_height_ratio(FontWeight::Medium) / 2);
      text_.draw_text_truncated(list_, src.app_name, {text_size, kWhite, FontWeight::Medium}, s.v,
                                tile.x + icon + gap, baseline, name_w, 1.0f);
    }
  }

  // One pill ending at `right`; returns where the next one ends.
  float pill(std::string_view label, std::uint32_t fill_colour, std::uint32_t text_colour, float right, float y,
             float h, const Vec4& clip) {
    const float size = 10 * u_;
    const float w = std::round(text_.measure_text(label, FontWeight::SemiBold, size) + 14 * u_);
    const float x = right - w;
    fill(list_, {x, y, w, h}, fill_colour, h / 2, clip);
    const float baseline = std::round(y + h / 2 + size * text_.cap_height_ratio(FontWeight::SemiBold) / 2);
    text_.draw_text(list_, label, {size, text_colour, FontWeight::SemiBold}, Rect{clip[0], clip[1], clip[2], clip[3]},
                    x + 7 * u_, baseline, 1.0f);
    return x - 4 * u_;
  }

  // The state pill takes the rightmost place and "Focused" goes to its left. States other than the
  // three listed add no pill.
  float paint_pills(const PreviewSource& src, float right, float y, float h, const Vec4& clip) {
    switch (src.state) {
      case kPreviewMinimized:
        right = pill("Minimized", fr_.warning, rgba(28, 21, 3), right, y, h, clip);
        break;
      case kPreviewClosed:
        right = pill("Closed", fr_.danger, kWhite, right, y, h, clip);
        break;
      case kPreviewCannotCapture:
        right = pill("Can't capture", fr_.danger, kWhite, right, y, h, clip);
        break;
      default:
        break;
    }
    // Boost counts as focus here, so a boosted source carries the pill even when `focus` names
    // another one.
    const bool focused = (fr_.boost && *fr_.boost == src.source_id) || (fr_.focus && *fr_.focus == src.source_id);
    if (focused) right = pill("Focused", fr_.accent, fr_.on_accent, right, y, h, clip);
    return right;
  }

  float paint_front_button(const core::FrontButtonChrome& front, float right, float y, float h, const Vec4& clip) {
    const float d = 28 * u_;
    // The disc is taller than the label row and is centred on it: at scale 1, 28 against 19, so it
    // reaches 4.5 units above and below the row.
    const Rect disc{right - d, y + (h - d) / 2, d, d};
    if (front.hot) {
      // Measured from the disc's edge, the black ring covers 1 to 3 units and the white one 2 to
      // 4. White is drawn second, which leaves one unit of black between it and the disc.
      stroke_rounded_rect(list_, {disc.x - 2 * u_, disc.y - 2 * u_, d + 4 * u_, d + 4 * u_}, rgba(0, 0, 0), clip,
                          d / 2 + 2 * u_, 2 * u_);
      stroke_rounded_rect(list_, {disc.x - 3 * u_, disc.y - 3 * u_, d + 6 * u_, d + 6 * u_}, kWhite, clip,
                          d / 2 + 3 * u_, 2 * u_);
    }
    fill(list_, disc, front.focused ? rgba(40, 42, 48, 235) : rgba(12, 13, 16, 209), d / 2, clip);
    stroke_rounded_rect(list_, disc, rgba(255, 255, 255, 153), clip, d / 2, u_);
    // Two overlapping rounded squares.
    const float sq = 9 * u_;
    const float cx = disc.x + d / 2;
    const float cy = disc.y + d / 2;
    // The outlined square is shifted up and left and the filled one down and right by the same 1.5
    // units. The filled one comes last so that it hides the corner it overlaps.
    stroke_rounded_rect(list_, {cx - sq / 2 - 1.5f * u_, cy - sq / 2 - 1.5f * u_, sq, sq}, kWhite, clip, 2 * u_,
                        1.3f * u_);
    fill(list_, {cx - sq / 2 + 1.5f * u_, cy - sq / 2 + 1.5f * u_, sq, sq}, kWhite, 2 * u_, clip);
    return disc.x - 4 * u_;
  }

  void paint_reorder(const core::ReorderChrome& reorder) {
    if (const Placed* s = find(reorder.source)) {
      fill(list_, s->p, rgba(255, 255, 255, 26), r_, kNoClip);
      const float dash = std::fmax(6 * u_, 2.0f);
      dashed_rect(list_, s->p, dash, dash * 2 / 3, 2 * u_, fr_.accent, kNoClip);
    }
    const Placed* before = reorder.before ? find(*reorder.before) : nullptr;
    // A named neighbour that was not placed gives no marker at all; falling through would wrongly
    // show the drop at the end of the order.
    if (reorder.before && before == nullptr) return;
    float x = 0;
    Rect tile;
    if (before != nullptr) {
      tile = before->p;
      // The bar is 3 units wide and stops 2 short of the tile: for a tile at 100 and a scale of 1
      // it covers 95 to 98.
      x = tile.x - 2 * u_ - 3 * u_;
    } else if (!placed_.empty()) {
      // No source after it: the end of the order, right of the last tile.
      tile = placed_.back().p;
      x = tile.x + tile.w + 2 * u_;
    } else {
      return;
    }
    fill(list_, {x, tile.y, 3 * u_, tile.h}, fr_.highlight, 1.5f * u_, kNoClip);
  }

  void paint_arrange(const core::ArrangeChrome& arrange) {
    if (arrange.target) {
      if (const Placed* t = find(*arrange.target)) {
        fill(list_, t->p, with_alpha(fr_.highlight, 0.18f), r_, kNoClip);
        stroke_rounded_rect(list_, t->p, fr_.highlight, kNoClip, r_, 3 * u_);
      }
    }
    if (!arrange.ghost) return;
    const Rect g = map(*arrange.ghost);
    DrawCommand shadow = solid(g, rgba(0, 0, 0, 110), r_, kNoClip);
    const float soft = 14 * u_;
    // Only the covered area grows, by twice the softness on every side, to give the blur room to
    // fade out; `shape` stays at the ghost's rectangle.
    shadow.quad.bounds = {g.x - 2 * soft, g.y - 2 * soft, g.w + 4 * soft, g.h + 4 * soft};
    shadow.quad.params[1] = soft;
    shadow.quad.mode[0] = kModeShadow;
    list_.quads.push_back(shadow);
    const PreviewSource* dragged = nullptr;
    // Searches the frame rather than `placed_`, so a source too small to have a tile can still be
    // shown as a ghost.
    for (const PreviewSource& s : fr_.sources) {
      if (s.source_id == arrange.source) dragged = &s;
    }
    if (dragged != nullptr && fr_.canvas_width > 0 && fr_.canvas_height > 0) {
      const float cw = static_cast<float>(fr_.canvas_width);
      const float ch = static_cast<float>(fr_.canvas_height);
      DrawCommand picture = solid(g, kWhite, r_, kNoClip);
      picture.texture = TextureRef::composed_canvas();
      // Cuts the source's picture out of the composed canvas: a frame at x = 480 and 960 wide on a
      // canvas of 1920 samples from 0.25 to 0.75. What overlaps the source on the canvas is
      // therefore in the ghost too. Both canvas sizes are divisors, hence the check above.
      picture.quad.uv = {dragged->frame.x / cw, dragged->frame.y / ch, (dragged->frame.x + dragged->frame.w) / cw,
                         (dragged->frame.y + dragged->frame.h) / ch};
      picture.quad.params[2] = 0.85f;
      picture.quad.mode[0] = kModeTexture;
      list_.quads.push_back(picture);
    }
    stroke_rounded_rect(list_, g, fr_.accent, kNoClip, r_, 2 * u_);
  }

  void paint_freeform(const core::FreeformChrome& ff) {
    const Vec4 clip = v4(content_);
    const float line = std::fmax(u_, 1.0f);
    if (ff.grid) {
      const std::uint32_t grid = rgba(255, 255, 255, 36);
      // Eleven lines each way split the content into twelve equal parts; the outer edges get none.
      for (int k = 1; k <= 11; ++k) {
        const float t = static_cast<float>(k) / 12.0f;
        fill(list_, {content_.x + content_.w * t - line / 2, content_.y, line, content_.h}, grid, 0, clip);
        fill(list_, {content_.x, content_.y + content_.h * t - line / 2, content_.w, line}, grid, 0, clip);
      }
    }
    for (const core::FreeformCell& cell : ff.cells) {
      const Rect r = map(cell.rect);
      if (ff.active && *ff.active == cell.source) {
        fill(list_, r, with_alpha(fr_.accent, 0.1f), 0, clip);
        stroke_rounded_rect(list_, r, fr_.accent, clip, 0, 1.5f * u_);
        const float hs = 7 * u_;
        for (float fx : {0.0f, 0.5f, 1.0f}) {
          for (float fy : {0.0f, 0.5f, 1.0f}) {
            // Handles sit on the corners and edge midpoints, eight in all; the centre is left out.
            // Comparing floats exactly is sound because 0.5 comes straight from the lists above.
            if (fx == 0.5f && fy == 0.5f) continue;
            const Rect handle{r.x + r.w * fx - hs / 2, r.y + r.h * fy - hs / 2, hs, hs};
            fill(list_, handle, kWhite, u_, clip);
            stroke_rounded_rect(list_, handle, fr_.accent, clip, u_, u_);
          }
        }
      } else {
        fill(list_, r, rgba(255, 255, 255, 10), 0, clip);
        const float thick = u_;
        const float dash = std::fmax(3 * thick, 2.0f);
        dashed_rect(list_, r, dash, dash * 2 / 3, thick, rgba(255, 255, 255, 179), clip);
      }
    }
    const std::uint32_t guide = with_alpha(fr_.highlight, 0.6f);
    // Guides are canvas positions, so they are scaled by `f_` and then centred on the spot by half
    // the line's width.
    for (float gx : ff.guidesX) {
      fill(list_, {content_.x + gx * f_ - line / 2, content_.y, line, content_.h}, guide, 0, clip);
    }
    for (float gy : ff.guidesY) {
      fill(list_, {content_.x, content_.y + gy * f_ - line / 2, content_.w, line}, guide, 0, clip);
    }
  }

  // A ring 12 units across, white inside a thin black edge so that it shows on any picture;
  // filled red while its stroke is open.
  void paint_pen_marker(const core::PenMarkerChrome& pen) {
    const Vec4 clip = v4(content_);
    const float cx = content_.x + pen.x * f_;
    const float cy = content_.y + pen.y * f_;
    const auto circle = [&](float radius) { return Rect{cx - radius, cy - radius, 2 * radius, 2 * radius}; };
    // The parts meet without gaps: the red dot reaches a radius of 4 units, the white ring covers
    // 4 to 6 and the black one 6 to 7.
    if (pen.drawing) fill(list_, circle(4 * u_), rgba(238, 51, 51), 4 * u_, clip);
    stroke_rounded_rect(list_, circle(5 * u_), kWhite, clip, 5 * u_, 2 * u_);
    stroke_rounded_rect(list_, circle(6.5f * u_), rgba(0, 0, 0), clip, 6.5f * u_, u_);
  }

  void paint_hint(const std::string& hint) {
    const float size = 11 * u_;
    const float tw = text_.measure_text(hint, FontWeight::Medium, size);
    const float h = std::round(23.4f * u_);
    // The bubble fits its text plus 10 units of padding on each side, but leaves at least 8 units
    // free at either side of the content; a longer hint is truncated when drawn.
    const float w = std::round(std::fmin(tw + 20 * u_, content_.w - 16 * u_));
    // Content narrower than those margins gives a width of zero or less, and then nothing is
    // drawn. The negated test also catches NaN.
    if (!(w > 0)) return;
    const float x = std::round(content_.x + (content_.w - w) / 2);
    const float y = std::round(content_.y + content_.h - 8 * u_ - h);
    fill(list_, {x, y, w, h}, rgba(12, 13, 16, 199), h / 2, kNoClip);
    const float baseline = std::round(y + h / 2 + size * text_.cap_height_ratio(FontWeight::Medium) / 2);
    text_.draw_text_truncated(list_, hint, {size, kWhite, FontWeight::Medium}, std::nullopt, x + 10 * u_, baseline,
                              w - 20 * u_, 1.0f);
  }

  const PreviewFrame& fr_;
  Rect content_;
  float u_;
  TextRenderer& text_;
  const PreviewIcons& icons_;
  DrawList& list_;
  float f_ = 1.0f;
  float r_ = 0.0f;
  std::vector<Placed> placed_;
};

}  // namespace

std::uint32_t on_accent_colour(std::uint32_t accent) {
  // Perceived brightness from 0 to 255, with green weighing most; alpha is ignored. Pure green
  // comes to about 149.7, just under the limit, and so still gets white text.
  const float lum = 0.299f * static_cast<float>(accent & 0xFF) + 0.587f * static_cast<float>((accent >> 8) & 0xFF) +
                    0.114f * static_cast<float>((accent >> 16) & 0xFF);
  return lum > 150.0f ? rgba(16, 17, 20) : kWhite;
}

void apply_preview_palette(PreviewFrame& frame, std::uint32_t accent, bool light) {
  // The accent is made opaque whatever alpha came in, so code that wants it fainter goes through
  // `with_alpha`.
  frame.accent = accent | 0xFF000000u;
  frame.on_accent = on_accent_colour(accent);
  frame.highlight = light ? rgba(26, 159, 192) : rgba(90, 209, 230);
  frame.warning = rgba(245, 185, 66);
  frame.danger = rgba(255, 90, 82);
  frame.backdrop = light ? rgba(239, 240, 243) : rgba(14, 15, 18);
}

std::uint32_t name_tile_colour(std::string_view app_name) {
  // The name is hashed into a hue in degrees, so the same name gives the same colour each time.
  // Reducing modulo 360 at every step keeps the next multiplication far from overflowing. An empty
  // name stays at hue 0, a red.
  std::uint32_t h = 0;
  for (char32_t c : core::decode_utf8(app_name)) {
    // UTF-16 code units: a scalar beyond the BMP counts as its two surrogates.
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      h = (h * 31 + (0xD800 + (v >> 10))) % 360;
      h = (h * 31 + (0xDC00 + (v & 0x3FF))) % 360;
    } else {
      h = (h * 31 + c) % 360;
    }
  }
  // Converts the hue to RGB by 60-degree sectors. "A" hashes to 65, which falls in sector 1 and
  // gives (156, 166, 48).
  const float H = static_cast<float>(h) / 60.0f;
  const float C = 0.462f;
  const float X = C * (1.0f - std::fabs(std::fmod(H, 2.0f) - 1.0f));
  float r = 0, g = 0, b = 0;
  switch (static_cast<int>(H)) {
    case 0: r = C; g = X; break;
    case 1: r = X; g = C; break;
    case 2: g = C; b = X; break;
    case 3: g = X; b = C; break;
    case 4: r = X; b = C; break;
    // The hue is below 360, so this is sector 5.
    default: r = C; b = X; break;
  }
  const auto byte = [](float v) {
    // The added 0.189 lifts all three channels into the range 0.189 to 0.651, which amounts to an
    // HSL saturation of 0.55 and a lightness of 0.42 for every hue.
    return static_cast<std::uint32_t>(std::clamp(std::round((v + 0.189f) * 255.0f), 0.0f, 255.0f));
  };
  return rgba(byte(r), byte(g), byte(b));
}

std::string name_tile_letter(std::string_view app_name) {
  if (app_name.empty()) return "?";
  char32_t c = core::decode_utf8_scalar(app_name, 0).scalar;
  if (c >= U'a' && c <= U'z') {
    // ASCII lower and upper case differ in this one bit: 0x61 becomes 0x41. Characters between 'z'
    // and 0xB4 pass through unchanged.
    c &= ~char32_t{0x20};
  } else if (c > 0xB4) {
    c = core::to_upper_simple(c);
  }
  std::string out;
  core::append_utf8(out, c);
  return out;
}

void draw_dashed_line(DrawList& list, bool horizontal, float x, float y, float length, float dash, float gap,
                      float thickness, std::uint32_t colour, const Vec4& clip) {
  // Written as negated comparisons so that NaN is refused too. A positive dash also guarantees a
  // positive period, without which the loop would not advance.
  if (!(length > 0) || !(dash > 0)) return;
  const float period = dash + std::fmax(gap, 0.0f);
  for (std::uint64_t k = 0;; ++k) {
    // Computed from the index rather than summed up, so rounding errors do not build up along a
    // long line.
    const float t = static_cast<float>(k) * period;
    if (!(t < length)) break;
    // The last dash is cut at the end of the line: length 8 with dash 4 and gap 2 gives 0 to 4 and
    // 6 to 8.
    const float len = std::fmin(dash, length - t);
    const Rect r = horizontal ? Rect{x + t, y, len, thickness} : Rect{x, y + t, thickness, len};
    list.quads.push_back(solid(r, colour, 0, clip));
  }
}

void stroke_rounded_rect(DrawList& list, const Rect& rect, std::uint32_t colour, const Vec4& clip, float radius,
                         float thickness) {
  const float half = thickness / 2;
  // The quad covers the outline with a pixel to spare for its antialiased edge.
  const float grow_by = half + 1.0f;
  DrawCommand c = solid({rect.x - grow_by, rect.y - grow_by, rect.w + 2 * grow_by, rect.h + 2 * grow_by}, colour,
                        radius, clip);
  // `solid` set the shape to the enlarged rectangle, so the real outline is put back here. The
  // ring is centred on it: a thickness of 2 around a rectangle at x = 100 covers 99 to 101, and
  // the quad starts at 98.
  c.quad.shape = v4(rect);
  c.quad.params[1] = thickness;
  c.quad.mode[0] = kModeRing;
  list.quads.push_back(c);
}

void paint_preview_overlay(const PreviewFrame& frame, const Rect& content, float scale, TextRenderer& text,
                           const PreviewIcons& icons, DrawList& list) {
  OverlayPainter(frame, content, scale, text, icons, list).paint();
}

Result<std::unique_ptr<PreviewOutput>> PreviewOutput::create(std::unique_ptr<PresentSurface> surface) {
  const SurfaceCapabilities caps = surface->capabilities();
  auto picked = pick_surface_format(*surface, caps, "preview surface");
  if (!picked) return std::unexpected(picked.error());
  const std::string format = std::move(*picked);
  auto out = std::unique_ptr<PreviewOutput>(new PreviewOutput());
  out->view_format_ = srgb_view_format(format);
  SurfaceConfig& config = out->surface_.config;
  config.format = format;
  // A view format that differs from the surface's own has to be declared when the surface is
  // configured.
  if (out->view_format_ != format) config.view_formats = {out->view_format_};
  // A placeholder size; the real one arrives through `apply_viewport` as a pending
  // reconfiguration.
  config.width = 1;
  config.height = 1;
  const auto offered = [&](const char* mode) {
    return std::find(caps.alpha_modes.begin(), caps.alpha_modes.end(), mode) != caps.alpha_modes.end();
  };
  // Modes that blend with what lies behind the window are preferred, and `transparent_` records
  // that one was found. Otherwise the first mode offered is taken, or "auto" if the list is empty.
  if (offered("postmultiplied")) {
    config.alpha_mode = "postmultiplied";
    out->transparent_ = true;
  } else if (offered("premultiplied")) {
    config.alpha_mode = "premultiplied";
    out->transparent_ = true;
  } else {
    config.alpha_mode = caps.alpha_modes.empty() ? "auto" : caps.alpha_modes.front();
  }
  // The render loop paces every frame itself; waiting for a vertical blank here as well
  // would halve the rate of a loop that also presents to the Presenter.
  config.present_mode =
      std::find(caps.present_modes.begin(), caps.present_modes.end(), PresentMode::Immediate) != caps.present_modes.end()
          ? PresentMode::Immediate
          : PresentMode::Fifo;
  surface->configure(config);
  log_target(kLogPreview)->info("preview surface {}x{} {} alpha {}", config.width, config.height, config.format,
                                config.alpha_mode);
  out->owned_surface_ = std::move(surface);
  // Not an owner: `owned_surface_` keeps the object alive, and moving the unique pointer did not
  // change its address.
  out->surface_.surface = out->owned_surface_.get();
  return out;
}

PreviewOutput::~PreviewOutput() {
  // Without `adopt` there are no GPU objects to release, so the thread check is skipped as well.
  if (api_ != nullptr) {
    affinity_.check("preview output");
    release_gl();
  }
  // The surface goes here, before whoever holds its window lets the window go.
  owned_surface_.reset();
}

// Needs `api_` to be set. Handles are cleared as they are destroyed, so none is left dangling.
void PreviewOutput::release_gl() {
  for (const auto& [window, texture] : icons_) api_->destroy_texture(texture);
  icons_.clear();
  api_->destroy_texture(target_);
  target_ = 0;
  renderer_.reset();
}

void PreviewOutput::adopt(gpu::GpuApi& api, GlContext* gl) {
  // The first device stays for the object's lifetime; later calls do nothing.
  if (api_ != nullptr) return;
  affinity_.check("preview output");
  api_ = &api;
  if (gl != nullptr) owned_surface_->adopt(*gl);
  renderer_ = std::make_unique<QuadRenderer>(api, QuadRenderer::kMaxInstances, kInitialQuads, "preview-quads");
}

void PreviewOutput::apply_viewport(const core::PreviewViewGeometry& g) {
  // A zero size keeps the current surface size, while the content rectangle and scale below are
  // still updated. A new size is only noted here, not applied.
  if (g.pixelWidth != 0 && g.pixelHeight != 0 &&
      (g.pixelWidth != surface_.config.width || g.pixelHeight != surface_.config.height)) {
    surface_.reconfigure_pending = true;
    surface_.pending_width = g.pixelWidth;
    surface_.pending_height = g.pixelHeight;
    // An image held for the old size is not drawn into.
    surface_.held = false;
  }
  content_ = {g.contentX, g.contentY, g.contentWidth, g.contentHeight};
  // A zero, negative or non-finite ratio would spoil every size derived from it, so 1 is used
  // instead.
  scale_ = std::isfinite(g.dpr) && g.dpr > 0 ? g.dpr : 1.0f;
}

void PreviewOutput::set_icon(std::uint64_t window, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> rgba) {
  if (api_ == nullptr) return;
  // The old texture has to be destroyed before its handle is overwritten, or it could no longer be
  // released. Icons that arrive before `adopt` are dropped.
  if (auto it = icons_.find(window); it != icons_.end()) api_->destroy_texture(it->second);
  icons_[window] = create_image_texture(*api_, width, height, rgba, "app-icon");
  ++icon_changes_;
}

void PreviewOutput::retain_icons(const std::vector<std::uint64_t>& keep) {
  for (auto it = icons_.begin(); it != icons_.end();) {
    if (std::find(keep.begin(), keep.end(), it->first) == keep.end()) {
      if (api_ != nullptr) api_->destroy_texture(it->second);
      // `erase` returns the next entry, so the iterator is advanced in the other branch only;
      // doing both would skip one.
      it = icons_.erase(it);
      ++icon_changes_;
    } else {
      ++it;
    }
  }
}

void PreviewOutput::paint() {
  list_.clear();
  // The canvas picture, sampled with the box filter so a large canvas does not alias.
  DrawCommand picture;
  picture.texture = TextureRef::composed_canvas();
  picture.quad.bounds = v4(content_);
  picture.quad.shape = v4(content_);
  picture.quad.color0 = {1, 1, 1, 1};
  picture.quad.uv = {0, 0, 1, 1};
  picture.quad.params = {12 * scale_, 0, 1, 1};
  picture.quad.mode[0] = kModeTexture;
  // Goes in before the overlay so that the chrome lies on top of it.
  list_.quads.push_back(picture);
  paint_preview_overlay(frame_, content_, scale_, text_, icons_, list_);
}

}  // namespace brelvano::compositor
