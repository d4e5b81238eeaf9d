/*
 * Keeps the GLSL sources as string pieces and joins them into whole programs on request. A
 * fragment program is a prelude with the #version line, then defines and helper functions, then a
 * main, so the joining order matters: each piece uses names declared by those before it. The quad
 * programs turn a distance to the shape's edge into coverage and write premultiplied colour; the
 * blur programs shrink, blur and scale back up; the blit draws the finished image to the window.
 * Outputs of a vertex stage and inputs of its fragment stage are matched by name and type, so both
 * sides change together.
 */
#include "shaders.hpp"

#include <fmt/format.h>

namespace brelvano::compositor::shaders {

namespace {

// The low two bits of gl_VertexID choose the corner: 0, 1, 2, 3 give (0,0), (1,0), (0,1), (1,1),
// the order a triangle strip wants. i_bounds only says which pixels are drawn, while i_shape is
// what distances are measured from, so the bounds can be larger and leave room for a soft edge. On
// a canvas 200 wide, p.x = 50 becomes 50 / 200 * 2 - 1 = -0.5. v_p is the one interpolated output;
// in the fragment stage it is the canvas position being shaded.
constexpr const char* kQuadVertex = R"(#version 330 core
layout(std140) uniform Globals { vec4 canvas; };
layout(location = 0) in vec4 i_bounds;
layout(location = 1) in vec4 i_shape;
layout(location = 2) in vec4 i_color0;
layout(location = 3) in vec4 i_color1;
layout(location = 4) in vec4 i_uv;
layout(location = 5) in vec4 i_clip;
layout(location = 6) in vec4 i_params;
layout(location = 7) in uvec4 i_mode;
out vec2 v_p;
flat out vec4 v_shape;
flat out vec4 v_color0;
flat out vec4 v_color1;
flat out vec4 v_uv;
flat out vec4 v_clip;
flat out vec4 v_params;
flat out uvec2 v_mode;
void main() {
  int vi = gl_VertexID;
  vec2 corner = vec2(float(vi & 1), float((vi >> 1) & 1));
  vec2 p = i_bounds.xy + corner * i_bounds.zw;
  gl_Position = vec4(p.x / canvas.x * 2.0 - 1.0, p.y / canvas.y * 2.0 - 1.0, 0.0, 1.0);
  v_p = p;
  v_shape = i_shape;
  v_color0 = i_color0;
  v_color1 = i_color1;
  v_uv = i_uv;
  v_clip = i_clip;
  v_params = i_params;
  v_mode = i_mode.xy;
}
)";

// Shared by every quad fragment program: inputs, the clip test and the distance functions.
constexpr const char* kQuadPrelude = R"(#version 330 core
in vec2 v_p;
flat in vec4 v_shape;
flat in vec4 v_color0;
flat in vec4 v_color1;
flat in vec4 v_uv;
flat in vec4 v_clip;
flat in vec4 v_params;
flat in uvec2 v_mode;

bool clipped(vec2 p) {
  return p.x < v_clip.x || p.y < v_clip.y || p.x > v_clip.x + v_clip.z || p.y > v_clip.y + v_clip.w;
}
float sd_round_box(vec2 p, vec2 h, float r) {
  float rr = min(r, min(h.x, h.y));
  vec2 q = abs(p) - h + rr;
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - rr;
}
float box_distance(vec2 p) {
  vec2 half_size = v_shape.zw * 0.5;
  return sd_round_box(p - (v_shape.xy + half_size), half_size, v_params.x);
}
vec4 premultiply(vec4 colour, float coverage) {
  float a = colour.a * coverage * v_params.z;
  return vec4(colour.rgb * v_params.w * a, a);
}
vec2 texture_point(vec2 p) {
  vec2 t = (p - v_shape.xy) / max(v_shape.zw, vec2(0.001));
  return mix(v_uv.xy, v_uv.zw, t);
}
)";

// sd_tapered returns the distance in x and the place along the axis, 0 to 1, in y. The radius
// follows that place: ra = 2 and rb = 6 give 4 halfway. Ends that nearly coincide become a disc of
// the larger radius, which avoids dividing by a length near zero. sd_triangle keeps the least
// squared edge distance in d.x and the least edge side in d.y; s cancels the winding, so the
// result is negative inside for either corner order. smooth_step needs lo below hi.
constexpr const char* kShapes = R"(
float smooth_step(float lo, float hi, float x) {
  float t = clamp((x - lo) / (hi - lo), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
vec2 sd_tapered(vec2 p, vec2 a, vec2 b, float ra, float rb) {
  vec2 ba = b - a;
  float l2 = dot(ba, ba);
  if (l2 < 1e-6) {
    return vec2(length(p - a) - max(ra, rb), 0.0);
  }
  float t = clamp(dot(p - a, ba) / l2, 0.0, 1.0);
  float radius = ra + (rb - ra) * t;
  return vec2(length(p - a - ba * t) - radius, t);
}
float sd_triangle(vec2 p, vec2 p0, vec2 p1, vec2 p2) {
  vec2 e0 = p1 - p0;
  vec2 e1 = p2 - p1;
  vec2 e2 = p0 - p2;
  vec2 v0 = p - p0;
  vec2 v1 = p - p1;
  vec2 v2 = p - p2;
  vec2 pq0 = v0 - e0 * clamp(dot(v0, e0) / dot(e0, e0), 0.0, 1.0);
  vec2 pq1 = v1 - e1 * clamp(dot(v1, e1) / dot(e1, e1), 0.0, 1.0);
  vec2 pq2 = v2 - e2 * clamp(dot(v2, e2) / dot(e2, e2), 0.0, 1.0);
  float s = sign(e0.x * e2.y - e0.y * e2.x);
  vec2 d = min(min(vec2(dot(pq0, pq0), s * (v0.x * e0.y - v0.y * e0.x)),
                   vec2(dot(pq1, pq1), s * (v1.x * e1.y - v1.y * e1.x))),
               vec2(dot(pq2, pq2), s * (v2.x * e2.y - v2.y * e2.x)));
  return -sqrt(d.x) * sign(d.y);
}
)";

// Signed-distance shading for every mode at once: the ink layers draw segments, discs and
// triangles in one run. Modes 1, 6 and 7 only reach it with the white dummy bound, so their
// sample is white.
constexpr const char* kShadeAnyMode = R"(
vec4 shade(vec2 p) {
  if (clipped(p)) {
    return vec4(0.0);
  }
  uint m = v_mode.x;
  vec4 colour = v_color0;
  float coverage = 1.0;
  if (m == 2u) {
    coverage = clamp(0.5 - box_distance(p), 0.0, 1.0);
    vec2 a = v_uv.xy;
    vec2 b = v_uv.zw;
    float t = clamp(dot(p - a, b - a) / max(dot(b - a, b - a), 1e-6), 0.0, 1.0);
    colour = mix(v_color0, v_color1, t);
  } else if (m == 3u) {
    coverage = 1.0 - smooth_step(-v_params.y, v_params.y, box_distance(p));
  } else if (m == 4u) {
    vec2 dt = sd_tapered(p, v_shape.xy, v_shape.zw, v_params.x, v_uv.x);
    coverage = clamp(0.5 - dt.x, 0.0, 1.0) * mix(v_uv.y, v_uv.z, dt.y);
  } else if (m == 5u) {
    coverage = clamp(0.5 - (abs(box_distance(p)) - v_params.y * 0.5), 0.0, 1.0);
  } else if (m == 8u) {
    coverage = clamp(0.5 - sd_triangle(p, v_shape.xy, v_shape.zw, v_uv.xy), 0.0, 1.0);
  } else if (m == 6u) {
    return vec4(v_params.z);
  } else if (m == 7u) {
    coverage = 1.0;
  } else {
    if (m == 1u) {
      colour = vec4(1.0);
    }
    coverage = clamp(0.5 - box_distance(p), 0.0, 1.0);
  }
  return premultiply(colour, coverage);
}
)";

// The same shading for one mode, without the mode switch: llvmpipe runs every branch of a
// switch for every fragment, so a program per mode costs only what its mode needs. The clip
// zeroes the coverage instead of returning early; either way the fragment is discarded.
constexpr const char* kShadeOneMode = R"(
vec4 shade(vec2 p) {
  vec4 colour = v_color0;
#if MODE == 2
  float coverage = clamp(0.5 - box_distance(p), 0.0, 1.0);
  vec2 a = v_uv.xy;
  vec2 b = v_uv.zw;
  float t = clamp(dot(p - a, b - a) / max(dot(b - a, b - a), 1e-6), 0.0, 1.0);
  colour = mix(v_color0, v_color1, t);
#elif MODE == 3
  float coverage = 1.0 - smooth_step(-v_params.y, v_params.y, box_distance(p));
#elif MODE == 4
  vec2 dt = sd_tapered(p, v_shape.xy, v_shape.zw, v_params.x, v_uv.x);
  float coverage = clamp(0.5 - dt.x, 0.0, 1.0) * mix(v_uv.y, v_uv.z, dt.y);
#elif MODE == 5
  float coverage = clamp(0.5 - (abs(box_distance(p)) - v_params.y * 0.5), 0.0, 1.0);
#elif MODE == 8
  float coverage = clamp(0.5 - sd_triangle(p, v_shape.xy, v_shape.zw, v_uv.xy), 0.0, 1.0);
#else
  float coverage = clamp(0.5 - box_distance(p), 0.0, 1.0);
#endif
  return premultiply(colour, clipped(p) ? 0.0 : coverage);
}
)";

// Needs a shade() defined ahead of it. The colour is premultiplied, so zero alpha means zero
// colour as well, and the discard drops only fragments that have nothing to add.
constexpr const char* kShapesMain = R"(
layout(location = 0) out vec4 o_color;
void main() {
  vec4 c = shade(v_p);
  if (c.a <= 0.0) discard;
  o_color = c;
}
)";

// v_mode.y picks the target: 1 is the highlight, any other value the ink. Both outputs are
// assigned on both paths because an output left unwritten is undefined; the zero vector adds
// nothing to the other target under premultiplied blending.
constexpr const char* kLayerMain = R"(
layout(location = 0) out vec4 o_ink;
layout(location = 1) out vec4 o_highlight;
void main() {
  vec4 c = shade(v_p);
  if (c.a <= 0.0) discard;
  if (v_mode.y == 1u) {
    o_ink = vec4(0.0);
    o_highlight = c;
  } else {
    o_ink = c;
    o_highlight = vec4(0.0);
  }
}
)";

// Mode 1: a box filter of KX × KY taps, unrolled (the tap counts are fixed per program);
// mode 6 never reaches this program. On llvmpipe a discard ahead of the texture fetches
// costs more than the fetches it saves, so the clip only zeroes the coverage and the one
// discard at the end drops the fragment.
constexpr const char* kTextureMain = R"(
uniform sampler2D tex;
layout(location = 0) out vec4 o_color;
void main() {
  vec2 p = v_p;
  float coverage = clipped(p) ? 0.0 : clamp(0.5 - box_distance(p), 0.0, 1.0);
  vec2 st = texture_point(p);
  vec2 duv = (v_uv.zw - v_uv.xy) / max(v_shape.zw, vec2(0.001));
  vec4 acc = vec4(0.0);
  for (int j = 0; j < KY; ++j) {
    for (int i = 0; i < KX; ++i) {
      vec2 o = (vec2(float(i), float(j)) + 0.5) / vec2(float(KX), float(KY)) - 0.5;
      acc += textureLod(tex, st + o * duv, 0.0);
    }
  }
  vec4 c = premultiply(acc / float(KX * KY), coverage);
  if (c.a <= 0.0) discard;
  o_color = c;
}
)";

// The texels are premultiplied already, so v_params.z scales all four channels alike: at 0.5,
// (0.4, 0.2, 0, 0.8) becomes (0.2, 0.1, 0, 0.4). Going through premultiply() would multiply the
// colour by alpha a second time. There is no edge distance here, so v_params.x rounds no corners.
constexpr const char* kPremultipliedMain = R"(
uniform sampler2D tex;
layout(location = 0) out vec4 o_color;
void main() {
  vec2 p = v_p;
  vec4 c = clipped(p) ? vec4(0.0) : textureLod(tex, texture_point(p), 0.0) * v_params.z;
  if (c.a <= 0.0) discard;
  o_color = c;
}
)";

// The texture's red channel is the coverage and the colour comes from v_color0: red 0.5 with a
// colour alpha of 0.8 and v_params.z = 1 gives alpha 0.4. The explicit level 0 matters because the
// fetch is conditional, and implicit derivatives are undefined where neighbouring fragments take
// different branches.
constexpr const char* kAtlasMain = R"(
uniform sampler2D tex;
layout(location = 0) out vec4 o_color;
void main() {
  vec2 p = v_p;
  float coverage = clipped(p) ? 0.0 : textureLod(tex, texture_point(p), 0.0).r;
  vec4 c = premultiply(v_color0, coverage);
  if (c.a <= 0.0) discard;
  o_color = c;
}
)";

// dst is a rectangle in pixels of the target being drawn, and sizes.xy is that target's size;
// sizes.zw is the size of the source texture. The uniform block must stay the same, member for
// member, as the one in kBlurPrelude, or the two stages do not link.
constexpr const char* kBlurVertex = R"(#version 330 core
layout(std140) uniform BlurParams {
  vec4 dst; vec4 sizes; vec4 clamp_r; vec4 shape; vec4 clip; vec4 misc; vec4 dir;
};
void main() {
  int i = gl_VertexID;
  vec2 corner = vec2(float(i & 1), float((i >> 1) & 1));
  vec2 q = dst.xy + corner * dst.zw;
  gl_Position = vec4(q.x / sizes.x * 2.0 - 1.0, q.y / sizes.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Under std140 the seven vec4s lie 16 bytes apart, from offset 0 to 96, so reordering them changes
// what each stage reads. clamp_r and clip hold two corners, whereas dst and shape hold a corner
// and a size. misc carries the scale factor, the taps per side, the corner radius and sigma; dir
// carries the step in xy and the kernel reach in z.
constexpr const char* kBlurPrelude = R"(#version 330 core
layout(std140) uniform BlurParams {
  vec4 dst; vec4 sizes; vec4 clamp_r; vec4 shape; vec4 clip; vec4 misc; vec4 dir;
};
uniform sampler2D src;
layout(location = 0) out vec4 o_color;
)";

// Each target pixel averages n × n taps over the f × f source box it stands for. With f = 4 and n
// = 2, pixel 3 covers 12 to 16 and taps at 13 and 15; these fall between texel centres, so a
// linear filter takes in all four texels of each axis. Taps stay half a texel inside clamp_r,
// which keeps the filter from pulling in colour from outside the region. The lower bound on e
// keeps the box from collapsing where it is clamped at the region's edge.
constexpr const char* kBlurDown = R"(
void main() {
  vec2 t = floor(gl_FragCoord.xy);
  float f = misc.x;
  int n = int(misc.y);
  vec2 lo = clamp_r.xy;
  vec2 hi = clamp_r.zw;
  vec2 b0 = clamp(t * f, lo, hi);
  vec2 b1 = clamp((t + 1.0) * f, lo, hi);
  vec2 e = max(b1 - b0, vec2(0.001));
  vec2 smin = lo + 0.5;
  vec2 smax = max(hi - 0.5, lo + 0.5);
  vec4 acc = vec4(0.0);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      vec2 pt = clamp(b0 + (vec2(float(i), float(j)) + 0.5) * e / float(n), smin, smax);
      acc += textureLod(src, pt / sizes.zw, 0.0);
    }
  }
  o_color = acc / float(n * n);
}
)";

// Blurs along one direction per pass: a Gaussian is separable, so a pass with d = (1,0) and
// another with d = (0,1) give the full two-dimensional blur. Weights are not normalised
// beforehand; with sigma = 2 the tap at k = 2 weighs exp(-4/8), about 0.61. Dividing by their sum
// keeps the brightness although the kernel is cut off at r. Past the region the edge texel is
// repeated; hi is the last texel included, hence the minus 1. sigma must be above zero.
constexpr const char* kBlurGauss = R"(
void main() {
  ivec2 c = ivec2(floor(gl_FragCoord.xy));
  ivec2 lo = ivec2(clamp_r.xy);
  ivec2 hi = max(ivec2(clamp_r.zw) - 1, lo);
  float sigma = misc.w;
  int r = int(dir.z);
  ivec2 d = ivec2(dir.xy);
  vec4 acc = vec4(0.0);
  float total = 0.0;
  for (int k = -r; k <= r; ++k) {
    float w = exp(-float(k * k) / (2.0 * sigma * sigma));
    acc += texelFetch(src, clamp(c + d * k, lo, hi), 0) * w;
    total += w;
  }
  o_color = acc / total;
}
)";

// Scales the blurred image up by misc.x with a cubic B-spline, folding its sixteen texels into
// four taps; this needs a linearly filtered source. Each tap sits between two texel centres where
// the filter mixes them in the right ratio. At a = 0 the weights are 1/6, 4/6, 1/6 and 0, so g0 =
// 5/6 and h0 = i - 0.5 + 0.8, which takes 0.8 of texel i and 0.2 of the one before. The sampled
// alpha is ignored: the blurred image counts as opaque and only cov fades it.
constexpr const char* kBlurComposite = R"(
float sd_round_box(vec2 p, vec2 h, float r) {
  float rr = min(r, min(h.x, h.y));
  vec2 q = abs(p) - h + rr;
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - rr;
}
vec4 tap(vec2 pt) {
  vec2 lo = clamp_r.xy + 0.5;
  vec2 hi = max(clamp_r.zw - 0.5, lo);
  return textureLod(src, clamp(pt, lo, hi) / sizes.zw, 0.0);
}
void main() {
  vec2 pc = gl_FragCoord.xy;
  if (pc.x < clip.x || pc.y < clip.y || pc.x > clip.z || pc.y > clip.w) discard;
  vec2 half_size = shape.zw * 0.5;
  float d = sd_round_box(pc - (shape.xy + half_size), half_size, misc.z);
  float cov = clamp(0.5 - d, 0.0, 1.0);
  if (cov <= 0.0) discard;
  vec2 q = pc / misc.x;
  vec2 tc = q - 0.5;
  vec2 i = floor(tc);
  vec2 a = tc - i;
  vec2 a2 = a * a;
  vec2 a3 = a2 * a;
  vec2 w0 = (1.0 - 3.0 * a + 3.0 * a2 - a3) / 6.0;
  vec2 w1 = (4.0 - 6.0 * a2 + 3.0 * a3) / 6.0;
  vec2 w2 = (1.0 + 3.0 * a + 3.0 * a2 - 3.0 * a3) / 6.0;
  vec2 w3 = a3 / 6.0;
  vec2 g0 = w0 + w1;
  vec2 g1 = w2 + w3;
  vec2 h0 = i - 0.5 + w1 / g0;
  vec2 h1 = i + 1.5 + w3 / g1;
  vec4 colour = g0.y * (g0.x * tap(vec2(h0.x, h0.y)) + g1.x * tap(vec2(h1.x, h0.y))) +
                g1.y * (g0.x * tap(vec2(h0.x, h1.y)) + g1.x * tap(vec2(h1.x, h1.y)));
  o_color = vec4(colour.rgb * cov, cov);
}
)";

// One triangle covers the whole window, so there is no diagonal shared by two. Vertices 0, 1, 2
// get (u, v) = (0,0), (2,0), (0,2) and land at (-1,1), (3,1), (-1,-3); what lies outside is cut
// away. The y is flipped here so that v = 0, the top row of an offscreen image, appears at the top
// of the window.
constexpr const char* kBlitVertex = R"(#version 330 core
out vec2 v_uv;
void main() {
  int i = gl_VertexID;
  float u = float((i << 1) & 2);
  float v = float(i & 2);
  gl_Position = vec4(2.0 * u - 1.0, 1.0 - 2.0 * v, 0.0, 1.0);
  v_uv = vec2(u, v);
}
)";

// The window framebuffer may store sRGB bytes without encoding them itself; then the blit
// encodes (encode = 1), so the Presenter does not show a dark, linear image. A transparent
// window's bytes are premultiplied encoded colour (encode = 2): the straight colour is
// encoded, then multiplied by alpha again.
constexpr const char* kBlitFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D src;
uniform int encode;
layout(location = 0) out vec4 o_color;
vec3 to_srgb(vec3 v) {
  vec3 lo = v * 12.92;
  vec3 hi = 1.055 * pow(v, vec3(1.0 / 2.4)) - 0.055;
  return mix(hi, lo, vec3(lessThanEqual(v, vec3(0.0031308))));
}
void main() {
  vec4 c = textureLod(src, v_uv, 0.0);
  if (encode == 2) {
    vec3 straight = c.a > 0.0 ? clamp(c.rgb / c.a, 0.0, 1.0) : vec3(0.0);
    o_color = vec4(to_srgb(straight) * c.a, c.a);
  } else {
    o_color = encode != 0 ? vec4(to_srgb(clamp(c.rgb, 0.0, 1.0)), c.a) : c;
  }
}
)";

}  // namespace

const char* quad_vertex() { return kQuadVertex; }

// The text depends on the mode or the tap counts, so a new string is made for each call. The
// defines go in after the prelude because GLSL wants #version ahead of everything but comments and
// blanks.
std::string quad_fragment(gpu::QuadProgram program) {
  using Kind = gpu::QuadProgram::Kind;
  switch (program.kind) {
    case Kind::Shapes:
      // MODE is settled when the shader is compiled and v_mode.x is not read, so every quad drawn
      // with this program must have the mode it was made for. A mode without a branch in
      // kShadeOneMode is filled as a plain rounded box.
      return fmt::format("{}#define MODE {}\n{}{}{}", kQuadPrelude, int{program.mode}, kShapes,
                         kShadeOneMode, kShapesMain);
    case Kind::Texture:
      // Both counts must be at least 1, since the shader divides by them. KX = 2 places taps at
      // -0.25 and +0.25 of a pixel's footprint around its centre.
      return fmt::format("{}#define KX {}\n#define KY {}\n{}", kQuadPrelude, int{program.kx},
                         int{program.ky}, kTextureMain);
    case Kind::Premultiplied:
      return std::string(kQuadPrelude) + kPremultipliedMain;
    case Kind::Atlas:
      return std::string(kQuadPrelude) + kAtlasMain;
  }
  // A kind without a case above gets the program that looks at v_mode for each fragment, which can
  // shade a mix of modes.
  return std::string(kQuadPrelude) + kShapes + kShadeAnyMode + kShapesMain;
}

// Differs from the any-mode quad program only in its main, so a shape has the same edges and
// colours in an ink layer as elsewhere. None of the pieces declares a sampler, so no texture has
// to be bound.
std::string ink_layer_fragment() {
  return std::string(kQuadPrelude) + kShapes + kShadeAnyMode + kLayerMain;
}

const char* blur_vertex() { return kBlurVertex; }

// The first call builds all three texts, whichever stage it asks for. They are static so that the
// returned pointers stay valid after the call; callers must not free them.
const char* blur_fragment(gpu::BlurStage stage) {
  static const std::string down = std::string(kBlurPrelude) + kBlurDown;
  static const std::string gauss = std::string(kBlurPrelude) + kBlurGauss;
  static const std::string comp = std::string(kBlurPrelude) + kBlurComposite;
  switch (stage) {
    case gpu::BlurStage::Down:
      return down.c_str();
    case gpu::BlurStage::Blur:
      return gauss.c_str();
    case gpu::BlurStage::Composite:
      return comp.c_str();
  }
  // Reached only by a value that names none of the stages; the caller still gets a complete
  // program, not a null pointer.
  return down.c_str();
}

const char* blit_vertex() { return kBlitVertex; }
const char* blit_fragment() { return kBlitFragment; }

}  // namespace brelvano::compositor::shaders
