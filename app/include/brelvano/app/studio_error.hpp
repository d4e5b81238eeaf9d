#pragma once

// Why Studio's window could not open, or why a message Studio's page posted
// carries no arguments the dispatcher can read.

#include <cstdint>
#include <string_view>

#include "brelvano/app/app_error.hpp"

namespace brelvano::app {

enum class StudioErrorKind : std::uint8_t {
  window_not_created,      // "the Studio window could not be created"
  arguments_not_text,      // "the arguments are not JSON text"
  arguments_not_writable,  // "the arguments cannot be written as JSON"
  arguments_malformed,     // "the arguments are not well-formed JSON (text with a lone UTF-16 surrogate?)"
};
constexpr std::string_view error_text(StudioErrorKind kind) {
  switch (kind) {
    case StudioErrorKind::window_not_created: return "the Studio window could not be created";
    case StudioErrorKind::arguments_not_text: return "the arguments are not JSON text";
    case StudioErrorKind::arguments_not_writable: return "the arguments cannot be written as JSON";
    case StudioErrorKind::arguments_malformed:
      return "the arguments are not well-formed JSON (text with a lone UTF-16 surrogate?)";
  }
  return "";
}
using StudioError = AppError<StudioErrorKind>;

}  // namespace brelvano::app
