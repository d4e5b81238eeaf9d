#pragma once
// The failure of every command body, sent to Studio as {"code":…,"message":…}.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "brelvano/core/session_error.hpp"

namespace brelvano::app {

enum class ErrorCode : std::uint8_t {
  NotImplemented,
  PermissionDenied,
  NoSession,
  SessionActive,
  NotFound,
  InvalidArgument,
  Capture,
  AccessibilityDenied,
  UpdateUnavailable,
  Internal,
};

inline constexpr std::array<std::string_view, 10> kErrorCodeNames = {
    "notImplemented", "permissionDenied", "noSession",           "sessionActive",     "notFound",
    "invalidArgument", "capture",         "accessibilityDenied", "updateUnavailable", "internal",
};

// The lower-camel wire form ("noSession").
constexpr std::string_view error_code_name(ErrorCode code) {
  return kErrorCodeNames[static_cast<std::size_t>(code)];
}

struct CommandError {
  ErrorCode code = ErrorCode::Internal;
  std::string message;  // a full sentence meant for the user

  static CommandError not_implemented(std::string message) { return {ErrorCode::NotImplemented, std::move(message)}; }
  static CommandError internal(std::string message) { return {ErrorCode::Internal, std::move(message)}; }
  static CommandError invalid_argument(std::string message) {
    return {ErrorCode::InvalidArgument, std::move(message)};
  }
  static CommandError no_session() { return {ErrorCode::NoSession, "Brelvano Presenter isn't open"}; }

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// The conversions every body uses: unknown sources and blur regions are "notFound", every
// other session error "invalidArgument"; an I/O error is "internal" with its text.
CommandError command_error_from(const core::SessionError& error);
CommandError command_error_from_io(const std::error_code& error);

// {"code":"…","message":"…"}, code first: the rejection value of a failed body.
std::string serialize_command_error(const CommandError& error);

// The form used in log lines: the code's name with a capital first letter, ": ", the message
// ("UpdateUnavailable: Couldn't reach the update server. Try again later.").
std::string command_error_text(const CommandError& error);

// A JSON string literal of `text` (quoted and escaped), as rejections before a body runs are sent.
std::string json_string(std::string_view text);

}  // namespace brelvano::app
