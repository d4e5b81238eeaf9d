/*
 * Builds an error's text from its kind: a fixed opening followed by the stored detail, except for
 * unsupported frame data, whose text is fixed and leaves the detail out.
 */
#include "brelvano/compositor/error.hpp"

#include <fmt/format.h>

namespace brelvano::compositor {

std::string CompositorError::message() const {
  switch (kind_) {
    case Kind::Adapter:
      return fmt::format("no suitable GPU adapter: {}", detail_);
    case Kind::Device:
      return fmt::format("failed to create GPU device: {}", detail_);
    case Kind::Surface:
      return fmt::format("failed to create surface: {}", detail_);
    case Kind::SurfaceFrame:
      return fmt::format("surface frame unavailable: {}", detail_);
    case Kind::Readback:
      return fmt::format("GPU readback failed: {}", detail_);
    case Kind::UnsupportedFrameData:
      return "unsupported frame data";
  }
  // Reached when kind_ matches no case; running off the end would be undefined behaviour.
  return "unsupported frame data";
}

}  // namespace brelvano::compositor
