// The remote's colours from the accent: contrast ratios on sRGB relative luminance, and a
// lightness search in HSL for a variant that reaches a ratio.

#include <algorithm>
#include <cmath>

#include "brelvano/platform/remote_content.hpp"

namespace brelvano::platform {
namespace {

// Takes an 8-bit sRGB channel back to linear light. Channels up to 10 use the straight segment
// (10/255 is about 0.039), and from 11 (about 0.043) the power curve applies.
double remote_linear(std::uint8_t channel) noexcept {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBlack{0, 0, 0, 255};

Rgba opaque(Rgba c) noexcept { return {c.r, c.g, c.b, 255}; }

// The colour must meet the ratio against each reference, so the hardest one decides. An empty span
// counts as reached, and alpha plays no part.
bool reaches(Rgba colour, std::span<const Rgba> references, double minimum) noexcept {
  const double l = relative_luminance(colour);
  return std::all_of(references.begin(), references.end(),
                     [&](Rgba r) { return contrast_ratio(l, relative_luminance(r)) >= minimum; });
}

struct Hsl {
  double h = 0, s = 0, l = 0;
};

Hsl to_hsl(Rgba c) noexcept {
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  Hsl out;
  out.l = (max + min) / 2.0;
  const double d = max - min;
  // A grey has no hue; leaving here keeps h and s at zero and avoids dividing by d, which is zero.
  if (d == 0.0) return out;
  out.s = out.l > 0.5 ? d / (2.0 - max - min) : d / (max + min);
  if (max == r) {
    // Adding 6 keeps the hue from going negative when blue exceeds green: r=1, g=0, b=0.5 gives
    // 5.5, then 5.5/6, about 0.917.
    out.h = (g - b) / d + (g < b ? 6.0 : 0.0);
  } else if (max == g) {
    out.h = (b - r) / d + 2.0;
  } else {
    out.h = (r - g) / d + 4.0;
  }
  out.h /= 6.0;
  return out;
}

double hue_channel(double p, double q, double t) noexcept {
  // The caller shifts a hue in 0..1 by at most a third, so one wrap in either direction is enough.
  if (t < 0.0) t += 1.0;
  if (t > 1.0) t -= 1.0;
  if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
  return p;
}

std::uint8_t to_channel(double v) noexcept {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

Rgba from_hsl(const Hsl& c) noexcept {
  if (c.s == 0.0) {
    const auto v = to_channel(c.l);
    return {v, v, v, 255};
  }
  // q is the highest channel value and p the lowest, with l midway between them: l=0.5, s=1 gives
  // q=1, p=0.
  const double q = c.l < 0.5 ? c.l * (1.0 + c.s) : c.l + c.s - c.l * c.s;
  const double p = 2.0 * c.l - q;
  return {to_channel(hue_channel(p, q, c.h + 1.0 / 3.0)), to_channel(hue_channel(p, q, c.h)),
          to_channel(hue_channel(p, q, c.h - 1.0 / 3.0)), 255};
}

}  // namespace

double relative_luminance(Rgba c) noexcept {
  return 0.2126 * remote_linear(c.r) + 0.7152 * remote_linear(c.g) + 0.0722 * remote_linear(c.b);
}

// Argument order does not matter. The 0.05 terms keep black from dividing by zero and cap the
// ratio at 1.05/0.05 = 21.
double contrast_ratio(double a, double b) noexcept { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

Rgba mix_away_from_text(Rgba colour, Rgba text, double amount) noexcept {
  const Rgba target = relative_luminance(text) > 0.5 ? kBlack : kWhite;
  // Only the upper end is limited here; a negative amount moves away from the target, and the
  // clamp below keeps the channels in range.
  const double t = std::min(amount, 1.0);
  const auto mix = [t](std::uint8_t from, std::uint8_t to) {
    const double v = std::round((static_cast<double>(to) - from) * t + from);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return {mix(colour.r, target.r), mix(colour.g, target.g), mix(colour.b, target.b), 255};
}

// Keeps hue and saturation and walks lightness in up to 100 equal steps, returning the first hit,
// the smallest tried change that reaches the ratio. If none does, the result is plain black or
// white, which may still miss the ratio.
Rgba readable_variant(Rgba colour, std::span<const Rgba> references, bool darken, double minimum_ratio) noexcept {
  if (reaches(colour, references, minimum_ratio)) return opaque(colour);
  const Hsl base = to_hsl(colour);
  for (int i = 1; i <= 100; ++i) {
    Hsl trial = base;
    // With a base lightness of 0.4, step 50 gives 0.2 when darkening and 0.7 when lightening.
    trial.l = darken ? (1.0 - i / 100.0) * base.l : base.l + (1.0 - base.l) * i / 100.0;
    const Rgba candidate = from_hsl(trial);
    if (reaches(candidate, references, minimum_ratio)) return candidate;
  }
  return darken ? kBlack : kWhite;
}

RemotePalette remote_palette(Rgba accent) noexcept {
  const Rgba a = opaque(accent);
  const double la = relative_luminance(a);
  const double with_white = contrast_ratio(la, 1.0);
  const double with_dark = contrast_ratio(la, relative_luminance(remote_colors::kTextDark));
  // White also wins below a luminance of 0.3 even if the dark text contrasts more, because the
  // fill is darkened afterwards to suit it.
  const Rgba text = (with_white >= with_dark || la < 0.3) ? kWhite : remote_colors::kTextDark;
  const std::array<Rgba, 1> text_ref = {text};
  // The fill moves away from its text: darker under white, lighter under dark text.
  const Rgba fill = readable_variant(a, text_ref, text == kWhite, 7.0);
  const std::array<Rgba, 2> border_refs = {remote_colors::kPanelBackground, remote_colors::kNeutral};
  const Rgba border = readable_variant(a, border_refs, false, 3.0);
  return {fill, text, border};
}

}  // namespace brelvano::platform
