/*
 * Finds a command's arguments in the payload of its call and words the errors for those that are
 * absent or wrong. A lookup has three outcomes: an error for a bytes payload, a null pointer for
 * an absent key, and otherwise a pointer to the value.
 */
#include "brelvano/app/command_args.hpp"

#include <fmt/format.h>

namespace brelvano::app {

std::string ArgumentError::message() const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

ArgumentError ArgReader::error(std::string_view key, std::string_view detail) const {
  return ArgumentError{std::string(key), std::string(command_), std::string(detail)};
}

ArgumentError ArgReader::missing(std::string_view key) const {
  return error(key, fmt::format("command {} missing required key {}", command_, key));
}

// The pointer leads into the payload itself, so it is valid only while the payload lives
// unchanged. With `{"a":null}`, key `a` gives a pointer to a JSON null, while `b` gives a null
// pointer.
ArgResult<const core::Json*> ArgReader::lookup(std::string_view key) const {
  if (std::holds_alternative<RawBody>(payload_)) {
    return std::unexpected(error(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  const auto& json = std::get<nlohmann::json>(payload_);
  if (!json.is_object()) return nullptr;
  const auto it = json.find(key);
  if (it == json.end()) return nullptr;
  return &*it;
}

}  // namespace brelvano::app
