#pragma once

// The JSON names a record's header needs to declare its readers and writers:
// the value type (declared only: nlohmann's json_fwd.hpp), the text layouts and
// the read errors. Parsing nlohmann's full header costs seconds per file, and
// most files that see a record never touch its JSON form; the code that builds,
// reads or walks values includes json.hpp, json_read.hpp or json_write.hpp.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace brelvano::core {

using Json = nlohmann::json;

enum class JsonLayout {
  // No white space at all: replies to Studio.
  Compact,
  // Two spaces per level, `"name": value`, one member or element per line,
  // empty containers as [] and {}, no final newline: settings.json.
  Indented,
};

enum class JsonReadErrorKind {
  Type,             // wrong JSON kind
  Length,           // array form with too few or too many elements
  DuplicateMember,  // a member given under two names (alias)
  MissingMember,    // a required member absent in object form
  UnknownVariant,   // a string that names no value of an enumeration or kind
  OutOfRange,       // an integer outside the member's range
  InvalidValue,     // any other refused value (e.g. a colour text)
};

struct JsonReadError {
  JsonReadErrorKind kind;
  std::string message;
};

template <class T>
using JsonReadResult = std::expected<T, JsonReadError>;

}  // namespace brelvano::core
