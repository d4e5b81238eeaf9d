#pragma once

// The three error types of the platform layer. Each variant has one display
// text; the ones with a payload put it in place of the {} of their template.
// The texts are shown to the user by the commands and events above this layer,
// exactly as they stand here. Any thread may format them.

#include <cstdint>
#include <expected>
#include <string>

namespace brelvano::platform {

// Failures of the native panel, view and window operations.
class PlatformError {
 public:
  enum class Kind : std::uint8_t {
    Unsupported,      // "unsupported on this platform: {}"
    InvalidHandle,    // "invalid window handle"
    NotMainThread,    // "must be called on the main thread"
    Os,               // "OS error: {}"
    NotFound,         // "not found: {}"
    InvalidArgument,  // "invalid argument: {}"
  };

  static PlatformError unsupported(std::string what) { return {Kind::Unsupported, std::move(what)}; }
  static PlatformError invalid_handle() { return {Kind::InvalidHandle, {}}; }
  static PlatformError not_main_thread() { return {Kind::NotMainThread, {}}; }
  static PlatformError os(std::string text) { return {Kind::Os, std::move(text)}; }
  static PlatformError not_found(std::string what) { return {Kind::NotFound, std::move(what)}; }
  static PlatformError invalid_argument(std::string what) {
    return {Kind::InvalidArgument, std::move(what)};
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const;

  bool operator==(const PlatformError&) const = default;

 private:
  PlatformError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Failures of bringing another application's window to the front.
class WindowFrontError {
 public:
  enum class Kind : std::uint8_t {
    Gone,         // "the window is gone"
    Unsupported,  // "bringing windows to the front isn't supported on this platform"
    Other,        // the payload alone
  };

  static WindowFrontError gone() { return {Kind::Gone, {}}; }
  static WindowFrontError unsupported() { return {Kind::Unsupported, {}}; }
  static WindowFrontError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const;

  bool operator==(const WindowFrontError&) const = default;

 private:
  WindowFrontError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Failures of moving and resizing another application's window.
class WindowResizeError {
 public:
  enum class Kind : std::uint8_t {
    AccessibilityDenied,
    Gone,
    NotFound,
    Ambiguous,
    FullScreen,
    Minimized,
    OffScreen,
    Elevated,
    Refused,  // "the app refused: {}"
    Unsupported,
    Other,  // the payload alone
  };

  static WindowResizeError of(Kind kind) { return {kind, {}}; }
  static WindowResizeError refused(std::string text) { return {Kind::Refused, std::move(text)}; }
  static WindowResizeError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const;

  bool operator==(const WindowResizeError&) const = default;

 private:
  WindowResizeError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <typename T = void>
using Result = std::expected<T, PlatformError>;

}  // namespace brelvano::platform
