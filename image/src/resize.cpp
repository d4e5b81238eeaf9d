#include <algorithm>
#include <cmath>
#include <cstdint>

#include "brelvano/image/image.hpp"

namespace brelvano::image {
namespace {

// The source pixels one output pixel covers along one axis, with their shares.
struct Span {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t weights = 0;  // offset into Axis::weight
};

struct Axis {
  std::vector<Span> spans;
  std::vector<float> weight;
};

// Output pixel i covers [i * n / m, (i + 1) * n / m) of the source; each source pixel
// counts by the length it shares with that interval, and the shares add up to 1.
Axis make_axis(std::uint32_t source, std::uint32_t target) {
  Axis axis;
  axis.spans.reserve(target);
  const double scale = static_cast<double>(source) / target;
  for (std::uint32_t i = 0; i < target; ++i) {
    const double start = i * scale;
    const double end = std::min<double>((i + 1) * scale, source);
    auto first = static_cast<std::uint32_t>(std::floor(start));
    auto last = static_cast<std::uint32_t>(std::ceil(end));
    first = std::min(first, source - 1);
    last = std::clamp(last, first + 1, source);
    Span span{first, last - first, static_cast<std::uint32_t>(axis.weight.size())};
    double total = 0.0;
    for (std::uint32_t j = first; j < last; ++j) {
      const double share = std::min<double>(end, j + 1.0) - std::max<double>(start, j);
      axis.weight.push_back(static_cast<float>(std::max(share, 0.0)));
      total += std::max(share, 0.0);
    }
    if (total <= 0.0) {
      axis.weight[span.weights] = 1.0f;
      total = 1.0;
    }
    for (std::uint32_t k = 0; k < span.count; ++k) {
      axis.weight[span.weights + k] = static_cast<float>(axis.weight[span.weights + k] / total);
    }
    axis.spans.push_back(span);
  }
  return axis;
}

// One source row scaled along x, as four float channels per output pixel. With
// straight alpha the colour channels are first multiplied by alpha, so transparent
// pixels add no colour to their neighbours. Three-byte pixels are opaque.
template <std::uint32_t Channels>
void scale_row(const std::uint8_t* row, const Axis& axis, bool straight, float* out) {
  for (std::size_t i = 0; i < axis.spans.size(); ++i) {
    const Span& span = axis.spans[i];
    float c0 = 0, c1 = 0, c2 = 0, a = 0;
    const std::uint8_t* p = row + std::size_t{span.first} * Channels;
    const float* w = axis.weight.data() + span.weights;
    for (std::uint32_t k = 0; k < span.count; ++k, p += Channels) {
      const float alpha = Channels == 4 ? p[3] : 255.0f;
      const float f = straight ? w[k] * alpha : w[k];
      c0 += f * p[0];
      c1 += f * p[1];
      c2 += f * p[2];
      a += w[k] * alpha;
    }
    out[i * 4 + 0] = c0;
    out[i * 4 + 1] = c1;
    out[i * 4 + 2] = c2;
    out[i * 4 + 3] = a;
  }
}

std::uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v + 0.5f);
}

}  // namespace

Result<Image> resize_area(const ImageView& pixels, std::uint32_t width, std::uint32_t height,
                          Alpha alpha) {
  if (!pixels.usable() || width == 0 || height == 0) {
    return std::unexpected(ImageError::bad_buffer());
  }
  const std::uint32_t channels = bytes_per_pixel(pixels.format);
  Image out;
  out.width = width;
  out.height = height;
  out.format = pixels.format;
  out.pixels.resize(std::size_t{width} * height * channels);

  const Axis xs = make_axis(pixels.width, width);
  const Axis ys = make_axis(pixels.height, height);
  const bool straight = alpha == Alpha::Straight;
  const std::size_t row_floats = std::size_t{width} * 4;
  std::vector<float> accumulator(row_floats);
  // Neighbouring output rows share at most their boundary source row: keep the last
  // scaled row so that it is scaled once.
  std::vector<float> scaled(row_floats);
  std::uint32_t scaled_row = UINT32_MAX;

  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(accumulator.begin(), accumulator.end(), 0.0f);
    const Span& span = ys.spans[y];
    for (std::uint32_t k = 0; k < span.count; ++k) {
      const std::uint32_t sy = span.first + k;
      if (sy != scaled_row) {
        const std::uint8_t* source = pixels.data + std::size_t{sy} * pixels.stride;
        if (channels == 4) {
          scale_row<4>(source, xs, straight, scaled.data());
        } else {
          scale_row<3>(source, xs, straight, scaled.data());
        }
        scaled_row = sy;
      }
      const float w = ys.weight[span.weights + k];
      for (std::size_t i = 0; i < row_floats; ++i) accumulator[i] += w * scaled[i];
    }
    std::uint8_t* dst = out.pixels.data() + std::size_t{y} * width * channels;
    for (std::uint32_t x = 0; x < width; ++x, dst += channels) {
      const float* a = accumulator.data() + std::size_t{x} * 4;
      if (straight) {
        const float inverse = a[3] > 0.0f ? 1.0f / a[3] : 0.0f;
        dst[0] = to_byte(a[0] * inverse);
        dst[1] = to_byte(a[1] * inverse);
        dst[2] = to_byte(a[2] * inverse);
      } else {
        dst[0] = to_byte(a[0]);
        dst[1] = to_byte(a[1]);
        dst[2] = to_byte(a[2]);
      }
      if (channels == 4) dst[3] = to_byte(a[3]);
    }
  }
  return out;
}

}  // namespace brelvano::image
