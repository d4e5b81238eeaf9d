/*
 * Turns the platform layer's error values into text, one switch per error type. Some kinds have a
 * fixed sentence, in which case any stored detail is left out; others put the detail after a
 * prefix or return it alone. The switches have no default label, so a compiler that checks enum
 * switches can point out a new kind without a text.
 */
#include "brelvano/platform/error.hpp"

#include <fmt/format.h>

namespace brelvano::platform {

std::string PlatformError::message() const {
  switch (kind_) {
    case Kind::Unsupported:
      return fmt::format("unsupported on this platform: {}", detail_);
    case Kind::InvalidHandle:
      return "invalid window handle";
    case Kind::NotMainThread:
      return "must be called on the main thread";
    case Kind::Os:
      return fmt::format("OS error: {}", detail_);
    case Kind::NotFound:
      // A detail of "display" reads "not found: display".
      return fmt::format("not found: {}", detail_);
    case Kind::InvalidArgument:
      return fmt::format("invalid argument: {}", detail_);
  }
  // Reached only if the kind holds a value outside the cases above.
  return "invalid window handle";
}

std::string WindowFrontError::message() const {
  switch (kind_) {
    case Kind::Gone:
      return "the window is gone";
    case Kind::Unsupported:
      return "bringing windows to the front isn't supported on this platform";
    case Kind::Other:
      // The detail is the whole message here, so whoever creates this kind must supply a complete
      // text; an empty detail gives an empty message.
      return detail_;
  }
  return detail_;
}

std::string WindowResizeError::message() const {
  switch (kind_) {
    case Kind::AccessibilityDenied:
      return "Brelvano needs Accessibility permission to resize other apps' windows";
    case Kind::Gone:
      return "the window is gone";
    case Kind::NotFound:
      return "couldn't find this window through Accessibility";
    case Kind::Ambiguous:
      return "the app has several windows with this exact frame and title, so Brelvano can't tell "
             "which one to resize";
    case Kind::FullScreen:
      return "the window is full screen; exit full screen first";
    case Kind::Minimized:
      return "the window is minimized; restore it first";
    case Kind::OffScreen:
      return "the window isn't on screen (another Space, or the app is hidden)";
    case Kind::Elevated:
      return "the app runs as administrator, so the system doesn't let Brelvano resize it";
    case Kind::Refused:
      // The detail follows the colon, so it should read as the reason and not as a sentence that
      // names the app again.
      return fmt::format("the app refused: {}", detail_);
    case Kind::Unsupported:
      return "resizing windows isn't supported on this platform";
    case Kind::Other:
      return detail_;
  }
  return detail_;
}

}  // namespace brelvano::platform
