#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace brelvano::compositor {

// The compositor's one error type. Each variant has one user-facing text; five carry
// the lower layer's explanation in place of the {} of their template.
class CompositorError {
 public:
  enum class Kind : std::uint8_t {
    Adapter,               // "no suitable GPU adapter: {}"
    Device,                // "failed to create GPU device: {}"
    Surface,               // "failed to create surface: {}"
    SurfaceFrame,          // "surface frame unavailable: {}"
    Readback,              // "GPU readback failed: {}"
    UnsupportedFrameData,  // "unsupported frame data"
  };

  static CompositorError adapter(std::string text) { return {Kind::Adapter, std::move(text)}; }
  static CompositorError device(std::string text) { return {Kind::Device, std::move(text)}; }
  static CompositorError surface(std::string text) { return {Kind::Surface, std::move(text)}; }
  static CompositorError surface_frame(std::string text) {
    return {Kind::SurfaceFrame, std::move(text)};
  }
  static CompositorError readback(std::string text) { return {Kind::Readback, std::move(text)}; }
  static CompositorError unsupported_frame_data() { return {Kind::UnsupportedFrameData, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The payload of the variant; empty for UnsupportedFrameData.
  const std::string& detail() const noexcept { return detail_; }
  // The display text: the variant's template with the payload in place.
  std::string message() const;

  bool operator==(const CompositorError&) const = default;

 private:
  CompositorError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <typename T = void>
using Result = std::expected<T, CompositorError>;

}  // namespace brelvano::compositor
