#pragma once

// Colours: four 8-bit channels, read from "#rgb", "#rrggbb" or "#rrggbbaa"
// (hex digits of either case) and written in lower case as "#rrggbb" when
// opaque, "#rrggbbaa" otherwise.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "brelvano/core/json_fwd.hpp"

namespace brelvano::core {

// Channels as written in the text: not converted, not premultiplied.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  bool operator==(const Rgba&) const = default;
};

// A rejected colour text, carried unchanged (nothing trimmed).
struct ColorError {
  std::string text;

  // `invalid colour "<text as quoted literal>": expected #rgb, #rrggbb or #rrggbbaa`
  [[nodiscard]] std::string message() const;
};

// "#rgb" (each digit x17, alpha 255), "#rrggbb" (alpha 255) or "#rrggbbaa";
// nothing else: no trimming, names, signs or 4-digit form.
[[nodiscard]] std::expected<Rgba, ColorError> parse_color(std::string_view text);

// "#rrggbb" when alpha is 255, else "#rrggbbaa"; lower-case digits.
[[nodiscard]] std::string color_to_hex(Rgba color);

// A colour member of a record: a JSON string read by parse_color. Another
// JSON kind is a type error; a rejected text is an InvalidValue error whose
// message is ColorError::message().
[[nodiscard]] JsonReadResult<Rgba> read_color(const Json& value);

// Sets `name` in `object` to the colour's written form.
void json_put_color(Json& object, std::string_view name, Rgba color);

}  // namespace brelvano::core
