#include "brelvano/capture/types.hpp"

#include <fmt/format.h>

namespace brelvano::capture {
namespace {

// Quotes a text the way the debug form of a string reads: "a \"b\"".
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string CaptureError::message() const {
  switch (kind) {
    case Kind::PermissionDenied:
      return "screen recording permission not granted";
    case Kind::WindowNotFound:
      return fmt::format("window {} not found or no longer shareable", window);
    case Kind::Unsupported:
      return fmt::format("unsupported: {}", text);
    case Kind::Backend:
      return fmt::format("capture backend error: {}", text);
  }
  return {};
}

std::string CaptureError::debug_string() const {
  switch (kind) {
    case Kind::PermissionDenied:
      return "PermissionDenied";
    case Kind::WindowNotFound:
      return fmt::format("WindowNotFound({})", window);
    case Kind::Unsupported:
      return fmt::format("Unsupported({})", quoted(text));
    case Kind::Backend:
      return fmt::format("Backend({})", quoted(text));
  }
  return {};
}

std::string debug_string(const StopReason& reason) {
  if (std::holds_alternative<WindowClosed>(reason)) {
    return "WindowClosed";
  }
  if (std::holds_alternative<PermissionLost>(reason)) {
    return "PermissionLost";
  }
  return fmt::format("Error({})", std::get<StopError>(reason).error.debug_string());
}

std::string_view to_json_string(PermissionState state) noexcept {
  switch (state) {
    case PermissionState::Granted:
      return "granted";
    case PermissionState::Denied:
      return "denied";
    case PermissionState::NotRequired:
      return "notRequired";
    case PermissionState::RestartRequired:
      return "restartRequired";
  }
  return "denied";
}

std::string_view debug_string(PermissionState state) noexcept {
  switch (state) {
    case PermissionState::Granted:
      return "Granted";
    case PermissionState::Denied:
      return "Denied";
    case PermissionState::NotRequired:
      return "NotRequired";
    case PermissionState::RestartRequired:
      return "RestartRequired";
  }
  return "Denied";
}

}  // namespace brelvano::capture
