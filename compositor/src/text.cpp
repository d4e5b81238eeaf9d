/*
 * Turns UTF-8 text and a few vector shapes into textured quads, rasterising on the CPU and keeping
 * the bitmaps in one shared coverage atlas. Drawing looks a glyph or sprite up in its cache; a
 * miss scales the outline to pixels, fills it, finds a place in the atlas and writes the bytes.
 * Finding a place can enlarge or empty the atlas, so its side is read and cache entries are stored
 * after that step. Measuring and drawing round the size alike and so agree on widths. Changed
 * atlas rows must be sent with upload_glyph_atlas before the quads that use them are rendered.
 */
#include "brelvano/compositor/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include "brelvano/compositor/log.hpp"
#include "brelvano/compositor/quad.hpp"
#include "brelvano/core/brand.hpp"
#include "brelvano/core/text.hpp"
#include "fonts.hpp"
#include "raster.hpp"

namespace brelvano::compositor {

// One parsed face: metrics, glyph lookup, advances, 'kern' pairs and outlines, read
// through FreeType in font units.
class FontFace {
 public:
  // FreeType reads the font straight from data without copying it, so the bytes must outlive this
  // object. Failure of either call ends the process, which lets the other methods use face_
  // without a null check.
  FontFace(std::span<const unsigned char> data, const char* name) {
    if (FT_Init_FreeType(&library_) != 0 ||
        FT_New_Memory_Face(library_, data.data(), static_cast<FT_Long>(data.size()), 0, &face_) != 0) {
      log_target(kLogText)->critical("text: embedded {} is valid", name);
      std::abort();
    }
  }
  ~FontFace() {
    // The face goes first: FT_Done_FreeType also discards the faces of its library, so the reverse
    // order would free face_ twice.
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  // A copy would hold the same two handles and release them a second time.
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  float units_per_em() const { return static_cast<float>(face_->units_per_EM); }
  std::uint32_t glyph_index(char32_t c) const { return FT_Get_Char_Index(face_, c); }

  // Looks the advance up once per glyph and keeps it in font units. A failed lookup is kept too,
  // as 0, so such a glyph takes no width. Though const, the call can write to advances_, so one
  // face must not be used from two threads at once.
  float advance(std::uint32_t glyph) const {
    auto it = advances_.find(glyph);
    if (it != advances_.end()) return it->second;
    FT_Fixed adv = 0;
    float value = 0.0f;
    // With FT_LOAD_NO_SCALE the result is in whole font units rather than 16.16 fixed-point
    // pixels, so it needs no shift.
    if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &adv) == 0) value = static_cast<float>(adv);
    advances_.emplace(glyph, value);
    return value;
  }

  // Only the 'kern' table is read, as designed; faces without one kern nothing.
  float kerning(std::uint32_t left, std::uint32_t right) const {
    if (!FT_HAS_KERNING(face_)) return 0.0f;
    FT_Vector k{};
    // Unscaled, k.x is in font units like the advances, so callers apply one scale to both; a
    // negative value pulls the pair together.
    if (FT_Get_Kerning(face_, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0.0f;
    return static_cast<float>(k.x);
  }

  // Loads the glyph's outline in font units; null when it has none.
  const FT_Outline* outline(std::uint32_t glyph, FT_BBox& box) const {
    // The outline lives in the face's glyph slot: the returned pointer is good until the next
    // glyph is loaded into this face. The box is left untouched when null is returned.
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
      return nullptr;
    }
    const FT_Outline* o = &face_->glyph->outline;
    if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE || o->n_points == 0) return nullptr;
    // The control box also encloses the curves' control points, so it can be larger than the drawn
    // shape but does not cut into it.
    FT_Outline_Get_CBox(o, &box);
    return o;
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  mutable std::unordered_map<std::uint32_t, float> advances_;
};

namespace {

constexpr std::string_view kEllipsis = "…";

// Carries the target and the transform through FreeType's callbacks, with cx and cy as the pen in
// bitmap pixels. Font units count y upwards and bitmap rows downwards, hence the minus in py: with
// scale 0.01 and dy 15, y = 1430 lands at 0.7.
struct OutlineSink {
  Rasterizer* raster;
  float scale, dx, dy;  // px = x × scale + dx, py = −y × scale + dy
  float cx = 0, cy = 0;
  float px(FT_Pos x) const { return static_cast<float>(x) * scale + dx; }
  float py(FT_Pos y) const { return -static_cast<float>(y) * scale + dy; }
};

// Adds no edge: FT_Outline_Decompose itself ends each contour with a line back to its start, so
// the pen can simply be moved. Returning 0 lets the walk go on; another value would stop it.
int move_to(const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  s->cx = s->px(to->x);
  s->cy = s->py(to->y);
  return 0;
}
int line_to(const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  const float x = s->px(to->x), y = s->py(to->y);
  s->raster->line(s->cx, s->cy, x, y);
  s->cx = x;
  s->cy = y;
  return 0;
}
int conic_to(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  const float x = s->px(to->x), y = s->py(to->y);
  s->raster->quad(s->cx, s->cy, s->px(c->x), s->py(c->y), x, y);
  // The pen moves after the curve is added, as its old position is the curve's start point.
  s->cx = x;
  s->cy = y;
  return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  const float x = s->px(to->x), y = s->py(to->y);
  s->raster->cubic(s->cx, s->cy, s->px(c1->x), s->py(c1->y), s->px(c2->x), s->py(c2->y), x, y);
  s->cx = x;
  s->cy = y;
  return 0;
}

// The width of a run of glyphs as it grows one glyph at a time: each adds its kerning
// against the one before it and its advance.
struct RunWidth {
  const FontFace& face;
  float scale;
  float width = 0.0f;
  std::uint32_t previous = 0;
  // Kept apart from previous because 0 is itself a valid glyph index, that of the missing glyph.
  bool first = true;

  void add(std::uint32_t glyph) {
    if (!first) width += face.kerning(previous, glyph) * scale;
    width += face.advance(glyph) * scale;
    previous = glyph;
    first = false;
  }
};

// Packs the four values into separate bit fields: font in bits 0 to 7, glyph in 8 to 23, size in
// 24 to 39 and phase from 40. The mask keeps a larger glyph index from spilling into the size.
// Colour is absent because the bitmap holds coverage only.
std::uint64_t glyph_key(FontWeight font, std::uint32_t glyph, std::uint16_t size, std::uint8_t phase) {
  return std::uint64_t{static_cast<std::uint8_t>(font)} | (std::uint64_t{glyph & 0xFFFF} << 8) |
         (std::uint64_t{size} << 24) | (std::uint64_t{phase} << 40);
}

// The pointer arrow, in design units with its tip at the origin.
constexpr float kPointer[7][2] = {{0, 0},     {0, 16.6f},  {3.9f, 12.9f}, {6.4f, 18.7f},
                                  {8.9f, 17.6f}, {6.4f, 11.8f}, {11.8f, 11.8f}};

std::vector<float> fill_polygon(std::uint32_t w, std::uint32_t h,
                                const std::vector<std::array<float, 2>>& points) {
  Rasterizer raster(w, h);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& a = points[i];
    // The modulo joins the last point to the first, which closes the outline.
    const auto& b = points[(i + 1) % points.size()];
    raster.line(a[0], a[1], b[0], b[1]);
  }
  return raster.coverage();
}

// Grows the shape by ro pixels: each pixel takes the largest nearby coverage, weighted by a factor
// that fades from 1 to 0 between distances ro − 0.5 and ro + 0.5. For ro = 1 a direct neighbour
// counts 0.5 and a diagonal one about 0.09. Taking the maximum rather than a sum keeps the result
// from exceeding the input's peak.
std::vector<float> dilate(const std::vector<float>& cov, std::uint32_t w, std::uint32_t h, float ro) {
  std::vector<float> out(cov.size(), 0.0f);
  // One pixel past the rounded-up radius takes in the half-pixel fade: ro = 1 fades out at 1.5,
  // and reach is 2.
  const int reach = static_cast<int>(std::ceil(ro)) + 1;
  for (int y = 0; y < static_cast<int>(h); ++y) {
    for (int x = 0; x < static_cast<int>(w); ++x) {
      float best = 0.0f;
      for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= static_cast<int>(w) || sy >= static_cast<int>(h)) continue;
          const float weight =
              std::clamp(ro + 0.5f - std::sqrt(static_cast<float>(dx * dx + dy * dy)), 0.0f, 1.0f);
          best = std::max(best, weight * cov[static_cast<std::size_t>(sy) * w + sx]);
        }
      }
      out[static_cast<std::size_t>(y) * w + x] = best;
    }
  }
  return out;
}

void box_blur(std::vector<float>& v, std::uint32_t w, std::uint32_t h, int r, bool rows) {
  std::vector<float> out(v.size());
  const int n = rows ? static_cast<int>(w) : static_cast<int>(h);
  const int lines = rows ? static_cast<int>(h) : static_cast<int>(w);
  for (int line = 0; line < lines; ++line) {
    for (int i = 0; i < n; ++i) {
      float sum = 0.0f;
      for (int k = -r; k <= r; ++k) {
        const int j = std::clamp(i + k, 0, n - 1);
        sum += rows ? v[static_cast<std::size_t>(line) * w + j] : v[static_cast<std::size_t>(j) * w + line];
      }
      const std::size_t at = rows ? static_cast<std::size_t>(line) * w + i
                                  : static_cast<std::size_t>(i) * w + line;
      out[at] = sum / static_cast<float>(2 * r + 1);
    }
  }
  v = std::move(out);
}

}  // namespace

// Gives the size in quarter pixels, so that nearby sizes share cached glyphs: 13.3 becomes 53,
// that is 13.25. The result lies between 4 and 16000, and a NaN becomes 4, since fmax then returns
// its other argument.
std::uint16_t quantise_text_size(float size) {
  const float s = std::fmax(size, 1.0f);
  const float q = std::round(std::fmin(s, 4000.0f) * 4.0f);
  return static_cast<std::uint16_t>(std::clamp(q, 0.0f, 65535.0f));
}

GlyphAtlas::GlyphAtlas() : pixels(std::size_t{kInitialSide} * kInitialSide, 0) {}

// Packs boxes left to right on shelves, with one spare pixel to the right and below so that
// neighbours do not touch. An existing shelf is used if the box wastes little of its height: for h
// = 10, shelves of 11 to 18 rows qualify, and the least tall wins. A null result leaves the atlas
// unchanged.
std::optional<AtlasRect> GlyphAtlas::allocate(std::uint32_t w, std::uint32_t h) {
  if (w + 1 > side) return std::nullopt;
  Shelf* best = nullptr;
  for (auto& shelf : shelves) {
    if (shelf.height >= h + 1 && shelf.height <= h + (h + 1) / 2 + 3 &&
        shelf.next_x + w + 1 <= side && (best == nullptr || shelf.height < best->height)) {
      best = &shelf;
    }
  }
  if (best == nullptr) {
    // Summed in 64 bits, so that a large h cannot wrap past the check.
    if (std::uint64_t{next_shelf_y} + h + 1 > side) return std::nullopt;
    shelves.push_back({next_shelf_y, h + 1, 0});
    next_shelf_y += h + 1;
    best = &shelves.back();
  }
  AtlasRect r{best->next_x, best->y, w, h};
  best->next_x += w + 1;
  return r;
}

// Doubles the side and copies the old rows to the top left, so rectangles handed out earlier keep
// their pixel positions. Texture coordinates divided by the old side no longer match. The new
// generation makes upload_glyph_atlas create a larger texture.
void GlyphAtlas::grow() {
  const std::uint32_t new_side = side * 2;
  std::vector<std::uint8_t> bigger(std::size_t{new_side} * new_side, 0);
  for (std::uint32_t y = 0; y < side; ++y) {
    std::memcpy(bigger.data() + std::size_t{y} * new_side, pixels.data() + std::size_t{y} * side, side);
  }
  pixels = std::move(bigger);
  side = new_side;
  ++generation;
  dirty = false;
  mark_dirty(0, side);
}

// Forgets the shelves, which makes earlier rectangles invalid, so the caller must drop its cache
// entries too. Side and generation stay, so an existing texture is kept and rewritten in full.
void GlyphAtlas::clear() {
  std::fill(pixels.begin(), pixels.end(), 0);
  shelves.clear();
  next_shelf_y = 0;
  dirty = false;
  mark_dirty(0, side);
}

// Keeps a single half-open row range: marking 10 to 20 and then 40 to 50 gives 10 to 50, so the
// rows between are sent as well in exchange for one transfer.
void GlyphAtlas::mark_dirty(std::uint32_t first, std::uint32_t end) {
  if (!dirty) {
    dirty = true;
    dirty_first = first;
    dirty_end = end;
  } else {
    dirty_first = std::min(dirty_first, first);
    dirty_end = std::max(dirty_end, end);
  }
}

// The source rows are rect.w bytes long without padding, while an atlas row is side bytes long;
// hence one copy per row.
void GlyphAtlas::write(const AtlasRect& rect, const std::uint8_t* bytes) {
  for (std::uint32_t y = 0; y < rect.h; ++y) {
    std::memcpy(pixels.data() + std::size_t{rect.y + y} * side + rect.x, bytes + std::size_t{y} * rect.w,
                rect.w);
  }
  mark_dirty(rect.y, rect.y + rect.h);
}

TextRenderer::TextRenderer() {
  // The index must match the integer value of FontWeight, by which the other methods pick a face.
  faces_[0] = std::make_unique<FontFace>(fonts::inter_medium(), "Inter-Medium");
  faces_[1] = std::make_unique<FontFace>(fonts::inter_semibold(), "Inter-SemiBold");
  for (int i = 0; i < 2; ++i) {
    FT_BBox box{};
    const std::uint32_t h = faces_[i]->glyph_index(U'H');
    // Index 0 is the missing glyph, whose height would say nothing about capitals; cap_height_
    // then keeps its initial value. Otherwise it is a fraction of the em: 1400 units in an em of
    // 2000 give 0.7.
    if (h != 0 && faces_[i]->outline(h, box) != nullptr) {
      cap_height_[i] = static_cast<float>(std::abs(box.yMax - box.yMin)) / faces_[i]->units_per_em();
    }
  }
}

TextRenderer::~TextRenderer() = default;

float TextRenderer::units_per_em(FontWeight font) const {
  return faces_[static_cast<int>(font)]->units_per_em();
}

// Adds up kerning and advances as draw_text does, at the same quantised size, so the result is the
// distance the pen will travel there. Nothing is rasterised, and the atlas stays as it is.
float TextRenderer::measure_text(std::string_view text, FontWeight font, float size) const {
  if (text.empty()) return 0.0f;
  const FontFace& face = *faces_[static_cast<int>(font)];
  // Quarter pixels go back to pixels and are then divided among the font units: size 16 is 64
  // quarters, and 64 / 4 / 2000 gives 0.008 pixels per unit.
  RunWidth run{face, static_cast<float>(quantise_text_size(size)) / 4.0f / face.units_per_em()};
  for (std::size_t i = 0; i < text.size();) {
    const auto d = core::decode_utf8_scalar(text, i);
    i += d.length;
    run.add(face.glyph_index(d.scalar));
  }
  return run.width;
}

// Tries the current atlas, then doubles it up to the limit, and as a last step empties it.
// Emptying drops both caches, since their rectangles would point at pixels about to be reused. The
// two flags record that quads listed earlier may carry outdated texture coordinates. Null is
// returned only when the box does not fit even an empty atlas.
std::optional<AtlasRect> TextRenderer::place(std::uint32_t w, std::uint32_t h) {
  if (auto r = atlas_.allocate(w, h)) return r;
  while (atlas_.side <= GlyphAtlas::kMaxSide - 1) {
    atlas_.grow();
    atlas_grown = true;
    if (auto r = atlas_.allocate(w, h)) return r;
  }
  log_target(kLogText)->warn("glyph atlas full; resetting");
  atlas_.clear();
  glyphs_.clear();
  sprites_.clear();
  atlas_reset = true;
  return atlas_.allocate(w, h);
}

// Returns the cached glyph or rasterises it for this size and quarter-pixel phase. Use the
// reference before asking for another glyph, since a miss can empty the cache.
const TextRenderer::GlyphEntry& TextRenderer::glyph(FontWeight font, std::uint32_t glyph_id,
                                                    std::uint16_t size_q, std::uint8_t phase) {
  const std::uint64_t key = glyph_key(font, glyph_id, size_q, phase);
  if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
  GlyphEntry entry;
  const FontFace& face = *faces_[static_cast<int>(font)];
  const float scale = static_cast<float>(size_q) / 4.0f / face.units_per_em();
  const float shift = static_cast<float>(phase) / 4.0f;
  FT_BBox box{};
  if (const FT_Outline* outline = face.outline(glyph_id, box)) {
    // The box is widened to whole pixels, and its corner becomes the bitmap's offset from the pen.
    // For xMin 100, scale 0.01 and shift 0.5 the edge is at 1.5, so left is 1 and the sink moves x
    // by −0.5, which puts the edge at 0.5 in the bitmap.
    const float left = std::floor(static_cast<float>(box.xMin) * scale + shift);
    const float right = std::ceil(static_cast<float>(box.xMax) * scale + shift);
    const float top = std::floor(-static_cast<float>(box.yMax) * scale);
    const float bottom = std::ceil(-static_cast<float>(box.yMin) * scale);
    if (right > left && bottom > top) {
      const auto w = static_cast<std::uint32_t>(right - left);
      const auto h = static_cast<std::uint32_t>(bottom - top);
      Rasterizer raster(w, h);
      OutlineSink sink{&raster, scale, shift - left, -top};
      // Its shift and delta stay zero, so the callbacks receive plain font units and the sink
      // alone does the scaling.
      FT_Outline_Funcs funcs{};
      funcs.move_to = move_to;
      funcs.line_to = line_to;
      funcs.conic_to = conic_to;
      funcs.cubic_to = cubic_to;
      FT_Outline_Decompose(const_cast<FT_Outline*>(outline), &funcs, &sink);
      const auto bytes = raster.bytes();
      if (auto rect = place(w, h)) {
        atlas_.write(*rect, bytes.data());
        entry.has_bitmap = true;
        entry.rect = *rect;
        entry.offset_x = static_cast<std::int32_t>(left);
        entry.offset_y = static_cast<std::int32_t>(top);
      }
    }
  }
  // Stored after place, which may have emptied the map. A glyph without a bitmap, such as a space,
  // is stored too, so its outline is not loaded again on the next use.
  return glyphs_.insert_or_assign(key, entry).first->second;
}

// Appends a quad per visible glyph and returns the pen after the last advance, so that runs can be
// joined. The pen keeps its fraction throughout; only the bitmaps snap to pixels, which keeps
// rounding from adding up over the run.
float TextRenderer::draw_text(DrawList& list, std::string_view text, const TextStyle& style,
                              const std::optional<Rect>& clip, float x, float baseline_y,
                              float opacity) {
  const std::uint16_t size_q = quantise_text_size(style.size);
  const FontFace& face = *faces_[static_cast<int>(style.font)];
  const float scale = static_cast<float>(size_q) / 4.0f / face.units_per_em();
  // Phases exist for x only, so the baseline is put on a whole pixel to keep bitmap rows aligned
  // with screen rows.
  const float baseline = std::round(baseline_y);
  const Vec4 colour = linear_rgb_alpha(style.color, static_cast<float>(style.color >> 24) / 255.0f);
  const float o = std::clamp(opacity, 0.0f, 1.0f);
  const Vec4 clip_rect = clip ? Vec4{clip->x, clip->y, clip->w, clip->h} : kNoClip;
  float pen = x;
  std::uint32_t previous = 0;
  bool first = true;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = core::decode_utf8_scalar(text, i);
    i += d.length;
    const std::uint32_t glyph_id = face.glyph_index(d.scalar);
    if (!first) pen += face.kerning(previous, glyph_id) * scale;
    const float origin_x = std::floor(pen);
    // Splits the pen into a whole pixel and one of four phases: at 10.6 the origin is 10 and 0.6 ×
    // 4 = 2.4 gives phase 2, a bitmap drawn half a pixel to the right.
    const float phase_f = std::clamp(std::floor((pen - origin_x) * 4.0f), 0.0f, 255.0f);
    const auto phase = static_cast<std::uint8_t>(std::min(phase_f, 3.0f));
    const GlyphEntry& entry = glyph(style.font, glyph_id, size_q, phase);
    if (entry.has_bitmap) {
      DrawCommand c;
      c.texture = TextureRef::glyph_atlas();
      // Read after glyph, which may have enlarged the atlas; the former side would give wrong
      // coordinates.
      const float side = static_cast<float>(atlas_.side);
      c.quad.bounds = {origin_x + static_cast<float>(entry.offset_x),
                       baseline + static_cast<float>(entry.offset_y), static_cast<float>(entry.rect.w),
                       static_cast<float>(entry.rect.h)};
      c.quad.shape = c.quad.bounds;
      c.quad.color0 = colour;
      c.quad.uv = {entry.rect.x / side, entry.rect.y / side, (entry.rect.x + entry.rect.w) / side,
                   (entry.rect.y + entry.rect.h) / side};
      c.quad.clip = clip_rect;
      c.quad.params = {0, 0, o, 1};
      c.quad.mode = {kModeAtlas, 0, 0, 0};
      list.quads.push_back(c);
    }
    pen += face.advance(glyph_id) * scale;
    previous = glyph_id;
    first = false;
  }
  return pen;
}

// Draws the whole text if it fits, otherwise a prefix followed by an ellipsis. If not even one
// glyph fits beside it, the ellipsis is drawn alone, whatever max_width is.
float TextRenderer::draw_text_truncated(DrawList& list, std::string_view text,
                                        const TextStyle& style, const std::optional<Rect>& clip,
                                        float x, float baseline, float max_width, float opacity) {
  if (max_width >= measure_text(text, style.font, style.size)) {
    return draw_text(list, text, style, clip, x, baseline, opacity);
  }
  const float e = measure_text(kEllipsis, style.font, style.size);
  // The longest prefix that fits with the ellipsis, its width grown glyph by glyph.
  const FontFace& face = *faces_[static_cast<int>(style.font)];
  RunWidth prefix_width{face,
                        static_cast<float>(quantise_text_size(style.size)) / 4.0f / face.units_per_em()};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = core::decode_utf8_scalar(text, i);
    i += d.length;
    prefix_width.add(face.glyph_index(d.scalar));
    // The offset in kept moves past whole characters only. With an ellipsis 10 wide, glyphs 12
    // wide and a limit of 50, three glyphs need 46 and stay, while a fourth would need 58.
    if (prefix_width.width + e > max_width) break;
    kept = i;
  }
  std::string_view prefix = text.substr(0, kept);
  // Trailing white space goes, so "first …" reads "first…".
  while (!prefix.empty()) {
    // Steps back over UTF-8 continuation bytes, which have the form 10xxxxxx, to the first byte of
    // the last character, so that a space of several bytes is recognised and removed whole.
    std::size_t start = prefix.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(prefix[start]) & 0xC0) == 0x80) --start;
    if (!core::is_white_space(core::decode_utf8_scalar(prefix, start).scalar)) break;
    prefix = prefix.substr(0, start);
  }
  const float pen = draw_text(list, prefix, style, clip, x, baseline, opacity);
  return draw_text(list, kEllipsis, style, clip, pen, baseline, opacity);
}

// Draws one of the built-in shapes from a cached bitmap. Colour and opacity belong to the quad, so
// the cache key needs just the kind and the scale in eighths.
void TextRenderer::draw_sprite(DrawList& list, SpriteKind kind, std::uint32_t color, float scale,
                               float x, float y, float opacity) {
  const float clamped = std::clamp(std::isnan(scale) ? 0.25f : scale, 0.25f, 16.0f);
  // Scale 1.3 becomes 10 eighths, and the shape is built at v = 1.25 instead, so requests that
  // share a key also share the exact bitmap.
  const auto q = static_cast<std::uint16_t>(std::clamp(std::round(clamped * 8.0f), 0.0f, 65535.0f));
  const float v = static_cast<float>(q) / 8.0f;
  const std::uint32_t key = static_cast<std::uint32_t>(kind) | (std::uint32_t{q} << 8);
  auto it = sprites_.find(key);
  if (it == sprites_.end()) {
    std::uint32_t w = 0, h = 0;
    std::vector<float> cov;
    SpriteEntry entry;
    if (kind == SpriteKind::Mark || kind == SpriteKind::MarkMirrored) {
      w = h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(24.0f * v)));
      std::vector<std::array<float, 2>> points;
      for (const auto& p : core::brand_mark_outline(core::MarkShape::Inset, kind == SpriteKind::MarkMirrored)) {
        points.push_back({p.x * v, p.y * v});
      }
      cov = fill_polygon(w, h, points);
    } else {
      const float ro = std::fmax(1.35f * v, 1.0f);
      // The padding leaves room for the grown outline and the blur, and does not depend on the
      // pointer kind, so the layers line up. At v = 1, ro is 1.35 and pad is ceil(6.55) = 7, which
      // makes the bitmap 26 by 33.
      const float pad = std::ceil(2.0f * 1.6f * v + ro + 2.0f);
      w = static_cast<std::uint32_t>(std::ceil(12.0f * v + 2.0f * pad));
      h = static_cast<std::uint32_t>(std::ceil(19.0f * v + 2.0f * pad));
      std::vector<std::array<float, 2>> points;
      for (const auto& p : kPointer) points.push_back({pad + v * p[0], pad + v * p[1]});
      cov = fill_polygon(w, h, points);
      // The plain fill keeps the bare polygon; other pointer kinds are grown first, and the shadow
      // is blurred after that.
      if (kind != SpriteKind::PointerFill) {
        cov = dilate(cov, w, h, ro);
      }
      if (kind == SpriteKind::PointerShadow) {
        const int r = std::max(1, static_cast<int>(std::round(1.6f * v)));
        box_blur(cov, w, h, r, true);
        box_blur(cov, w, h, r, false);
      }
      entry.origin_x = pad;
      entry.origin_y = pad;
    }
    std::vector<std::uint8_t> bytes(cov.size());
    for (std::size_t i = 0; i < cov.size(); ++i) bytes[i] = coverage_byte(std::clamp(cov[i], 0.0f, 1.0f));
    auto rect = place(w, h);
    // Nothing has been cached at this point, so a later call tries again.
    if (!rect) return;
    atlas_.write(*rect, bytes.data());
    entry.rect = *rect;
    it = sprites_.insert_or_assign(key, entry).first;
  }
  const SpriteEntry& entry = it->second;
  const float side = static_cast<float>(atlas_.side);
  DrawCommand c;
  c.texture = TextureRef::glyph_atlas();
  // For a pointer the origin is the tip's place inside the padded bitmap; subtracting it puts the
  // tip at x, y. Rounding lines texels up with screen pixels.
  c.quad.bounds = {std::round(x - entry.origin_x), std::round(y - entry.origin_y),
                   static_cast<float>(entry.rect.w), static_cast<float>(entry.rect.h)};
  c.quad.shape = c.quad.bounds;
  c.quad.color0 = linear_rgb_alpha(color, 1.0f);
  c.quad.uv = {entry.rect.x / side, entry.rect.y / side, (entry.rect.x + entry.rect.w) / side,
               (entry.rect.y + entry.rect.h) / side};
  c.quad.params = {0, 0, std::fmin(opacity, 1.0f), 1};
  c.quad.mode = {kModeAtlas, 0, 0, 0};
  list.quads.push_back(c);
}

// A missing texture or a new generation means a full upload into a new texture of the present
// side; otherwise just the dirty rows are sent, at full width. Run it after text has been added to
// the draw list, since drawing is what fills the atlas.
void upload_glyph_atlas(QuadRenderer& renderer, gpu::GpuApi& api, TextRenderer& text) {
  GlyphAtlas& atlas = text.atlas();
  if (renderer.atlas_texture == 0 || renderer.atlas_generation != atlas.generation) {
    api.destroy_texture(renderer.atlas_texture);
    renderer.atlas_texture = api.create_texture(gpu::Format::R8, atlas.side, atlas.side, "glyph-atlas");
    renderer.atlas_generation = atlas.generation;
    api.write_texture(renderer.atlas_texture, 0, atlas.side, atlas.side, atlas.pixels.data(), atlas.side);
  } else if (atlas.dirty && atlas.dirty_end > atlas.dirty_first) {
    api.write_texture(renderer.atlas_texture, atlas.dirty_first, atlas.side,
                      atlas.dirty_end - atlas.dirty_first,
                      atlas.pixels.data() + std::size_t{atlas.dirty_first} * atlas.side, atlas.side);
  }
  atlas.dirty = false;
}

// Lays a tile and two white marks over the same rect, scaled from a 24-unit design: a width of 48
// gives u = 2 and 13 for the tile's first parameter. The tile is listed before the marks, and the
// mirrored mark comes last at lower opacity.
void draw_badge_mark(DrawList& list, TextRenderer& text, const Rect& rect) {
  const float u = rect.w / 24.0f;
  DrawCommand tile;
  tile.quad.bounds = {rect.x, rect.y, rect.w, rect.h};
  tile.quad.shape = tile.quad.bounds;
  tile.quad.color0 = {0.012983f, 0.270498f, 0.102242f, 1.0f};  // #1e8e5a
  tile.quad.params = {6.5f * u, 0.0f, 1.0f, 1.0f};
  list.quads.push_back(tile);
  text.draw_sprite(list, SpriteKind::Mark, 0xFFFFFFFFu, u, rect.x, rect.y, 1.0f);
  text.draw_sprite(list, SpriteKind::MarkMirrored, 0xFFFFFFFFu, u, rect.x, rect.y, 0.62f);
}

}  // namespace brelvano::compositor
