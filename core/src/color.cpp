/*
 * Turns hash-prefixed hex text into Rgba values and back, both as plain strings and as JSON
 * values. read_color accepts only a JSON string and passes it to parse_color, whose ColorError
 * text becomes the JSON error; json_put_color writes what color_to_hex produces. Text written by
 * color_to_hex parses back to the same colour.
 */
#include "brelvano/core/color.hpp"

#include <fmt/format.h>

#include "brelvano/core/json_read.hpp"
#include "brelvano/core/json_write.hpp"
#include "brelvano/core/message_forms.hpp"

namespace brelvano::core {

namespace {
// The -1 for a non-hex character lets the caller tell it from the digit 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string ColorError::message() const {
  return fmt::format("invalid colour {}: expected #rgb, #rrggbb or #rrggbbaa",
                     quoted_literal(text));
}

std::expected<Rgba, ColorError> parse_color(std::string_view text) {
  auto fail = [&] { return std::unexpected(ColorError{std::string(text)}); };
  if (text.empty() || text.front() != '#') {
    return fail();
  }
  const std::string_view digits = text.substr(1);
  int values[8] = {};
  // Must come before the loop, which would otherwise write past the eight slots of values.
  if (digits.size() > 8) {
    return fail();
  }
  for (std::size_t i = 0; i < digits.size(); ++i) {
    values[i] = hex_value(digits[i]);
    if (values[i] < 0) {
      return fail();
    }
  }
  auto pair = [&](int i) { return static_cast<std::uint8_t>(values[i] * 16 + values[i + 1]); };
  switch (digits.size()) {
    case 3:
      // Multiplying by 17 repeats the digit: a is 10, and 10 * 17 is 170, or aa.
      return Rgba{static_cast<std::uint8_t>(values[0] * 17),
                  static_cast<std::uint8_t>(values[1] * 17),
                  static_cast<std::uint8_t>(values[2] * 17), 255};
    case 6:
      return Rgba{pair(0), pair(2), pair(4), 255};
    case 8:
      return Rgba{pair(0), pair(2), pair(4), pair(6)};
    default:
      return fail();
  }
}

std::string color_to_hex(Rgba color) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(9);
  out.push_back('#');
  auto put = [&](std::uint8_t v) {
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 0xF]);
  };
  put(color.r);
  put(color.g);
  put(color.b);
  // Opaque colours take the six-digit form, which parse_color reads back with alpha 255.
  if (color.a != 255) {
    put(color.a);
  }
  return out;
}

JsonReadResult<Rgba> read_color(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(json_type_error(value, "a string"));
  }
  auto color = parse_color(value.get_ref<const std::string&>());
  if (!color) {
    return std::unexpected(json_invalid_value(color.error().message()));
  }
  return *color;
}

void json_put_color(Json& object, std::string_view name, Rgba color) {
  json_put_string(object, name, color_to_hex(color));
}

}  // namespace brelvano::core
