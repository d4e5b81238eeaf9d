#pragma once

// Parsing JSON text into the in-memory value every reader works on.
//
// The value is nlohmann::json with its default std::map objects, which gives
// what every record reader relies on:
//   - each member name once; when the text repeats a name the later value wins
//     (unless `refuse_duplicates` is asked for);
//   - members iterated in byte order of their names;
//   - three number kinds kept apart: unsigned (is_number_unsigned), negative
//     integer (is_number_integer() && !is_number_unsigned()), and float
//     (is_number_float: a fraction or an exponent, "30.0" and "3e1" included,
//     or an integer beyond the 64-bit range).
// On top of nlohmann's own strict parse, `parse_json` adds:
//   - a nesting limit of `kJsonMaxDepth` (copying a very deep value would
//     overflow the stack, so deeper documents are refused as malformed);
//   - "-0" read as the float -0.0 (nlohmann gives integer 0);
//   - errors with a 1-based line and column, in our own words.
// A UTF-8 byte order mark at the very start is skipped. Invalid UTF-8, lone
// surrogate escapes, trailing text and numbers whose double is infinite
// ("1e400") are refused.
//
// Never look members up with the non-const operator[]: it inserts nulls. Use
// find() or contains(). Never read records with get<T>(): see json_read.hpp.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "brelvano/core/json_fwd.hpp"

namespace brelvano::core {

// Deepest nesting of arrays and objects a document may have; one more level
// is a parse error.
inline constexpr std::size_t kJsonMaxDepth = 128;

struct JsonParseError {
  // What went wrong, without the position, e.g. "syntax error while parsing
  // value - invalid literal; last read: 'tru'".
  std::string reason;
  // 1-based position of the byte where parsing stopped.
  std::size_t line = 1;
  std::size_t column = 1;

  // "<reason> at line <L>, column <C>": the text to log or show.
  [[nodiscard]] std::string message() const;
};

struct JsonParseOptions {
  // Refuse an object that names a member twice instead of keeping the later
  // value. Use it where a repeated name must be an error.
  bool refuse_duplicates = false;
};

// Parses a whole document: exactly one value, optional surrounding white space.
[[nodiscard]] std::expected<Json, JsonParseError> parse_json(std::string_view text,
                                                             JsonParseOptions options = {});

}  // namespace brelvano::core
