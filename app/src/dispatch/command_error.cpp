/*
 * Turns session and I/O failures into command errors, and command errors into a JSON object or a
 * plain line of text.
 */
#include "brelvano/app/command_error.hpp"
#include "brelvano/app/session_state.hpp"

#include <cctype>

namespace brelvano::app {

std::string json_string(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes can make it grow further.
  out.reserve(text.size() + 2);
  write_json_string(out, text);
  return out;
}

CommandError command_error_from(const core::SessionError& error) {
  using Kind = core::SessionError::Kind;
  // An unknown source or blur region counts as not found; every other kind is blamed on the
  // argument.
  const bool missing = error.kind == Kind::UnknownSource || error.kind == Kind::UnknownBlurRegion;
  return {missing ? ErrorCode::NotFound : ErrorCode::InvalidArgument, error.message()};
}

CommandError command_error_from_io(const std::error_code& error) { return CommandError::internal(error.message()); }

std::string serialize_command_error(const CommandError& error) {
  std::string out = "{\"code\":";
  out += json_string(error_code_name(error.code));
  out += ",\"message\":";
  out += json_string(error.message);
  out += '}';
  return out;
}

std::string command_error_text(const CommandError& error) {
  std::string name(error_code_name(error.code));
  // The check keeps `name[0]` off an empty name. The cast is needed because `toupper` is undefined
  // for negative values other than EOF.
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name + ": " + error.message;
}

}  // namespace brelvano::app
